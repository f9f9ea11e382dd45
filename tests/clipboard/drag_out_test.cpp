// Dragging a shelf entry out of a real window under Xvfb.
#include <gtest/gtest.h>

#include "clipboard/file_commands_linux.hpp"
#include "clipboard_rig.hpp"

namespace peloryx::clipboard::test {
namespace {

using DragOutTest = GuiClipboardTest;

TEST_F(DragOutTest, DragStartsWithTheFileAndIconAndEndsCleanly) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_widget_show_all(window);
  // Pumps the loop so that the window is mapped before any drag starts from it.
  peloryx::testing::pump_for(300);

  // Filled in by the drag signal handlers through a pointer to this stack object, which outlives
  // the window destroyed at the end.
  struct Seen {
    GdkDragContext* context = nullptr;
    bool ended = false;
  } seen;
  g_signal_connect(window, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer d) {
                     static_cast<Seen*>(d)->context = c;
                   }),
                   &seen);
  g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                     static_cast<Seen*>(d)->ended = true;
                   }),
                   &seen);

  // The loop runs once with a 600x300 PNG preview and once with none, so a drag with and without
  // an icon must both offer text/uri-list.
  for (const std::optional<std::string>& preview :
       {std::optional<std::string>(make_png(600, 300)), std::optional<std::string>()}) {
    seen = {};
    // An empty string means the drag started without an error.
    EXPECT_EQ(start_file_drag(window, "file:///tmp/a%20b.txt", preview), "");
    ASSERT_TRUE(peloryx::testing::pump_until([&] { return seen.context != nullptr; }, 60000));
    bool uri_list = false;
    for (GList* t = gdk_drag_context_list_targets(seen.context); t; t = t->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
      uri_list = uri_list || std::string(name) == "text/uri-list";
      g_free(name);
    }
    EXPECT_TRUE(uri_list);
    // Cancelling makes drag-end fire, so the next pass starts with no drag under way; seen is
    // reset at the top of each pass.
    gtk_drag_cancel(seen.context);
    EXPECT_TRUE(peloryx::testing::pump_until([&] { return seen.ended; }, 60000));
  }
  gtk_widget_destroy(window);
}

TEST_F(DragOutTest, CommandWithoutTheMainWindowAnswersTheShellError) {
  const std::string path = core::get_pictures_dir() + "/p.png";
  peloryx::testing::write_file(path, make_png());
  // The fixture never makes a main window, so the command answers with this error instead of
  // starting a drag.
  auto result = call("start_drag_file", {{"path", path}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Jendela utama tidak tersedia");
}

}  // namespace
}  // namespace peloryx::clipboard::test
