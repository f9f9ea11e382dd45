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
  // What an address holds beside the connections carrying the session.
  const auto share = [&](const std::string& peer) {
    const auto it = choice.sessions.find(peer);
    const uint32_t held = held_by(peer);
    return it == choice.sessions.end() ? held : held - std::min(held, it->second);
  };
  const uint32_t mine = share(address);
  const bool over_cap = held_by(address) >= kMaxConnectionsPerAddress;
  const std::vector<SlotHolder>& holders = choice.holders;
  struct Found {
    bool over_cap;
    bool fresh;
    uint32_t held;
    uint64_t serial;
    std::size_t index;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const SlotHolder& holder = holders[i];
    const uint32_t held = share(holder.peer);
    if (holder.over_cap || (!over_cap && held >= mine)) {
      found.push_back({holder.over_cap, holder.fresh, held, holder.serial, i});
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.over_cap != b.over_cap) return a.over_cap;
    if (!a.over_cap && a.fresh != b.fresh) return b.fresh;
    if (!a.over_cap && a.held != b.held) return a.held > b.held;
    return a.serial < b.serial;
  });
  std::vector<std::size_t> order;
  order.reserve(found.size());
  for (const Found& entry : found) order.push_back(entry.index);
  return order;
}

Admission ConnectionSlots::admit(const std::string& address,
                                 const std::function<TakeoverChoice()>& choice,
                                 const std::function<bool(std::size_t)>& give_up) {
  const bool over_cap = held_by(address) >= kMaxConnectionsPerAddress;
  if (m_total >= kMaxConnections) {
    const TakeoverChoice listed = choice();
    bool taken = false;
    for (const std::size_t i : takeover_order(listed, address)) {
      if (!give_up(i)) continue;
      release(listed.holders[i].peer);
      taken = true;
      break;
    }
    if (!taken) return Admission::kRefused;
  }
  ++m_per_address[address];
  ++m_total;
  return over_cap ? Admission::kOverCap : Admission::kAdmitted;
}

void ConnectionSlots::release(const std::string& address) {
  --m_total;
  const auto it = m_per_address.find(address);
  if (it != m_per_address.end() && --it->second == 0) m_per_address.erase(it);
}

}  // namespace peloryx::sharing
