// Reading what another program offers on CLIPBOARD: the request, the
// answer in one property or in parts (INCR), and the waits on an owner
// that is slow or silent.
#include <algorithm>

#include "clipboard/clipboard_records.hpp"
#include "clipboard/x11_clipboard_impl.hpp"

namespace peloryx::clipboard::x11 {

LibraryResult<std::string> X11Clipboard::read(xcb_atom_t target, size_t limit) {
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
    if (m_declined == id) return error_of(LibraryErrorKind::ClipboardOccupied);
    if (m_in.id == id && (m_in.state == ReadState::Done || m_in.state == ReadState::Failed)) break;
    // Each piece of the answer gives the owner another full wait, and so
    // does each read that takes up a request an earlier one left.
    const auto progress = m_in.id == id ? std::max(m_in.last_progress, started) : started;
    const auto deadline = std::min(progress + m_limits.silence, started + m_limits.whole);
    if (Clock::now() >= deadline) {
      // The owner may yet answer, only slowly: the request stands, its
      // answer and parts are still taken, and the next read of this data
      // takes it up. Until then the owner is not asked for anything else.
      if (m_in.id == id) m_in.kept = true;
      return error_of(LibraryErrorKind::ClipboardOccupied);
    }
    m_changed.wait_until(lock, deadline);
  }
  Incoming done = std::move(m_in);
  m_in = Incoming{};
  if (done.state == ReadState::Failed) return *done.error;
  return std::move(done.data);
}

bool X11Clipboard::kept_transfer_live() const {
  if (m_in.id == 0 || !m_in.kept) return false;
  if (m_in.owner_changes != watcher_flags().owner_changes.load()) return false;
  if (m_in.state == ReadState::Failed) return false;
  return m_in.state == ReadState::Done || Clock::now() - m_in.last_progress < m_limits.abandon;
}

bool X11Clipboard::transfer_pending() {
  std::lock_guard lock(m_mutex);
  return kept_transfer_live();
}

bool X11Clipboard::meet_kept_transfer(uint64_t id, xcb_atom_t target, xcb_window_t owner) {
  if (!kept_transfer_live() || m_in.owner != owner) return false;
  if (m_in.target == target) {
    m_in.id = id;  // taken up where it stands
    m_in.kept = false;
  } else {
    // Asking the owner for something else now would make many owners drop
    // the transfer; the read of this data comes after it is taken up.
    m_declined = id;
  }
  m_changed.notify_all();
  return true;
}

void X11Clipboard::begin_read(uint64_t id, xcb_atom_t target, size_t limit) {
  Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
      m_conn, xcb_get_selection_owner(m_conn, m_atoms.clipboard), nullptr));
  const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  const xcb_atom_t property = m_atoms.transfer[id % m_atoms.transfer.size()];
  {
    std::lock_guard lock(m_mutex);
    if (id != m_read_requests) return;  // the caller gave up already
    if (meet_kept_transfer(id, target, owner)) return;
    m_in = Incoming{};
    m_in.id = id;
    m_in.target = target;
    m_in.property = property;
    m_in.limit = limit;
    m_in.owner = owner;
    m_in.owner_changes = watcher_flags().owner_changes.load();
    m_in.last_progress = Clock::now();
    if (owner == XCB_WINDOW_NONE) {
      fail_read(error_of(LibraryErrorKind::ContentNotAvailable));
      m_changed.notify_all();
      return;
    }
  }
  xcb_delete_property(m_conn, m_window, property);
  xcb_convert_selection(m_conn, m_window, m_atoms.clipboard, target, property, XCB_CURRENT_TIME);
}

std::optional<std::pair<xcb_atom_t, std::string>> X11Clipboard::take_property(xcb_atom_t property,
                                                                              size_t limit) {
  const auto units = static_cast<uint32_t>(std::min<size_t>(limit / 4 + 1, UINT32_MAX / 4));
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      m_conn, xcb_get_property(m_conn, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
      nullptr));
  if (!reply) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.value);
  std::string value(static_cast<const char*>(xcb_get_property_value(reply.value)),
                    static_cast<size_t>(std::max(length, 0)));
  if (reply->bytes_after > 0) value.resize(limit + 1);  // marks it as too large
  return std::make_pair(reply->type, std::move(value));
}

void X11Clipboard::fail_read(LibraryError error) {
  m_in.state = ReadState::Failed;
  m_in.error = std::move(error);
}

void X11Clipboard::on_selection_notify(const xcb_selection_notify_event_t* event) {
  xcb_atom_t property = XCB_NONE;
  size_t limit = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_in.id == 0 || m_in.state != ReadState::Waiting || event->requestor != m_window ||
        event->selection != m_atoms.clipboard || event->target != m_in.target ||
        (event->property != XCB_NONE && event->property != m_in.property)) {
      return;
    }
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
    taken_without_reader();
  }
  m_changed.notify_all();
}

void X11Clipboard::taken_without_reader() {
  // Nobody waits for it any more: the watcher looks again and takes it up.
  if (m_in.kept) flag_clipboard_changed();
}

void X11Clipboard::on_part_arrived(xcb_atom_t atom) {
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
    taken_without_reader();
  } else if (value->second.size() > room) {
    fail_read(error_of(LibraryErrorKind::ConversionFailure));
  } else {
    m_in.data += value->second;
  }
  m_changed.notify_all();
}

}  // namespace peloryx::clipboard::x11
