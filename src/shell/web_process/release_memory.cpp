// Loaded into the web process: when the shell says the card has collapsed,
// the heap's free pages go back to the system. The page's drawing (tiles,
// fonts and images in the rendering libraries) leaves freed holes in the heap
// after each opening, which the allocator keeps mapped until told: about
// 5 MB over 20 openings.
#include <gmodule.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <string_view>

#include "shell/web_process/engine_heap.hpp"
#include "shell/web_process/release_message.hpp"

namespace {

void on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) ==
      peloryx::shell::kReleaseMemoryMessage) {
    ::malloc_trim(0);
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  peloryx::shell::engine_heap::slow_background_release();
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
