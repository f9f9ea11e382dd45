#pragma once
// Who may wait in the phone server's room, who is let go to make room for a
// newcomer and who is refused: the one rule both programs admit by.
//
// Every open connection has a place in the room. One that waits for a
// request head (a new socket, one that has sent part of a head, one kept
// alive after its answer) costs a buffer and a timer, never a thread, so
// the room is as large as the descriptors allow. When it is full, the
// newcomer takes the place of a waiter still without a whole head: the
// oldest of the address with the most such waiters, so a flood from one
// address or from many makes room out of its own sockets first. A
// connection whose whole head has come (being answered, or written to) is
// never let go for room, nor is one kept alive after a request that
// presented the live session: the phone's. Only when nobody may be let go
// is the newcomer refused unread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace peloryx::sharing {

// The room for a process that may open `descriptor_limit` descriptors (none:
// no such limit, as on Windows): the limit less a reserve for the
// program's own files, within a ceiling that bounds what waiting heads can
// hold in memory.
std::size_t room_for_descriptors(std::optional<uint64_t> descriptor_limit);

class Room {
 public:
  // Numbers connections in the order they came: a lower one is older.
  using Id = uint64_t;

  explicit Room(std::size_t size) : m_size(size) {}

  struct Arrival {
    // The newcomer's place; 0 when it is refused unread.
    Id id = 0;
    // The waiter let go to make room for it, whose socket is to be closed.
    std::optional<Id> let_go;
  };
  // A newcomer from `address`: it waits for its head.
  Arrival arrive(const std::string& address);
  // Its whole head has come: it keeps its place until it waits again.
  void head_whole(Id id);
  // Answered and kept alive, it waits for its next head; `session`: the
  // request presented the live session, and its connection is the phone's.
  void waits_again(Id id, bool session);
  // It has ended; its place is free. Nothing for one let go already.
  void leave(Id id);

  // The waiter a newcomer to a full room would take the place of.
  std::optional<Id> next_let_go() const;
  std::size_t size() const { return m_size; }
  std::size_t held() const { return m_entries.size(); }

 private:
  struct Entry {
    std::string address;
    bool may_go = true;
  };
  // An address with waiters that may be let go, the first to give one up
  // first: the most of them, then the oldest.
  struct Rank {
    std::size_t waiting;
    Id oldest;
    std::string address;
    bool operator<(const Rank& other) const {
      if (waiting != other.waiting) return waiting > other.waiting;
      if (oldest != other.oldest) return oldest < other.oldest;
      return address < other.address;
    }
  };

  void set_may_go(Id id, Entry& entry, bool may_go);
  void unrank(const std::string& address);
  void rank(const std::string& address);

  std::size_t m_size;
  Id m_last = 0;
  std::unordered_map<Id, Entry> m_entries;
  // Per address, its waiters that may be let go, oldest first.
  std::unordered_map<std::string, std::set<Id>> m_may_go;
  std::set<Rank> m_ranks;
};

}  // namespace peloryx::sharing
