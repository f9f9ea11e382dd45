#pragma once
// The application shell: the window "main" with its web view, the page's
// two schemes, the command bridge and the event channel.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/services.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_scope.hpp"
#include "shell/page_events.hpp"
#include "shell/placement.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {

struct ShellOptions {
  std::shared_ptr<const AppContext> context;
  core::CommandTable* commands = nullptr;
  std::shared_ptr<core::AppState> state;
  std::shared_ptr<PageEventSink> events;  // made when absent
  std::string data_dir;                   // the website data store goes below it
  // Native drag-and-drop and focus, for the subsystems that act on them.
  std::function<void(const core::WindowEvent&)> window_events;
  ScopeVariables scope_variables;  // the asset scope's folders
#ifdef NDEBUG
  bool developer_tools = false;
#else
  bool developer_tools = true;
#endif
};

class Shell {
 public:
  // GUI thread only. Builds the window and starts loading the page.
  explicit Shell(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  GtkWindow* window() const { return m_window; }
  WebKitWebView* view() const { return m_view; }
  const std::shared_ptr<PageEventSink>& events() const { return m_events; }
  const AppConfig& config() const { return m_options.context->config; }

  // Physical-pixel geometry of every monitor and the primary one's index.
  static std::vector<MonitorGeometry> list_monitors(std::optional<size_t>* primary);
  // Replaces where the monitor list comes from (GDK by default); for test
  // rigs whose display reports monitors that GDK does not list.
  using MonitorSource = std::function<std::vector<MonitorGeometry>(std::optional<size_t>*)>;
  static void set_monitor_source(MonitorSource source);
  // Sets size and position in physical pixels (clamped for the display).
  void apply_placement(const Placement& placement);
  void hide();

  // Tells the page that the program is about to end ("pelora-exit") and
  // calls `done` once its listeners have finished, or after `limit` when
  // the page does not answer; at once while the page has not attached its
  // listeners. GUI thread. The limit only guards against a
  // page that hangs: a save usually takes milliseconds, but on a busy machine
  // its database write can take seconds, and cutting it loses the seconds.
  void save_page(std::function<void()> done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  // How many page-message replies were released on the GUI thread and how
  // many elsewhere (which must never happen: they hold WebKit references).
  struct ReplyReleases {
    uint64_t on_gui = 0;
    uint64_t elsewhere = 0;
  };
  static ReplyReleases reply_releases();

  // How many times the processes were told to give memory back after the
  // window shrank.
  uint64_t memory_releases() const;

  // Hashes that admit the shell's own injected scripts.
  static std::vector<std::string> own_script_hashes();

 private:
  // Moves and sizes the window in one step.
  void place_window(int x, int y, int width, int height);
  void load_page();

  struct Impl;
  ShellOptions m_options;
  AssetScope m_scope;
  // The window, and the one reference that keeps it until the destructor
  // has destroyed it.
  util::ObjectPtr<GtkWindow> m_window_ref;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::shared_ptr<PageEventSink> m_events;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace peloryx::shell
