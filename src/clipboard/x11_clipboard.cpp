/*
 * Connects the X11 clipboard library to its loop thread. The constructor starts the loop, which
 * runs tasks that callers hand over with post, flushes, dispatches every queued event and then
 * sleeps in poll on the X connection and a wake pipe. handle routes selection requests and
 * property deletions to serving our text, selection notifies and new properties on our window to
 * reading, and stamp changes to waiters on m_changed. When the connection breaks, the loop marks
 * it broken, drops our text, wakes every waiter and ends; the destructor stops the loop before
 * disconnecting.
 */
#include "clipboard/x11_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "clipboard/image_files.hpp"
#include "clipboard/png_codec.hpp"
#include "clipboard/wayland_tools.hpp"
#include "clipboard/x11_clipboard_impl.hpp"
#include "core/paths.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace x11 {

X11Clipboard::X11Clipboard(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms,
                           int wake_read, int wake_write, X11ClipboardLimits limits)
    : m_conn(connection),
      m_window(window),
      m_atoms(atoms),
      m_limits(limits),
      m_wake_read(wake_read),
      m_wake_write(wake_write) {
  // Parts stay within the core protocol's request size, so every
  // requestor can take them without the big-requests extension.
  const uint32_t max_request = xcb_get_setup(m_conn)->maximum_request_length * 4u;
  // maximum_request_length is in 4-byte units: 65535 units give 262140 bytes and parts of 261884,
  // leaving 256 bytes for the rest of the request. Servers reporting 1024 bytes or less still get
  // 1024-byte parts.
  m_part_bytes = max_request > 1024 ? max_request - 256 : 1024;
  m_thread = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "clip-x11");
    run();
  });
}

X11Clipboard::~X11Clipboard() {
  // The flag is set before the wake so the loop, checking it after draining events, returns
  // instead of sleeping again. The join comes before xcb_disconnect because the thread still uses
  // m_conn.
  m_stopping.store(true);
  wake();
  m_thread.join();
  // Closing the connection destroys the window and with it our ownership.
  xcb_disconnect(m_conn);
}

LibraryResult<std::vector<std::string>> X11Clipboard::get_files() {
  auto list = read(m_atoms.uri_list, kMaxTextBytes);
  if (auto* error = std::get_if<LibraryError>(&list)) return *error;
  std::vector<std::string> paths;
  const std::string text = util::lossy_utf8(std::get<std::string>(list));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line =
        util::trim_unicode_whitespace(std::string_view(text).substr(start, end - start));
    if (line.rfind("file://", 0) == 0) {
      if (auto path = core::decode_file_uri(line)) paths.push_back(std::move(*path));
    }
    // After the last line, end equals the size and this steps past it, ending the loop.
    start = end + 1;
  }
  // A list with no usable file URI is reported as no content rather than as an empty success.
  if (paths.empty()) return error_of(LibraryErrorKind::ContentNotAvailable);
  return paths;
}

LibraryResult<RgbaImage> X11Clipboard::get_image() {
  auto data = read(m_atoms.png, kMaxClipboardImageBytes);
  if (auto* error = std::get_if<LibraryError>(&data)) return *error;
  // Only the image/png target is asked for, capped in bytes here and in pixels by the decoder; any
  // decode failure becomes ConversionFailure.
  auto picture = decode_png_rgba(std::get<std::string>(data), kMaxImagePixels);
  if (!picture) return error_of(LibraryErrorKind::ConversionFailure);
  return RgbaImage{picture->width, picture->height, std::move(picture->bytes)};
}

LibraryResult<std::string> X11Clipboard::get_data(const std::string& type, size_t limit) {
  // The type name is interned on the caller's thread with a blocking round trip before the read is
  // handed to the loop.
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(type.size()), type.data()),
      nullptr));
  // The round trip above may have queued events the loop must see.
  wake();
  if (!atom) return error_of(LibraryErrorKind::Unknown, "the X server refused the name");
  return read(atom->atom, limit);
}

LibraryResult<std::string> X11Clipboard::get_text() {
  // Only UTF8_STRING is asked for; bytes that are not valid UTF-8 are replaced by lossy_utf8.
  auto data = read(m_atoms.utf8_string, kMaxTextBytes);
  if (auto* error = std::get_if<LibraryError>(&data)) return *error;
  return util::lossy_utf8(std::get<std::string>(data));
}

void X11Clipboard::handle(xcb_generic_event_t* event) {
  // Masking off the high bit lets events sent by other clients through SendEvent, such as an
  // owner's SelectionNotify, match their plain codes.
  switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST:
      on_selection_request(reinterpret_cast<xcb_selection_request_event_t*>(event));
      break;
    case XCB_SELECTION_CLEAR: {
      auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
      // Ours only when the lost selection is CLIPBOARD and our window held it; the text is dropped
      // so nothing serves it any more.
      if (clear->selection == m_atoms.clipboard && clear->owner == m_window) {
        std::lock_guard lock(m_mutex);
        m_text.reset();  // another program owns it now
      }
      break;
    }
    case XCB_SELECTION_NOTIFY:
      on_selection_notify(reinterpret_cast<xcb_selection_notify_event_t*>(event));
      break;
    case XCB_PROPERTY_NOTIFY: {
      auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      // A deletion is how a requestor asks for the next part of text we send. A new value of the
      // stamp property on our window carries a server time for waiters counting m_stamps_seen. Any
      // other new property there is a piece of an incoming read.
      if (change->state == XCB_PROPERTY_DELETE) {
        on_property_deleted(change->window, change->atom);
      } else if (change->window == m_window && change->atom == m_atoms.stamp) {
        std::lock_guard lock(m_mutex);
        m_last_stamp = change->time;
        ++m_stamps_seen;
        m_changed.notify_all();
      } else if (change->window == m_window) {
        on_part_arrived(change->atom);
      }
      break;
    }
    default:
      break;  // errors of a requestor that went away, and the like
  }
}

void X11Clipboard::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    // Queued under the lock, then a wake so a loop sleeping in poll runs it promptly.
    m_tasks.push_back(std::move(task));
  }
  wake();
}

void X11Clipboard::wake() {
  const char byte = 1;
  // The pipe is non-blocking. If it is full, the write fails, but the unread bytes already wake
  // the loop.
  [[maybe_unused]] const ssize_t written = ::write(m_wake_write.get(), &byte, 1);
}

void X11Clipboard::run() {
  const int fd = xcb_get_file_descriptor(m_conn);
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(m_mutex);
      // Swapping takes the whole queue at once and releases the lock before the tasks run, so
      // tasks can lock m_mutex themselves.
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
    xcb_flush(m_conn);
    // Any call above may have queued events; sleep only once none is left.
    bool handled = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
      handle(event);
      std::free(event);
      handled = true;
    }
    // After a connection error nothing more can arrive. Waiters see m_broken and the loop ends for
    // good.
    if (xcb_connection_has_error(m_conn)) {
      std::lock_guard lock(m_mutex);
      m_broken = true;
      m_text.reset();
      m_changed.notify_all();
      return;
    }
    if (m_stopping.load()) return;
    if (handled) continue;
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
    // expire_transfers gives the time until the next outgoing transfer goes stale, or -1 to wait
    // indefinitely. The wake pipe is drained until a read on the non-blocking end fails, so old
    // wakes do not cut short the next sleep.
    if (::poll(fds, 2, expire_transfers()) > 0 && (fds[1].revents & POLLIN) != 0) {
      char drain[64];
      while (::read(m_wake_read.get(), drain, sizeof drain) > 0) {
      }
    }
  }
}

LibraryError X11Clipboard::lost_connection() {
  return error_of(LibraryErrorKind::Unknown, "the connection to the X server was lost");
}

}  // namespace x11

namespace {

using x11::Atoms;
using x11::error_of;
using x11::Reply;

xcb_atom_t intern(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
  // A refused name yields XCB_NONE, which create_x11_clipboard checks for.
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

}  // namespace

LibraryResult<std::unique_ptr<ClipboardLibrary>> create_x11_clipboard(X11ClipboardLimits limits) {
  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY means there is no X11 clipboard to use.
  if (!display || !*display) return error_of(LibraryErrorKind::ClipboardNotSupported);
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return error_of(LibraryErrorKind::ClipboardNotSupported);
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) {
    xcb_disconnect(connection);
    return error_of(LibraryErrorKind::ClipboardNotSupported);
  }
  const xcb_window_t window = xcb_generate_id(connection);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // A hidden 1×1 input-only child of the first screen's root. Selecting property changes on it
  // delivers the stamp and the pieces of incoming transfers as PropertyNotify.
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

  // The order fixes the indices below: 0–8 for the named atoms, 9–12 for the four transfer
  // properties.
  const char* names[] = {"CLIPBOARD", "TARGETS",       "TIMESTAMP", "UTF8_STRING",   "TEXT",
                         "INCR",      "text/uri-list", "image/png", "PELORYX_STAMP", "PELORYX_0",
                         "PELORYX_1", "PELORYX_2",     "PELORYX_3"};
  std::vector<xcb_intern_atom_cookie_t> cookies;
  // All requests go out before any reply is awaited, so the names cost one round trip rather than
  // thirteen.
  for (const char* name : names) {
    cookies.push_back(
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name));
  }
  std::vector<xcb_atom_t> interned;
  for (auto cookie : cookies) interned.push_back(intern(connection, cookie));
  if (std::find(interned.begin(), interned.end(), XCB_NONE) != interned.end()) {
    xcb_disconnect(connection);
    return error_of(LibraryErrorKind::Unknown, "the X server refused the atom names");
  }
  Atoms atoms;
  atoms.clipboard = interned[0];
  atoms.targets = interned[1];
  atoms.timestamp = interned[2];
  atoms.utf8_string = interned[3];
  atoms.text = interned[4];
  atoms.incr = interned[5];
  atoms.uri_list = interned[6];
  atoms.png = interned[7];
  atoms.stamp = interned[8];
  for (size_t i = 0; i < atoms.transfer.size(); ++i) atoms.transfer[i] = interned[9 + i];

  int wake[2];
  // Both ends are close-on-exec and non-blocking, which wake() and the drain in run() both depend
  // on. The descriptors pass to X11Clipboard's UniqueFd members.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    xcb_disconnect(connection);
    return error_of(LibraryErrorKind::Unknown, "no pipe for the clipboard thread");
  }
  return std::unique_ptr<ClipboardLibrary>(
      std::make_unique<x11::X11Clipboard>(connection, window, atoms, wake[0], wake[1], limits));
}

}  // namespace peloryx::clipboard
