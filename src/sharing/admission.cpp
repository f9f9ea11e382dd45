#include "sharing/admission.hpp"

#include <algorithm>

namespace peloryx::sharing {
namespace {

// Descriptors kept for the program's own files, pipes and buses, whatever
// the phone's strangers do: at least this many, and an eighth of a large
// limit.
constexpr uint64_t kLeastReserve = 256;
// A waiting head holds up to its limit in memory (16 KiB): 16384 waiters at
// most keep that within a few hundred MiB in the worst case, and far more
// sockets than any flood the phone has to outlast.
constexpr std::size_t kMostRoom = 16384;
// Below this a server could not hold a phone's page and its transfers
// beside a few strangers.
constexpr std::size_t kLeastRoom = 64;

}  // namespace

std::size_t room_for_descriptors(std::optional<uint64_t> descriptor_limit) {
  if (!descriptor_limit) return kMostRoom;
  const uint64_t reserve = std::max(kLeastReserve, *descriptor_limit / 8);
  const uint64_t room = *descriptor_limit > reserve ? *descriptor_limit - reserve : 0;
  return static_cast<std::size_t>(
      std::clamp<uint64_t>(room, kLeastRoom, static_cast<uint64_t>(kMostRoom)));
}

Room::Arrival Room::arrive(const std::string& address) {
  Arrival arrival;
  if (m_entries.size() >= m_size) {
    arrival.let_go = next_let_go();
    if (!arrival.let_go) return arrival;
    leave(*arrival.let_go);
  }
  arrival.id = ++m_last;
  auto [it, added] = m_entries.emplace(arrival.id, Entry{address, false});
  set_may_go(arrival.id, it->second, true);
  return arrival;
}

void Room::head_whole(Id id) {
  const auto it = m_entries.find(id);
  if (it != m_entries.end()) set_may_go(id, it->second, false);
}

void Room::waits_again(Id id, bool session) {
  const auto it = m_entries.find(id);
  if (it != m_entries.end()) set_may_go(id, it->second, !session);
}

void Room::leave(Id id) {
  const auto it = m_entries.find(id);
  if (it == m_entries.end()) return;
  set_may_go(id, it->second, false);
  m_entries.erase(it);
}

std::optional<Room::Id> Room::next_let_go() const {
  if (m_ranks.empty()) return std::nullopt;
  return m_ranks.begin()->oldest;
}

void Room::set_may_go(Id id, Entry& entry, bool may_go) {
  if (entry.may_go == may_go) return;
  entry.may_go = may_go;
  unrank(entry.address);
  auto& waiting = m_may_go[entry.address];
  if (may_go) {
    waiting.insert(id);
  } else {
    waiting.erase(id);
  }
  if (waiting.empty()) {
    m_may_go.erase(entry.address);
  } else {
    rank(entry.address);
  }
}

void Room::unrank(const std::string& address) {
  const auto it = m_may_go.find(address);
  if (it == m_may_go.end() || it->second.empty()) return;
  m_ranks.erase(Rank{it->second.size(), *it->second.begin(), address});
}

void Room::rank(const std::string& address) {
  const std::set<Id>& waiting = m_may_go.at(address);
  m_ranks.insert(Rank{waiting.size(), *waiting.begin(), address});
}

}  // namespace peloryx::sharing
