#include "sharing/connection_slots.hpp"

#include <algorithm>

#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

uint32_t ConnectionSlots::held_by(const std::string& address) const {
  const auto it = m_per_address.find(address);
  return it == m_per_address.end() ? 0 : it->second;
}

uint32_t ConnectionSlots::waiting_from(const std::string& address) const {
  const auto it = m_waiting_per_address.find(address);
  return it == m_waiting_per_address.end() ? 0 : it->second;
}

bool ConnectionSlots::has_room(const std::string& address) const {
  return m_total < kMaxConnections && held_by(address) < kMaxConnectionsPerAddress;
}

std::vector<std::size_t> ConnectionSlots::takeover_order(const TakeoverChoice& choice,
                                                         const std::string& address,
                                                         bool session) const {
  // What an address holds beside the connections carrying the session.
  const auto share = [&](const std::string& peer) {
    const auto it = choice.sessions.find(peer);
    const uint32_t held = held_by(peer);
    return it == choice.sessions.end() ? held : held - std::min(held, it->second);
  };
  const uint32_t mine = share(address);
  const std::vector<SlotHolder>& holders = choice.holders;
  struct Found {
    bool fresh;
    uint32_t held;
    uint64_t serial;
    std::size_t index;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const SlotHolder& holder = holders[i];
    const uint32_t held = share(holder.peer);
    if (session || held >= mine) found.push_back({holder.fresh, held, holder.serial, i});
  }
  std::sort(found.begin(), found.end(), [session](const Found& a, const Found& b) {
    if (a.fresh != b.fresh) return b.fresh;
    // Sockets that have said nothing look alike, the phone's preconnects
    // and a silent stranger's: the session takes the oldest, so the
    // phone's own requests never go for its preconnects first because its
    // address holds more of them.
    if (!(session && a.fresh) && a.held != b.held) return a.held > b.held;
    return a.serial < b.serial;
  });
  std::vector<std::size_t> order;
  order.reserve(found.size());
  for (const Found& entry : found) order.push_back(entry.index);
  return order;
}

Admission ConnectionSlots::admit(const std::string& address,
                                 const std::function<std::optional<std::string>(LetGo)>& let_go) {
  if (has_room(address)) {
    take(address);
    return Admission::kAdmitted;
  }
  // One address cannot fill the room: its newcomers take each other's
  // places, never anyone else's.
  std::optional<std::string> gone;
  if (waiting_from(address) >= kMaxWaitingPerAddress) gone = let_go(LetGo::kOwnOldest);
  // Those still within their time for their head keep their places: the
  // newcomer waits beside them, up to the utmost.
  if (!gone && m_waiting >= kMaxWaiting) gone = let_go(LetGo::kOverdue);
  if (gone) {
    release_waiting(*gone);
  } else if (m_waiting >= kMostWaiting) {
    return Admission::kRefused;
  }
  ++m_waiting;
  ++m_waiting_per_address[address];
  return Admission::kWaiting;
}

bool ConnectionSlots::settle(const std::string& address, bool session,
                             const std::function<TakeoverChoice()>& choice,
                             const std::function<bool(std::size_t)>& give_up) {
  release_waiting(address);
  if (!session && held_by(address) >= kMaxConnectionsPerAddress) return false;
  if (m_total >= kMaxConnections) {
    const TakeoverChoice listed = choice();
    bool taken = false;
    for (const std::size_t i : takeover_order(listed, address, session)) {
      if (!give_up(i)) continue;
      release(listed.holders[i].peer);
      taken = true;
      break;
    }
    if (!taken) return false;
  }
  take(address);
  return true;
}

void ConnectionSlots::take(const std::string& address) {
  ++m_per_address[address];
  ++m_total;
}

void ConnectionSlots::release(const std::string& address) {
  --m_total;
  const auto it = m_per_address.find(address);
  if (it != m_per_address.end() && --it->second == 0) m_per_address.erase(it);
}

void ConnectionSlots::release_waiting(const std::string& address) {
  --m_waiting;
  const auto it = m_waiting_per_address.find(address);
  if (it != m_waiting_per_address.end() && --it->second == 0) m_waiting_per_address.erase(it);
}

}  // namespace peloryx::sharing
