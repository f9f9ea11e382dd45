#include "clipboard/x11_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "clipboard/image_files.hpp"
#include "clipboard/png_codec.hpp"
#include "clipboard/wayland_tools.hpp"
#include "core/paths.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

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

LibraryError error_of(LibraryErrorKind kind, std::string detail = {}) {
  return LibraryError{kind, std::move(detail)};
}

// UTF-8 as ISO 8859-1, for requestors that ask for STRING; characters
// beyond it become "?".
std::string latin1_of(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t length = 1;
    char32_t cp = lead;
    if (lead >= 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0x80) {
      cp = U'?';
    }
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out += cp < 0x100 ? static_cast<char>(cp) : '?';
    i += length;
  }
  return out;
}

class X11Clipboard final : public ClipboardLibrary {
 public:
  X11Clipboard(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms, int wake_read,
               int wake_write, X11ClipboardLimits limits)
      : m_conn(connection),
        m_window(window),
        m_atoms(atoms),
        m_limits(limits),
        m_wake_read(wake_read),
        m_wake_write(wake_write) {
    // Parts stay within the core protocol's request size, so every
    // requestor can take them without the big-requests extension.
    const uint32_t max_request = xcb_get_setup(m_conn)->maximum_request_length * 4u;
    m_part_bytes = max_request > 1024 ? max_request - 256 : 1024;
    m_thread = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "clip-x11");
      run();
    });
  }

  ~X11Clipboard() override {
    m_stopping.store(true);
    wake();
    m_thread.join();
    // Closing the connection destroys the window and with it our ownership.
    xcb_disconnect(m_conn);
    ::close(m_wake_read);
    ::close(m_wake_write);
  }

  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  LibraryResult<std::vector<std::string>> get_files() override {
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
      start = end + 1;
    }
    if (paths.empty()) return error_of(LibraryErrorKind::ContentNotAvailable);
    return paths;
  }

  LibraryResult<RgbaImage> get_image() override {
    auto data = read(m_atoms.png, kMaxClipboardImageBytes);
    if (auto* error = std::get_if<LibraryError>(&data)) return *error;
    auto picture = decode_png_rgba(std::get<std::string>(data), kMaxImagePixels);
    if (!picture) return error_of(LibraryErrorKind::ConversionFailure);
    return RgbaImage{picture->width, picture->height, std::move(picture->bytes)};
  }

  LibraryResult<std::string> get_data(const std::string& type, size_t limit) override {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(type.size()), type.data()),
        nullptr));
    // The round trip above may have queued events the loop must see.
    wake();
    if (!atom) return error_of(LibraryErrorKind::Unknown, "the X server refused the name");
    return read(atom->atom, limit);
  }

  LibraryResult<std::string> get_text() override {
    auto data = read(m_atoms.utf8_string, kMaxTextBytes);
    if (auto* error = std::get_if<LibraryError>(&data)) return *error;
    return util::lossy_utf8(std::get<std::string>(data));
  }

  std::optional<LibraryError> set_text(const std::string& text) override {
    // Ownership is taken at a real server time, as requestors compare it.
    uint64_t stamp_id = 0;
    {
      std::lock_guard lock(m_mutex);
      stamp_id = ++m_stamp_requests;
    }
    post([this] {
      xcb_change_property(m_conn, XCB_PROP_MODE_APPEND, m_window, m_atoms.stamp, XCB_ATOM_INTEGER,
                          32, 0, nullptr);
    });
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    {
      std::unique_lock lock(m_mutex);
      const bool stamped = m_changed.wait_for(
          lock, m_limits.silence, [&] { return m_broken || m_stamps_seen >= stamp_id; });
      if (m_broken) return lost_connection();
      if (!stamped) return error_of(LibraryErrorKind::Unknown, "the X server did not answer");
      time = m_last_stamp;
      m_text = std::make_shared<const std::string>(text);
      m_owned_since = time;
    }
    auto owned = std::make_shared<std::optional<bool>>();
    post([this, time, owned] {
      xcb_set_selection_owner(m_conn, m_window, m_atoms.clipboard, time);
      Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
          m_conn, xcb_get_selection_owner(m_conn, m_atoms.clipboard), nullptr));
      std::lock_guard lock(m_mutex);
      *owned = reply && reply->owner == m_window;
      m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, m_limits.silence, [&] { return m_broken || owned->has_value(); });
    if (owned->value_or(false)) return std::nullopt;
    m_text.reset();
    if (m_broken) return lost_connection();
    return error_of(LibraryErrorKind::ClipboardOccupied);
  }

 private:
  // --- reads: the caller waits, the loop thread talks to the server ------

  enum class ReadState { Waiting, Parts, Done, Failed };

  struct Incoming {
    uint64_t id = 0;  // 0: no read going on
    xcb_atom_t target = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    size_t limit = 0;
    ReadState state = ReadState::Waiting;
    bool answered = false;
    std::optional<LibraryError> error;
    std::string data;
    Clock::time_point last_progress;
    xcb_window_t owner = XCB_NONE;
  };

  LibraryResult<std::string> read(xcb_atom_t target, size_t limit) {
    const auto started = Clock::now();
    uint64_t id = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_broken) return lost_connection();
      id = ++m_read_requests;
    }
    post([this, id, target, limit] { begin_read(id, target, limit); });
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_broken) return lost_connection();
      if (m_in.id == id && (m_in.state == ReadState::Done || m_in.state == ReadState::Failed))
        break;
      // Each piece of the answer gives the owner another full wait.
      const auto progress = m_in.id == id ? m_in.last_progress : started;
      const auto deadline = std::min(progress + m_limits.silence, started + m_limits.whole);
      if (Clock::now() >= deadline) {
        if (m_in.id == id) {
          if (!m_in.answered) {
            // It did not answer at all: the next reads of this look skip it.
            m_mute_owner = m_in.owner;
            m_mute_until = Clock::now() + m_limits.silence;
          }
          m_in = Incoming{};
        }
        return error_of(LibraryErrorKind::ClipboardOccupied);
      }
      m_changed.wait_until(lock, deadline);
    }
    Incoming done = std::move(m_in);
    m_in = Incoming{};
    if (done.state == ReadState::Failed) return *done.error;
    return std::move(done.data);
  }

  // Loop thread.
  void begin_read(uint64_t id, xcb_atom_t target, size_t limit) {
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_conn, xcb_get_selection_owner(m_conn, m_atoms.clipboard), nullptr));
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    const xcb_atom_t property = m_atoms.transfer[id % m_atoms.transfer.size()];
    {
      std::lock_guard lock(m_mutex);
      if (id != m_read_requests) return;  // the caller gave up already
      m_in = Incoming{};
      m_in.id = id;
      m_in.target = target;
      m_in.property = property;
      m_in.limit = limit;
      m_in.owner = owner;
      m_in.last_progress = Clock::now();
      std::optional<LibraryError> refused;
      if (owner == XCB_WINDOW_NONE) {
        refused = error_of(LibraryErrorKind::ContentNotAvailable);
      } else if (owner == m_mute_owner && Clock::now() < m_mute_until) {
        refused = error_of(LibraryErrorKind::ClipboardOccupied);
      }
      if (refused) {
        m_in.state = ReadState::Failed;
        m_in.error = std::move(refused);
        m_changed.notify_all();
        return;
      }
    }
    xcb_delete_property(m_conn, m_window, property);
    xcb_convert_selection(m_conn, m_window, m_atoms.clipboard, target, property, XCB_CURRENT_TIME);
  }

  // Loop thread, m_mutex not held. Takes the property's whole value and
  // deletes it, which asks an owner sending in parts for the next one.
  std::optional<std::pair<xcb_atom_t, std::string>> take_property(xcb_atom_t property,
                                                                  size_t limit) {
    const auto units = static_cast<uint32_t>(std::min<size_t>(limit / 4 + 1, UINT32_MAX / 4));
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_conn,
        xcb_get_property(m_conn, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
        nullptr));
    if (!reply) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.value);
    std::string value(static_cast<const char*>(xcb_get_property_value(reply.value)),
                      static_cast<size_t>(std::max(length, 0)));
    if (reply->bytes_after > 0) value.resize(limit + 1);  // marks it as too large
    return std::make_pair(reply->type, std::move(value));
  }

  void fail_read(LibraryError error) {
    m_in.state = ReadState::Failed;
    m_in.error = std::move(error);
  }

  void on_selection_notify(const xcb_selection_notify_event_t* event) {
    xcb_atom_t property = XCB_NONE;
    size_t limit = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_in.id == 0 || m_in.state != ReadState::Waiting || event->requestor != m_window ||
          event->selection != m_atoms.clipboard || event->target != m_in.target ||
          (event->property != XCB_NONE && event->property != m_in.property)) {
        return;
      }
      m_in.answered = true;
      m_in.last_progress = Clock::now();
      if (event->property == XCB_NONE) {
        fail_read(error_of(LibraryErrorKind::ContentNotAvailable));
        m_changed.notify_all();
        return;
      }
      property = m_in.property;
      limit = m_in.limit;
    }
    auto value = take_property(property, limit);
    std::lock_guard lock(m_mutex);
    if (m_in.property != property || m_in.state != ReadState::Waiting) return;
    m_in.last_progress = Clock::now();
    if (!value) {
      fail_read(error_of(LibraryErrorKind::Unknown, "the answer could not be read"));
    } else if (value->first == m_atoms.incr) {
      m_in.state = ReadState::Parts;  // the delete above asked for the first part
    } else if (value->second.size() > limit) {
      fail_read(error_of(LibraryErrorKind::ConversionFailure));
    } else {
      m_in.data = std::move(value->second);
      m_in.state = ReadState::Done;
    }
    m_changed.notify_all();
  }

  void on_part_arrived(xcb_atom_t atom) {
    size_t room = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_in.id == 0 || m_in.state != ReadState::Parts || atom != m_in.property) return;
      room = m_in.limit - std::min(m_in.limit, m_in.data.size());
    }
    auto value = take_property(atom, room);
    std::lock_guard lock(m_mutex);
    if (m_in.property != atom || m_in.state != ReadState::Parts) return;
    m_in.last_progress = Clock::now();
    if (!value) {
      fail_read(error_of(LibraryErrorKind::Unknown, "a part could not be read"));
    } else if (value->second.empty()) {
      m_in.state = ReadState::Done;
    } else if (value->second.size() > room) {
      fail_read(error_of(LibraryErrorKind::ConversionFailure));
    } else {
      m_in.data += value->second;
    }
    m_changed.notify_all();
  }

  // --- serving the text we own -------------------------------------------

  struct Outgoing {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    Clock::time_point last_progress;
  };

  void notify_requestor(const xcb_selection_request_event_t* request, xcb_atom_t property) {
    // Events travel as 32 bytes; the struct is shorter.
    alignas(xcb_selection_notify_event_t) char buffer[32] = {};
    auto* event = reinterpret_cast<xcb_selection_notify_event_t*>(buffer);
    event->response_type = XCB_SELECTION_NOTIFY;
    event->time = request->time;
    event->requestor = request->requestor;
    event->selection = request->selection;
    event->target = request->target;
    event->property = property;
    xcb_send_event(m_conn, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
  }

  // Small data in one property; larger data announced as INCR and sent in
  // parts, one each time the requestor deletes the property.
  void send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                 std::shared_ptr<const std::string> data) {
    if (data->size() <= m_part_bytes) {
      xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<uint32_t>(data->size()), data->data());
      return;
    }
    // Another transfer into the same property is superseded.
    std::erase_if(m_outgoing, [&](const Outgoing& o) {
      return o.requestor == requestor && o.property == property;
    });
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_conn, requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<uint32_t>(std::min<size_t>(data->size(), UINT32_MAX));
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, requestor, property, m_atoms.incr, 32, 1,
                        &size);
    m_outgoing.push_back(Outgoing{requestor, property, type, std::move(data), 0, Clock::now()});
  }

  void on_selection_request(const xcb_selection_request_event_t* request) {
    const xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
    std::shared_ptr<const std::string> text;
    xcb_timestamp_t since = XCB_CURRENT_TIME;
    {
      std::lock_guard lock(m_mutex);
      text = m_text;
      since = m_owned_since;
    }
    bool served = false;
    if (text && request->owner == m_window && request->selection == m_atoms.clipboard) {
      const xcb_atom_t target = request->target;
      if (target == m_atoms.targets) {
        const xcb_atom_t offered[] = {m_atoms.targets, m_atoms.timestamp, m_atoms.utf8_string,
                                      XCB_ATOM_STRING, m_atoms.text};
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, request->requestor, property,
                            XCB_ATOM_ATOM, 32, std::size(offered), offered);
        served = true;
      } else if (target == m_atoms.timestamp) {
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, request->requestor, property,
                            XCB_ATOM_INTEGER, 32, 1, &since);
        served = true;
      } else if (target == m_atoms.utf8_string || target == m_atoms.text) {
        send_data(request->requestor, property, m_atoms.utf8_string, text);
        served = true;
      } else if (target == XCB_ATOM_STRING) {
        send_data(request->requestor, property, XCB_ATOM_STRING,
                  std::make_shared<const std::string>(latin1_of(*text)));
        served = true;
      }
    }
    notify_requestor(request, served ? property : XCB_NONE);
  }

  void on_property_deleted(xcb_window_t window, xcb_atom_t atom) {
    auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(), [&](const Outgoing& o) {
      return o.requestor == window && o.property == atom;
    });
    if (it == m_outgoing.end()) return;
    const size_t left = it->data->size() - it->offset;
    const size_t part = std::min(left, m_part_bytes);
    // The empty part after the last one ends the transfer.
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, window, atom, it->type, 8,
                        static_cast<uint32_t>(part), it->data->data() + it->offset);
    if (part == 0) {
      m_outgoing.erase(it);
    } else {
      it->offset += part;
      it->last_progress = Clock::now();
    }
  }

  // Drops transfers whose requestor went quiet; answers the wait until the
  // next one would, or -1.
  int expire_transfers() {
    const auto now = Clock::now();
    std::erase_if(m_outgoing,
                  [&](const Outgoing& o) { return now - o.last_progress >= m_limits.silence; });
    int timeout = -1;
    for (const auto& o : m_outgoing) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(o.last_progress + m_limits.silence - now);
      const int ms = static_cast<int>(std::max<int64_t>(left.count(), 1));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
  }

  // --- the loop -----------------------------------------------------------

  void handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        on_selection_request(reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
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

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    wake();
  }

  void wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake_write, &byte, 1);
  }

  void run() {
    const int fd = xcb_get_file_descriptor(m_conn);
    for (;;) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(m_mutex);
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
      if (xcb_connection_has_error(m_conn)) {
        std::lock_guard lock(m_mutex);
        m_broken = true;
        m_text.reset();
        m_changed.notify_all();
        return;
      }
      if (m_stopping.load()) return;
      if (handled) continue;
      pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake_read, POLLIN, 0}};
      if (::poll(fds, 2, expire_transfers()) > 0 && (fds[1].revents & POLLIN) != 0) {
        char drain[64];
        while (::read(m_wake_read, drain, sizeof drain) > 0) {
        }
      }
    }
  }

  static LibraryError lost_connection() {
    return error_of(LibraryErrorKind::Unknown, "the connection to the X server was lost");
  }

  xcb_connection_t* m_conn;
  xcb_window_t m_window;
  Atoms m_atoms;
  X11ClipboardLimits m_limits;
  int m_wake_read;
  int m_wake_write;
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
  xcb_window_t m_mute_owner = XCB_WINDOW_NONE;
  Clock::time_point m_mute_until;

  // Loop thread only.
  std::vector<Outgoing> m_outgoing;

  std::thread m_thread;  // last: starts once everything above exists
};

xcb_atom_t intern(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

}  // namespace

LibraryResult<std::unique_ptr<ClipboardLibrary>> create_x11_clipboard(X11ClipboardLimits limits) {
  const char* display = std::getenv("DISPLAY");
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
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

  const char* names[] = {"CLIPBOARD", "TARGETS",       "TIMESTAMP", "UTF8_STRING",   "TEXT",
                         "INCR",      "text/uri-list", "image/png", "PELORYX_STAMP", "PELORYX_0",
                         "PELORYX_1", "PELORYX_2",     "PELORYX_3"};
  std::vector<xcb_intern_atom_cookie_t> cookies;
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
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    xcb_disconnect(connection);
    return error_of(LibraryErrorKind::Unknown, "no pipe for the clipboard thread");
  }
  return std::unique_ptr<ClipboardLibrary>(
      std::make_unique<X11Clipboard>(connection, window, atoms, wake[0], wake[1], limits));
}

}  // namespace peloryx::clipboard
