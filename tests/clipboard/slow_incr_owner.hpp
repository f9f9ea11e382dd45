#pragma once
// Another program on the X display that owns CLIPBOARD and sends its data in
// parts (INCR), slowly, one transfer at a time, as many owners do: a new
// request for the data while a transfer is going drops that transfer.
// It offers TARGETS and one type; other targets are refused. The next part
// goes out only once `pace` has moved on from where it stood when the
// requestor took the previous one, so a test decides how slow it is by what
// the program reports rather than by the clock. Held, it answers nothing, as a
// program that hangs, until it is let go; it notes every request it gets.
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace peloryx::clipboard::test {

class SlowIncrOwner {
 public:
  struct Request {
    xcb_window_t requestor;
    xcb_atom_t target;
    std::chrono::steady_clock::time_point at;
  };

  SlowIncrOwner(const std::string& type, std::string bytes, size_t parts,
                std::function<uint64_t()> pace, bool held = false)
      : m_held(held),
        m_bytes(std::move(bytes)),
        m_part(std::max<size_t>(1, (m_bytes.size() + parts - 1) / parts)),
        m_pace(std::move(pace)),
        m_conn(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_conn)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    m_window = xcb_generate_id(m_conn);
    xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_clipboard = intern("CLIPBOARD");
    m_targets = intern("TARGETS");
    m_incr = intern("INCR");
    m_type = intern(type);
    xcb_set_selection_owner(m_conn, m_window, m_clipboard, XCB_CURRENT_TIME);
    auto* owner = xcb_get_selection_owner_reply(
        m_conn, xcb_get_selection_owner(m_conn, m_clipboard), nullptr);
    m_owns = owner && owner->owner == m_window;
    std::free(owner);
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~SlowIncrOwner() {
    m_thread = {};  // stops and joins
    xcb_disconnect(m_conn);
  }
  SlowIncrOwner(const SlowIncrOwner&) = delete;
  SlowIncrOwner& operator=(const SlowIncrOwner&) = delete;

  bool owns() const { return m_owns; }
  int transfers_begun() const { return m_begun.load(); }
  int transfers_dropped() const { return m_dropped.load(); }
  int transfers_completed() const { return m_completed.load(); }
  // Answers what was asked while held, and from then on.
  void let_go() { m_held = false; }
  std::vector<Request> requests() const {
    std::lock_guard lock(m_requests_mutex);
    return m_requests;
  }

 private:
  struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    size_t offset = 0;
    std::optional<uint64_t> taken_at;  // pace when the requestor took the last piece
  };

  xcb_atom_t intern(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  void on_request(const xcb_selection_request_event_t* request) {
    xcb_selection_notify_event_t note{};
    note.response_type = XCB_SELECTION_NOTIFY;
    note.time = request->time;
    note.requestor = request->requestor;
    note.selection = request->selection;
    note.target = request->target;
    note.property = request->property == XCB_NONE ? request->target : request->property;
    if (request->target == m_targets) {
      const xcb_atom_t offered[] = {m_targets, m_type};
      xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, request->requestor, note.property,
                          XCB_ATOM_ATOM, 32, 2, offered);
    } else if (request->target == m_type) {
      if (m_transfer) ++m_dropped;
      ++m_begun;
      const auto size = static_cast<uint32_t>(m_bytes.size());
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(m_conn, request->requestor, XCB_CW_EVENT_MASK, &mask);
      xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, request->requestor, note.property, m_incr,
                          32, 1, &size);
      m_transfer = Transfer{request->requestor, note.property, 0, std::nullopt};
    } else {
      note.property = XCB_NONE;
    }
    xcb_send_event(m_conn, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&note));
  }

  void send_next_part() {
    const size_t size = std::min(m_part, m_bytes.size() - m_transfer->offset);
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_transfer->requestor, m_transfer->property,
                        m_type, 8, static_cast<uint32_t>(size),
                        m_bytes.data() + m_transfer->offset);
    m_transfer->offset += size;
    m_transfer->taken_at.reset();
    if (size == 0) {  // the empty part ends it
      ++m_completed;
      m_transfer.reset();
    }
  }

  void run(std::stop_token stop) {
    const int fd = xcb_get_file_descriptor(m_conn);
    while (!stop.stop_requested() && !xcb_connection_has_error(m_conn)) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_SELECTION_REQUEST) {
          const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
          {
            std::lock_guard lock(m_requests_mutex);
            m_requests.push_back(
                {request->requestor, request->target, std::chrono::steady_clock::now()});
          }
          m_unanswered.push_back(*request);
        } else if (kind == XCB_SELECTION_CLEAR) {
          m_owns = false;
        } else if (kind == XCB_PROPERTY_NOTIFY) {
          auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
          if (m_transfer && change->state == XCB_PROPERTY_DELETE &&
              change->window == m_transfer->requestor && change->atom == m_transfer->property) {
            m_transfer->taken_at = m_pace();
          }
        }
        std::free(event);
      }
      if (!m_held) {
        for (const auto& request : m_unanswered) on_request(&request);
        m_unanswered.clear();
      }
      if (m_transfer && m_transfer->taken_at && m_pace() > *m_transfer->taken_at) {
        send_next_part();
      }
      xcb_flush(m_conn);
      pollfd fds{fd, POLLIN, 0};
      ::poll(&fds, 1, 20);
    }
  }

  std::atomic<bool> m_held;
  std::vector<xcb_selection_request_event_t> m_unanswered;
  mutable std::mutex m_requests_mutex;
  std::vector<Request> m_requests;
  std::string m_bytes;
  size_t m_part;
  std::function<uint64_t()> m_pace;
  xcb_connection_t* m_conn;
  xcb_window_t m_window = XCB_NONE;
  xcb_atom_t m_clipboard = XCB_NONE;
  xcb_atom_t m_targets = XCB_NONE;
  xcb_atom_t m_incr = XCB_NONE;
  xcb_atom_t m_type = XCB_NONE;
  std::atomic<bool> m_owns{false};
  std::optional<Transfer> m_transfer;
  std::atomic<int> m_begun{0};
  std::atomic<int> m_dropped{0};
  std::atomic<int> m_completed{0};
  std::jthread m_thread;  // last: runs once everything above exists
};

}  // namespace peloryx::clipboard::test
