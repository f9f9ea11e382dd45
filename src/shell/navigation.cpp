// Navigation policy: the page stays on its own origin; links leave for the
// desktop's handlers.
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/shell_impl.hpp"

namespace peloryx::shell {
namespace {

bool is_own_origin(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  // The origin must be followed by the end, '/', '?' or '#', so an address that only starts with
  // the same characters, such as the origin with more host text appended, is not the page's own.
  const std::string_view origin(kPageOrigin);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                   u[origin.size()] == '?' || u[origin.size()] == '#');
}

}  // namespace

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Response decisions are left to WebKit's default handling; only navigation and new-window
  // decisions reach the code below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const guint mods = webkit_navigation_action_get_modifiers(action);
  // A plain button is the primary one with no Alt, Meta or Super held; Control and Shift are still
  // allowed.
  const bool plain_button =
      button == 1 && !(mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link asking for a new window opens outside; nothing opens inside.
    if (link && plain_button && uri) open_url_outside(self->shell.config().open_url_forms, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Navigations within the page's own origin go ahead with WebKit's default handling.
  if (is_own_origin(uri)) return FALSE;
  // Every other navigation is ignored; only a plain-button link click with Control or Shift is
  // handed outside, and open_url_outside still checks it against the granted forms.
  if (link && plain_button && (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) && uri) {
    open_url_outside(self->shell.config().open_url_forms, uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* Shell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Returning null makes WebKit create no new view.
  return nullptr;
}

gboolean Shell::Impl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // TRUE tells WebKit the dialog was handled, so it shows no default dialog of its own.
  return show_script_dialog(self->shell.m_window, dialog) ? TRUE : FALSE;
}

}  // namespace peloryx::shell
