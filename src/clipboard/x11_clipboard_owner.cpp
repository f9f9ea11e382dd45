// Owning CLIPBOARD for the text we set, and serving it to requestors: in
// one property, or in parts (INCR) when it is larger than one request.
#include <algorithm>
#include <string_view>

#include "clipboard/x11_clipboard_impl.hpp"

namespace peloryx::clipboard::x11 {
namespace {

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

}  // namespace

std::optional<LibraryError> X11Clipboard::set_text(const std::string& text) {
  // Ownership is taken at a real server time, as requestors compare it.
  uint64_t stamp_id = 0;
  {
    std::lock_guard lock(m_mutex);
    stamp_id = ++m_stamp_requests;
  }
  post([this] {
    xcb_change_property(m_conn, XCB_PROP_MODE_APPEND, m_window, m_atoms.stamp, XCB_ATOM_INTEGER, 32,
                        0, nullptr);
  });
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  {
    std::unique_lock lock(m_mutex);
    const bool stamped = m_changed.wait_for(lock, m_limits.silence,
                                            [&] { return m_broken || m_stamps_seen >= stamp_id; });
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

void X11Clipboard::notify_requestor(const xcb_selection_request_event_t* request,
                                    xcb_atom_t property) {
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

void X11Clipboard::send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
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

void X11Clipboard::on_selection_request(const xcb_selection_request_event_t* request) {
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

void X11Clipboard::on_property_deleted(xcb_window_t window, xcb_atom_t atom) {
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

int X11Clipboard::expire_transfers() {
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

}  // namespace peloryx::clipboard::x11
