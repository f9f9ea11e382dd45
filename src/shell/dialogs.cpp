/*
 * Shows a native GTK file chooser set up from the page's options and delivers the chosen paths
 * later through a callback. It also shows WebKit alert and confirm requests as GTK message boxes.
 * Both paths are asynchronous. The chooser and the callback are freed inside the response handler.
 * The script dialog holds an extra reference until its box is answered.
 */
#include "shell/dialogs.hpp"

#include <memory>
#include <string>

#include "shell/dialog_options.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {

void open_file_dialog(GtkWindow* parent, const Json& raw_options,
                      std::function<void(const Json&)> done) {
  const DialogOptions options = parse_dialog_options(raw_options);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Buka", "_Batal");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // An extension such as "png" becomes the glob "*.png".
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  // The callback is moved to the heap because signal user data is a raw pointer. The handler takes
  // it back into a unique_ptr.
  auto* callback = new std::function<void(const Json&)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // The chooser was ours from its making; it goes with its answer.
                     const util::ObjectPtr<GtkNativeDialog> owned(dialog);
                     std::unique_ptr<std::function<void(const Json&)>> cb(
                         static_cast<std::function<void(const Json&)>*>(data));
                     Json result = nullptr;
                     // Any response other than accept, such as cancel or closing the window,
                     // yields null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       result = Json::array();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* l = files; l; l = l->next) {
                         // Each path is copied into the JSON and then freed; the list itself is
                         // freed afterwards.
                         result.push_back(static_cast<const char*>(l->data));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                     }
                     (*cb)(result);
                   }),
                   callback);
  // Returns at once; `done` runs from the main loop when the user answers.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

bool show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompt and other kinds return false so that WebKit handles them itself.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // Keeps the script dialog alive past this signal until the box is answered; released in the
  // handler.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(
      box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
        if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          // OK confirms; Cancel or closing the box counts as not confirmed.
          webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
        }
        // Closing hands the answer back to the page before the extra reference is dropped.
        webkit_script_dialog_close(script_dialog);
        webkit_script_dialog_unref(script_dialog);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      dialog);
  gtk_widget_show(box);
  // True tells WebKit the dialog is handled and it should show nothing itself.
  return true;
}

}  // namespace peloryx::shell
