/*
 * Moves strings across the engine's boundary. A CoTaskMemAlloc'd wide string is turned into UTF-8
 * and freed, and a null-terminated copy is made for the engine to free.
 */
#include "windows/webview/com.hpp"

#include <cstring>

#include "windows/wide_text.hpp"

namespace peloryx::windows {

std::string take_engine_string(LPWSTR text) {
  if (!text) return {};
  std::string out = to_utf8_lossy(text);
  CoTaskMemFree(text);
  return out;
}

LPWSTR engine_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
  out[text.size()] = L'\0';
  return out;
}

}  // namespace peloryx::windows
