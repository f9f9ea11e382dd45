#include "sharing/connection_slots.hpp"

#include <algorithm>

#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

uint32_t ConnectionSlots::held_by(const std::string& address) const {
  const auto it = m_per_address.find(address);
  return it == m_per_address.end() ? 0 : it->second;
}

std::vector<std::size_t> ConnectionSlots::takeover_order(const TakeoverChoice& choice,
                                                         const std::string& address) const {
  const uint32_t mine = held_by(address);
  const bool own_only = mine >= kMaxConnectionsPerAddress;
  // A newcomer from an address that holds the session is the phone: what it
  // holds already (sessions nobody takes, quiet connections about to ask)
  // never limits whose slot it may take.
  const bool from_session = choice.session_addresses.contains(address);
  struct Found {
    uint32_t held;
    uint64_t serial;
    std::size_t index;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < choice.holders.size(); ++i) {
    const std::string& peer = choice.holders[i].peer;
    if (own_only) {
      if (peer != address) continue;
    } else if (choice.session_addresses.contains(peer)) {
      // A quiet connection of the phone is one of its requests on the way.
      continue;
    }
    const uint32_t held = held_by(peer);
    if (own_only || from_session || held >= mine)
      found.push_back({held, choice.holders[i].serial, i});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.held != b.held ? a.held > b.held : a.serial < b.serial;
  });
  std::vector<std::size_t> order;
  order.reserve(found.size());
  for (const Found& entry : found) order.push_back(entry.index);
  return order;
}

bool ConnectionSlots::admit(const std::string& address,
                            const std::function<TakeoverChoice()>& choice,
                            const std::function<bool(std::size_t)>& give_up) {
  if (m_total >= kMaxConnections || held_by(address) >= kMaxConnectionsPerAddress) {
    const TakeoverChoice listed = choice();
    bool taken = false;
    for (const std::size_t i : takeover_order(listed, address)) {
      if (!give_up(i)) continue;
      release(listed.holders[i].peer);
      taken = true;
      break;
    }
    if (!taken) return false;
  }
  ++m_per_address[address];
  ++m_total;
  return true;
}

void ConnectionSlots::release(const std::string& address) {
  --m_total;
  const auto it = m_per_address.find(address);
  if (it != m_per_address.end() && --it->second == 0) m_per_address.erase(it);
}

}  // namespace peloryx::sharing
