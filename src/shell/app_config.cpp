/*
 * Turns the JSON configuration embedded in the executable into an AppConfig and builds the
 * AppContext from it. Required keys are read with at(), which throws when a key is absent. Window
 * fields are optional and keep WindowSpec's defaults when absent. Any Json exception is rethrown
 * as std::runtime_error. build_context runs the parse on its own 8 MiB-stack thread and joins it;
 * a failed thread or a failed build ends the process at once through _exit.
 */
#include "shell/app_config.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core/restart.hpp"
#include "util/json.hpp"
#include "util/report.hpp"

// The text comes with its own size, so it is viewed as exactly that many bytes.
extern const char kAppConfigJson[];
extern const std::size_t kAppConfigJsonSize;

namespace peloryx::shell {
namespace {

// A non-string item throws a Json exception, which parse_app_config turns into std::runtime_error.
std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// _exit runs no atexit handlers or static destructors and flushes no stdio, hence the explicit
// flush first.
[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  ::_exit(core::kFatalExitStatus);
}

}  // namespace

std::string_view embedded_app_config_json() {
  return {kAppConfigJson, kAppConfigJsonSize};
}

AppConfig parse_app_config(std::string_view json_text) {
  try {
    const Json j = Json::parse(json_text);
    AppConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    const Json& w = j.at("window");
    WindowSpec& s = c.window;
    // value() keeps the default only when the key is missing; a key of the wrong type still
    // throws.
    s.label = w.value("label", s.label);
    s.page = w.value("page", s.page);
    s.title = w.value("title", s.title);
    s.width = w.value("width", s.width);
    s.height = w.value("height", s.height);
    s.transparent = w.value("transparent", s.transparent);
    s.decorations = w.value("decorations", s.decorations);
    s.always_on_top = w.value("alwaysOnTop", s.always_on_top);
    s.skip_taskbar = w.value("skipTaskbar", s.skip_taskbar);
    s.resizable = w.value("resizable", s.resizable);
    s.visible = w.value("visible", s.visible);
    s.focus = w.value("focus", s.focus);
    s.drag_drop = w.value("dragDropEnabled", s.drag_drop);
    // Each directive is an array holding the name and then its sources: ["script-src", "'self'"]
    // becomes ("script-src", {"'self'"}). An empty array is skipped.
    for (const auto& directive : j.at("securityPolicy")) {
      std::vector<std::string> parts = strings(directive);
      if (parts.empty()) continue;
      std::string name = parts.front();
      parts.erase(parts.begin());
      c.security_policy.emplace_back(std::move(name), std::move(parts));
    }
    c.style_nonce_placeholder = j.at("styleNoncePlaceholder").get<std::string>();
    c.asset_scope = strings(j.at("assetScope"));
    c.open_url_forms = strings(j.at("openUrlForms"));
    c.open_path_scope = strings(j.at("openPathScope"));
    return c;
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("application configuration: ") + e.what());
  }
}

std::shared_ptr<const AppContext> build_context() {
  struct Job {
    std::shared_ptr<const AppContext> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  // The unary + turns the captureless lambda into the plain function pointer that pthread_create
  // takes.
  auto body = +[](void* data) -> void* {
    auto* j = static_cast<Job*>(data);
    // No exception may leave the thread body, so any failure is reported and leaves a null result.
    try {
      auto context = std::make_shared<AppContext>();
      context->config = parse_app_config(embedded_app_config_json());
      context->assets = &embedded_assets();
      j->result = std::move(context);
    } catch (...) {
      util::report_unexpected("Konteks aplikasi", std::current_exception());
      j->result = nullptr;
    }
    return nullptr;
  };
  // job lives in this frame, and the join below comes before the frame ends.
  const int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) fatal("the generated application context failed during creation");
  return job.result;
}

}  // namespace peloryx::shell
