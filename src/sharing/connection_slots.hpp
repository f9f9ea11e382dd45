#pragma once
// The phone server's connection slots: how many each address holds, and
// whose slot a newcomer takes over when the server is full. Both accept
// loops (epoll on Linux, a thread per connection on Windows) admit through
// this, so the rule is the same everywhere.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace peloryx::sharing {

// What the admission needs of an open connection whose slot may be taken
// over: one that holds no session and has no request being answered.
struct SlotHolder {
  std::string peer;
  // Its place in the order connections were taken.
  uint64_t serial = 0;
};

// The slots taken, in all and per address. Not locked: the caller holds
// the lock of the connection list.
class ConnectionSlots {
 public:
  uint32_t total() const { return m_total; }
  uint32_t held_by(const std::string& address) const;

  // Takes a slot for a newcomer from `address`. When the server or the
  // address already holds its most, `holders()` lists the connections whose
  // slot may be taken over and `give_up(i)` is offered the slot of
  // `holders()[i]`, the first choice first, until one answers that it gave
  // its connection up (false for one it cannot have, a request that just
  // arrived, say); that slot passes to the newcomer. False when none did.
  bool admit(const std::string& address, const std::function<std::vector<SlotHolder>()>& holders,
             const std::function<bool(std::size_t)>& give_up);
  void release(const std::string& address);

  // The holders whose slot a newcomer from `address` may take over, the
  // first choice first (indices into `holders`): from the address holding
  // the most, never one holding fewer than the newcomer's own, the oldest
  // first; at the per-address cap only the address's own.
  std::vector<std::size_t> takeover_order(const std::vector<SlotHolder>& holders,
                                          const std::string& address) const;

 private:
  uint32_t m_total = 0;
  std::unordered_map<std::string, uint32_t> m_per_address;
};

}  // namespace peloryx::sharing
