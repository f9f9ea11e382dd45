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

// An open connection whose slot may be taken over: one that carries no
// live session and has no request being answered. Whether a connection is
// guarded is its own matter, never its address's: a stranger behind the
// phone's router is still a stranger.
struct SlotHolder {
  std::string peer;
  // Its place in the order connections were taken.
  uint64_t serial = 0;
  // Taken while its address already held its most (see Admission).
  bool over_cap = false;
  // Taken a moment ago and asked nothing yet: its first request may still
  // be on its way (a phone's new connection on a busy machine).
  bool fresh = false;
};

// What a full server weighs when a newcomer asks for a slot.
struct TakeoverChoice {
  // The connections whose slot may be taken over.
  std::vector<SlotHolder> holders;
  // By address, the connections that carry the live session. They count
  // for no one's share: the phone's sessions never make its next connection
  // the one that must yield.
  std::unordered_map<std::string, uint32_t> sessions;
};

enum class Admission {
  kRefused,
  kAdmitted,
  // Its address already holds its most: the connection is let in, but its
  // first request must present the session (the phone's next connection)
  // or it is answered busy and ends. It takes no slot within the cap, so a
  // stranger reconnecting at its cap never cuts off the quiet connections
  // of others behind the same address.
  kOverCap,
};

// The slots taken, in all and per address. Not locked: the caller holds
// the lock of the connection list.
class ConnectionSlots {
 public:
  uint32_t total() const { return m_total; }
  uint32_t held_by(const std::string& address) const;

  // Takes a slot for a newcomer from `address`. When the server already
  // holds its most, `choice()` tells whose slots may be taken over and
  // `give_up(i)` is offered the slot of `holders[i]`,
  // the first choice first, until one answers that it gave its connection
  // up (false for one it cannot have, a request that just arrived, say);
  // that slot passes to the newcomer.
  Admission admit(const std::string& address, const std::function<TakeoverChoice()>& choice,
                  const std::function<bool(std::size_t)>& give_up);
  void release(const std::string& address);

  // The holders whose slot a newcomer from `address` may take over, the
  // first choice first (indices into `choice.holders`): those over their
  // address's cap, the oldest first; then from the address holding the
  // most, the oldest first, never from an address holding fewer than the
  // newcomer's own (connections carrying the session not counted); fresh
  // ones after all others. A newcomer over its own cap takes only slots
  // over a cap.
  std::vector<std::size_t> takeover_order(const TakeoverChoice& choice,
                                          const std::string& address) const;

 private:
  uint32_t m_total = 0;
  std::unordered_map<std::string, uint32_t> m_per_address;
};

}  // namespace peloryx::sharing
