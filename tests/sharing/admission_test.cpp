// Who waits in the phone server's room, who is let go for a newcomer and
// who is refused: the rule both programs admit by, as tables of rooms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sharing/admission.hpp"

namespace peloryx::sharing {
namespace {

// What each connection of a group is doing when the newcomer comes:
// waiting for its first head (a silent socket, a slow head, a preconnect),
// being answered (its whole head came), kept alive after a request that did
// not present the session, or after one that did (the phone's).
enum Kind { kWaiting, kWhole, kKeptAlive, kSession };

struct Group {
  std::string address;
  int count;
  Kind kind;
};

// Fills a room of `size` with the groups in order (arrival 1 first).
Room fill(std::size_t size, const std::vector<Group>& groups) {
  Room room(size);
  for (const Group& group : groups) {
    for (int i = 0; i < group.count; ++i) {
      const Room::Arrival arrival = room.arrive(group.address);
      EXPECT_NE(arrival.id, 0u);
      EXPECT_FALSE(arrival.let_go);
      if (group.kind != kWaiting) room.head_whole(arrival.id);
      if (group.kind == kKeptAlive) room.waits_again(arrival.id, false);
      if (group.kind == kSession) room.waits_again(arrival.id, true);
    }
  }
  return room;
}

TEST(Room, ANewcomerToAFullRoomTakesThePlaceOfTheHeaviestAddresssOldestWaiter) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<Group> groups;
    std::string newcomer;
    // The arrival (1 = the first) let go for the newcomer; 0: it finds
    // room, -1: it is refused unread.
    int let_go;
  };
  const std::vector<Case> cases = {
      {"room left", 10, {{"a", 5, kWaiting}, {"b", 4, kWaiting}}, "c", 0},
      {"full: the address waiting with the most",
       10,
       {{"a", 3, kWaiting}, {"b", 5, kWaiting}, {"c", 2, kWaiting}},
       "d",
       4},
      {"its own address, when that waits with the most",
       10,
       {{"a", 3, kWaiting}, {"b", 7, kWaiting}},
       "b",
       4},
      {"the most waiting, though younger than another address's",
       10,
       {{"a", 2, kWaiting}, {"b", 8, kWaiting}},
       "a",
       3},
      {"equal counts: the oldest waiter of them",
       10,
       {{"d", 1, kWaiting}, {"b", 3, kWaiting}, {"c", 3, kWaiting}, {"a", 3, kWaiting}},
       "e",
       2},
      // A flood of one socket per address beside the phone's two
      // preconnects: its address waits with the most.
      {"one socket each from many addresses",
       10,
       {{"phone", 2, kWaiting},
        {"a", 1, kWaiting},
        {"b", 1, kWaiting},
        {"c", 1, kWaiting},
        {"d", 1, kWaiting},
        {"e", 1, kWaiting},
        {"f", 1, kWaiting},
        {"g", 1, kWaiting},
        {"h", 1, kWaiting}},
       "i",
       1},
      {"whole heads are never let go",
       10,
       {{"a", 7, kWhole}, {"b", 2, kWaiting}, {"c", 1, kWaiting}},
       "d",
       8},
      {"nor the phone's connections kept alive after the session",
       10,
       {{"phone", 6, kSession}, {"a", 2, kWaiting}, {"b", 2, kKeptAlive}},
       "c",
       7},
      {"a stranger kept alive waits for its next head like any other",
       10,
       {{"a", 4, kKeptAlive}, {"b", 3, kWaiting}, {"c", 3, kWhole}},
       "d",
       1},
      {"a stranger behind the phone's address",
       10,
       {{"phone", 3, kSession}, {"phone", 4, kWaiting}, {"b", 3, kWaiting}},
       "c",
       4},
      {"nobody may be let go: refused", 10, {{"a", 5, kWhole}, {"phone", 5, kSession}}, "a", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room = fill(c.size, c.groups);
    const Room::Arrival arrival = room.arrive(c.newcomer);
    if (c.let_go < 0) {
      EXPECT_EQ(arrival.id, 0u);
      EXPECT_FALSE(arrival.let_go);
      EXPECT_EQ(room.held(), c.size);
      continue;
    }
    EXPECT_NE(arrival.id, 0u);
    if (c.let_go == 0) {
      EXPECT_FALSE(arrival.let_go);
    } else {
      ASSERT_TRUE(arrival.let_go);
      EXPECT_EQ(*arrival.let_go, static_cast<Room::Id>(c.let_go));
    }
    EXPECT_LE(room.held(), c.size);
  }
}

// A flood from one address renews every socket the room lets go at once:
// it gives up its own sockets, oldest first, and the others keep theirs
// however long they wait; once a waiter's head is whole it is never the
// one let go, and the room stays full but never over.
TEST(Room, AFloodMakesRoomOutOfItsOwnSocketsWhileOthersWait) {
  Room room(8);
  const Room::Id phone = room.arrive("phone").id;
  const Room::Id other = room.arrive("b").id;
  std::vector<Room::Id> flood;
  for (int i = 0; i < 6; ++i) flood.push_back(room.arrive("flood").id);
  for (int round = 0; round < 100; ++round) {
    const Room::Arrival arrival = room.arrive("flood");
    ASSERT_TRUE(arrival.let_go);
    EXPECT_EQ(*arrival.let_go, flood.front());
    flood.erase(flood.begin());
    flood.push_back(arrival.id);
    ASSERT_EQ(room.held(), 8u);
  }
  // The phone's head came whole: another newcomer from its own address
  // takes the flood's place, not the phone's.
  room.head_whole(phone);
  const Room::Arrival second = room.arrive("phone");
  ASSERT_TRUE(second.let_go);
  EXPECT_EQ(*second.let_go, flood.front());
  flood.erase(flood.begin());
  // Kept alive after a request with the session, the phone's first
  // connection is never let go, even once its own address waits with the
  // most.
  room.waits_again(phone, true);
  for (const Room::Id id : flood) room.leave(id);
  room.leave(other);
  ASSERT_EQ(room.held(), 2u);
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(room.arrive("phone").let_go);
  for (int i = 0; i < 20; ++i) {
    const Room::Arrival arrival = room.arrive("phone");
    ASSERT_TRUE(arrival.let_go);
    EXPECT_NE(*arrival.let_go, phone);
  }
  EXPECT_EQ(room.held(), 8u);
}

TEST(Room, TheRoomFollowsTheDescriptorLimitWithAReserve) {
  struct Case {
    std::optional<uint64_t> limit;
    std::size_t room;
  };
  const Case cases[] = {
      {std::nullopt, 16384},  // no limit (Windows): the ceiling
      {1024, 768},            // the usual soft limit: 256 kept for the program's own
      {4096, 3584},           // an eighth kept
      {20000, 16384},         // within the ceiling
      {1u << 20, 16384},
      {300, 64},  // too few to keep a reserve: the least room a phone needs
      {0, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(room_for_descriptors(c.limit), c.room) << (c.limit ? *c.limit : 0);
  }
}

}  // namespace
}  // namespace peloryx::sharing
