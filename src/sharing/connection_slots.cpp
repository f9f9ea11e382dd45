#include "sharing/connection_slots.hpp"

#include <algorithm>

#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

uint32_t ConnectionSlots::held_by(const std::string& address) const {
  const auto it = m_per_address.find(address);
  return it == m_per_address.end() ? 0 : it->second;
}

std::vector<std::size_t> ConnectionSlots::takeover_order(const std::vector<SlotHolder>& holders,
                                                         const std::string& address) const {
  const uint32_t mine = held_by(address);
  const bool own_only = mine >= kMaxConnectionsPerAddress;
  struct Found {
    uint32_t held;
    uint64_t serial;
    std::size_t index;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (own_only && holders[i].peer != address) continue;
    const uint32_t held = held_by(holders[i].peer);
    if (held >= mine) found.push_back({held, holders[i].serial, i});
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
                            const std::function<std::vector<SlotHolder>()>& holders,
                            const std::function<bool(std::size_t)>& give_up) {
  if (m_total >= kMaxConnections || held_by(address) >= kMaxConnectionsPerAddress) {
    const std::vector<SlotHolder> listed = holders();
    bool taken = false;
    for (const std::size_t i : takeover_order(listed, address)) {
      if (!give_up(i)) continue;
      release(listed[i].peer);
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
