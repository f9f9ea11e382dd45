#pragma once
// The phone server's connection slots: how many each address holds, who
// waits for a slot, and whose slot a newcomer takes over when the server is
// full. Both accept loops (epoll on Linux, a thread per connection on
// Windows) admit through this, so the rule is the same everywhere.
//
// Nothing is taken from anyone for a socket that has said nothing: a
// newcomer that finds no room waits outside the slots until its first
// request's head has arrived, and only that head decides. While it waits,
// only its own address's newcomers or its own slowness can cost it its
// place: an address waits with a few at most, and a full waiting room lets
// go only one that had its time for its head. A request that
// presents the live session takes the slot of a connection that carries
// none; any other request is weighed by its address's share, and one from
// an address already at its cap is answered busy.
#include <cstdint>
#include <functional>
#include <optional>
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
  // Nothing has come on it yet, and it is still within its wait for its
  // first request: a phone's preconnect looks so until it asks.
  bool fresh = false;
};

// What a full server weighs when a waiting connection's request asks for
// a slot.
struct TakeoverChoice {
  // The connections whose slot may be taken over.
  std::vector<SlotHolder> holders;
  // By address, the connections that carry the live session. They count
  // for no one's share: the phone's sessions never make its next connection
  // the one that must yield.
  std::unordered_map<std::string, uint32_t> sessions;
};

enum class Admission {
  // No slot and no place to wait.
  kRefused,
  kAdmitted,
  // The server is full, or the address already holds its most: the
  // connection waits outside the slots for its first request (see settle).
  kWaiting,
};

// Which waiting connection gives its place to a newcomer.
enum class LetGo {
  // The oldest of the newcomer's own address, which waits with its most.
  kOwnOldest,
  // One that has had its first-byte limit to send its head and has not,
  // the oldest first.
  kOverdue,
};

// The slots taken, in all and per address, and the connections waiting for
// one. Not locked: the caller holds the lock of the connection list.
class ConnectionSlots {
 public:
  uint32_t total() const { return m_total; }
  uint32_t waiting() const { return m_waiting; }
  uint32_t held_by(const std::string& address) const;
  uint32_t waiting_from(const std::string& address) const;
  // A newcomer from the address would find a slot at once.
  bool has_room(const std::string& address) const;

  // A newcomer from `address`: a slot when there is room within its
  // address's cap, else a place among those waiting. An address that waits
  // with its most asks `let_go(kOwnOldest)` for its own oldest's place; in
  // a full waiting room, `let_go(kOverdue)` is asked for the place of one
  // that had its time. Each answers the address of the connection it gave
  // up, or nothing when it could give up none: the newcomer then waits
  // beside the others, unless the room holds its utmost.
  Admission admit(const std::string& address,
                  const std::function<std::optional<std::string>(LetGo)>& let_go);

  // The first request of a connection that waits has arrived; `session`:
  // it presents the live session. The connection stops waiting, and takes
  // a slot (true) or is to be answered busy (false). Without the session,
  // an address at its cap gets none. When the server holds its most,
  // `choice()` tells whose slots may be taken over and `give_up(i)` is
  // offered the slot of `holders[i]`, the first choice first, until one
  // answers that it gave its connection up (false for one it cannot have,
  // a request that just arrived, say); that slot passes to the newcomer.
  bool settle(const std::string& address, bool session,
              const std::function<TakeoverChoice()>& choice,
              const std::function<bool(std::size_t)>& give_up);

  // A connection holding a slot ends.
  void release(const std::string& address);
  // A waiting connection of the address ends without a slot.
  void release_waiting(const std::string& address);

  // The holders whose slot a request from `address` may take over, the
  // first choice first (indices into `choice.holders`): from the address
  // holding the most (connections carrying the session not counted), the
  // oldest first, fresh ones after all others (for the session, the oldest
  // fresh one whatever its address holds). Without the session, never from
  // an address holding fewer than the newcomer's own.
  std::vector<std::size_t> takeover_order(const TakeoverChoice& choice, const std::string& address,
                                          bool session) const;

 private:
  void take(const std::string& address);

  uint32_t m_total = 0;
  uint32_t m_waiting = 0;
  std::unordered_map<std::string, uint32_t> m_per_address;
  std::unordered_map<std::string, uint32_t> m_waiting_per_address;
};

}  // namespace peloryx::sharing
