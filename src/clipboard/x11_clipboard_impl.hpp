#pragma once
// The X11 clipboard's parts, one concern per file: the connection, its
// thread and the library's face (x11_clipboard.cpp); reading what other
// programs offer, transfers in parts (INCR) included
// (x11_clipboard_reader.cpp); owning CLIPBOARD for our text and serving it
// (x11_clipboard_owner.cpp). One thread talks to the server; the callers
// wait on m_changed.
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard/x11_clipboard.hpp"
#include "util/unique_handle.hpp"

namespace peloryx::clipboard::x11 {

using Clock = std::chrono::steady_clock;

// A text or file list larger than this is not read.
constexpr size_t kMaxTextBytes = 64 * 1024 * 1024;

template <typename T>
struct Reply {
  T* value = nullptr;
  explicit Reply(T* v) : value(v) {}
  ~Reply() { std::free(value); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

struct Atoms {
  xcb_atom_t clipboard = XCB_NONE;
  xcb_atom_t targets = XCB_NONE;
  xcb_atom_t timestamp = XCB_NONE;
  xcb_atom_t utf8_string = XCB_NONE;
  xcb_atom_t text = XCB_NONE;
  xcb_atom_t incr = XCB_NONE;
  xcb_atom_t uri_list = XCB_NONE;
  xcb_atom_t png = XCB_NONE;
  xcb_atom_t stamp = XCB_NONE;
  // Our window's properties that answers arrive in, used in turn: a late
  // answer to an abandoned read lands in another one and is ignored.
  std::array<xcb_atom_t, 4> transfer{};
};

inline LibraryError error_of(LibraryErrorKind kind, std::string detail = {}) {
  return LibraryError{kind, std::move(detail)};
}

class X11Clipboard final : public ClipboardLibrary {
 public:
  X11Clipboard(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms, int wake_read,
               int wake_write, X11ClipboardLimits limits);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;
  LibraryResult<std::vector<std::string>> get_files() override;
  LibraryResult<RgbaImage> get_image() override;
  LibraryResult<std::string> get_data(const std::string& type, size_t limit) override;
  LibraryResult<std::string> get_text() override;
  std::optional<LibraryError> set_text(const std::string& text) override;
  bool transfer_pending() override;

 private:
  // --- reads: the caller waits, the loop thread talks to the server ------

  enum class ReadState { Waiting, Parts, Done, Failed };
  struct Incoming {
    uint64_t id = 0;  // 0: no read going on
    xcb_atom_t target = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    size_t limit = 0;
    ReadState state = ReadState::Waiting;
    std::optional<LibraryError> error;
    std::string data;
    Clock::time_point last_progress;
    xcb_window_t owner = XCB_NONE;
    uint64_t owner_changes = 0;  // the owner-change signals seen when it began
    // Its reader gave up while the owner had yet to answer or was still
    // sending: the answer and the parts are still taken, and the next read
    // of the same data takes it up.
    bool kept = false;
  };
  LibraryResult<std::string> read(xcb_atom_t target, size_t limit);

  // Loop thread.
  void begin_read(uint64_t id, xcb_atom_t target, size_t limit);
  // Loop thread, m_mutex held. How the read `id` of `target` from `owner`
  // meets a transfer kept from an earlier read: false when the read is to
  // ask the owner itself.
  bool meet_kept_transfer(uint64_t id, xcb_atom_t target, xcb_window_t owner);
  // m_mutex held: a kept transfer that its owner may still complete.
  bool kept_transfer_live() const;
  // Loop thread, m_mutex held: the transfer is complete.
  void taken_without_reader();

  // Loop thread, m_mutex not held. Takes the property's whole value and
  // deletes it, which asks an owner sending in parts for the next one.
  std::optional<std::pair<xcb_atom_t, std::string>> take_property(xcb_atom_t property,
                                                                  size_t limit);
  void fail_read(LibraryError error);
  void on_selection_notify(const xcb_selection_notify_event_t* event);
  void on_part_arrived(xcb_atom_t atom);

  // --- serving the text we own -------------------------------------------

  struct Outgoing {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    Clock::time_point last_progress;
  };
  void notify_requestor(const xcb_selection_request_event_t* request, xcb_atom_t property);

  // Small data in one property; larger data announced as INCR and sent in
  // parts, one each time the requestor deletes the property.
  void send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                 std::shared_ptr<const std::string> data);
  void on_selection_request(const xcb_selection_request_event_t* request);
  void on_property_deleted(xcb_window_t window, xcb_atom_t atom);

  // Drops transfers whose requestor went quiet; answers the wait until the
  // next one would, or -1.
  int expire_transfers();

  // --- the loop -----------------------------------------------------------

  void handle(xcb_generic_event_t* event);
  void post(std::function<void()> task);
  void wake();
  void run();
  static LibraryError lost_connection();

  xcb_connection_t* m_conn;
  xcb_window_t m_window;
  Atoms m_atoms;
  X11ClipboardLimits m_limits;
  util::UniqueFd m_wake_read;
  util::UniqueFd m_wake_write;
  size_t m_part_bytes = 0;
  std::atomic<bool> m_stopping{false};

  // Guarded by m_mutex; m_changed announces every change of them.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::function<void()>> m_tasks;
  bool m_broken = false;
  std::shared_ptr<const std::string> m_text;  // what we serve while we own CLIPBOARD
  xcb_timestamp_t m_owned_since = XCB_CURRENT_TIME;
  uint64_t m_stamp_requests = 0;
  uint64_t m_stamps_seen = 0;
  xcb_timestamp_t m_last_stamp = XCB_CURRENT_TIME;
  uint64_t m_read_requests = 0;
  Incoming m_in;
  // The last read answered "occupied" without asking: the owner still
  // owes a kept transfer of other data.
  uint64_t m_declined = 0;

  // Loop thread only.
  std::vector<Outgoing> m_outgoing;

  std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace peloryx::clipboard::x11
