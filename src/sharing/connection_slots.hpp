#pragma once
// The phone server's connection slots: how many each address holds, and
// whose slot a newcomer takes over when the server is full. Both accept
// loops (epoll on Linux, a thread per connection on Windows) admit through
// this, so the rule is the same everywhere.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace peloryx::sharing {

// What the admission needs of an open connection whose slot may be taken
// over: one that holds no session and has no request being answered.
struct SlotHolder {
  std::string peer;
  // Its place in the order connections were taken.
  uint64_t serial = 0;
};

// What a full server weighs when a newcomer asks for a slot.
struct TakeoverChoice {
  // The connections whose slot may be taken over.
  std::vector<SlotHolder> holders;
  // The addresses that hold the run's session: one of their connections
  // carries it, or they logged in. A newcomer from one of them is the
  // phone opening another connection before its request arrives.
  std::unordered_set<std::string> session_addresses;
};

// The slots taken, in all and per address. Not locked: the caller holds
// the lock of the connection list.
class ConnectionSlots {
 public:
  uint32_t total() const { return m_total; }
  uint32_t held_by(const std::string& address) const;

  // Takes a slot for a newcomer from `address`. When the server or the
  // address already holds its most, `choice()` tells whose slots may be
  // taken over and `give_up(i)` is offered the slot of `holders[i]`, the
  // first choice first, until one answers that it gave its connection up
  // (false for one it cannot have, a request that just arrived, say); that
  // slot passes to the newcomer. False when none did.
  bool admit(const std::string& address, const std::function<TakeoverChoice()>& choice,
             const std::function<bool(std::size_t)>& give_up);
  void release(const std::string& address);

  // The holders whose slot a newcomer from `address` may take over, the
  // first choice first (indices into `choice.holders`): from the address
  // holding the most, the oldest first. A connection of an address that
  // holds the session is never a stranger's to take; a newcomer from such
  // an address takes any other address's, and a stranger never one of an
  // address holding fewer than its own. At the per-address cap only the
  // address's own.
  std::vector<std::size_t> takeover_order(const TakeoverChoice& choice,
                                          const std::string& address) const;

 private:
  uint32_t m_total = 0;
  std::unordered_map<std::string, uint32_t> m_per_address;
};

}  // namespace peloryx::sharing
