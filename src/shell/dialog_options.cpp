/*
 * Reads the page's dialog options leniently: any field that is missing or of the wrong type falls
 * back to a default instead of failing.
 */
#include "shell/dialog_options.hpp"

namespace peloryx::shell {
namespace {

std::string string_or(const Json& options, const char* key, const std::string& fallback) {
  const auto it = options.find(key);
  return (it != options.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

bool bool_or(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

DialogOptions parse_dialog_options(const Json& raw) {
  const Json options = raw.is_object() ? raw : Json::object();
  DialogOptions out;
  out.directory = bool_or(options, "directory");
  out.multiple = bool_or(options, "multiple");
  // The default title depends on `directory`, so that field must be read first.
  out.title = string_or(options, "title", out.directory ? "Pilih folder" : "Pilih berkas");
  const auto it = options.find("filters");
  // Folder pickers ignore filters.
  if (out.directory || it == options.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    // Entries that are not objects are skipped, and extensions that are not strings are dropped. A
    // filter left with no extensions is still added.
    if (!f.is_object()) continue;
    DialogOptions::Filter filter;
    filter.name = string_or(f, "name", "Berkas");
    if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.filters.push_back(std::move(filter));
  }
  return out;
}

}  // namespace peloryx::shell
