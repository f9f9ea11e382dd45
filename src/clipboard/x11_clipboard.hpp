#pragma once
// The clipboard library on X11. It has an X connection and a thread of its
// own, so it keeps working while the GUI thread is busy or stalled: it owns
// CLIPBOARD for the text it sets and serves it until another program takes
// it, and it reads what other programs offer with bounded waits.
#include <chrono>
#include <memory>

#include "clipboard/clipboard_library.hpp"

namespace peloryx::clipboard {

struct X11ClipboardLimits {
  // How long the owner may stay silent: before its first answer, and
  // between two pieces of a transfer in parts. Each piece that arrives
  // starts the wait again, so a large transfer on a loaded machine gets the
  // time it needs while an owner that never answers costs this much.
  std::chrono::milliseconds silence{2000};
  // The most one read may take, however steadily the owner sends.
  std::chrono::milliseconds whole{120000};
  // A request still unanswered, or a transfer still arriving, when its
  // reader gave up is taken up by the next read rather than asked for again
  // (many owners serve one transfer at a time and drop the earlier one):
  // kept while its owner stays the same and falls silent no longer than
  // this. Meanwhile that owner is asked for nothing else.
  std::chrono::milliseconds abandon{30000};
};

// A handle on the display that DISPLAY names; "not supported" without one
// or when the display cannot be reached.
LibraryResult<std::unique_ptr<ClipboardLibrary>> create_x11_clipboard(
    X11ClipboardLimits limits = {});

}  // namespace peloryx::clipboard
