#pragma once
// The application configuration embedded in the executable (config/app.json):
// who the application is, its one window, the page's security policy, the
// local-file scope and the shell operations the page is granted.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"

namespace peloryx::shell {

struct WindowSpec {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Peloryx";
  int width = 190;
  int height = 34;
  bool transparent = true;
  bool decorations = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSpec window;
  // Directive name, then its sources, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> security_policy;
  std::string style_nonce_placeholder;
  std::vector<std::string> asset_scope;
  std::vector<std::string> open_url_forms;
  std::vector<std::string> open_path_scope;
};

// Parses the configuration; throws std::runtime_error on malformed text.
AppConfig parse_app_config(std::string_view json_text);

// The configuration together with the page's files.
struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
};

// Builds the embedded configuration on a thread of its own with an 8 MiB
// stack and waits for it; start-up is a fatal stop (core::kFatalExitStatus)
// when that fails.
std::shared_ptr<const AppContext> build_context();

// The embedded config/app.json text.
std::string_view embedded_app_config_json();

}  // namespace peloryx::shell
