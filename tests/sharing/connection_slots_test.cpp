// Whose slot a newcomer to a full phone server takes over: the rule both
// accept loops admit through, as a table of server states.
#include <gtest/gtest.h>

#include <set>

#include "sharing/connection_slots.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {
namespace {

// `count` connections from `address`, taken one after the other; `open`
// ones hold no session and have no request under way.
struct Group {
  std::string address;
  uint32_t count;
  bool open;
};

struct Case {
  const char* name;
  std::vector<Group> groups;
  std::string newcomer;
  // Serials (1 = the first connection taken) whose slot cannot be had
  // after all: a request arrived on them meanwhile.
  std::set<uint64_t> busy;
  // The serial whose slot the newcomer takes; 0 when it finds room, -1
  // when it is refused.
  int64_t taken;
};

TEST(ConnectionSlots, NewcomerTakesTheOldestOpenSlotOfTheAddressHoldingTheMost) {
  const uint32_t cap = kMaxConnectionsPerAddress;
  const std::vector<Case> cases = {
      {"room left", {{"a", cap, true}, {"b", cap, true}, {"c", cap - 1, true}}, "d", {}, 0},
      {"room left for a fresh address with the others at their cap",
       {{"a", cap, true}, {"b", cap, true}, {"c", cap, true}},
       "d",
       {},
       0},
      {"four addresses at their cap: the oldest of all",
       {{"a", cap, true}, {"b", cap, true}, {"c", cap, true}, {"d", cap, true}},
       "e",
       {},
       1},
      {"the address holding the most, though its connections are younger",
       {{"a", cap - 1, true},
        {"e", 1, false},
        {"b", cap, true},
        {"c", cap, false},
        {"d", cap, false}},
       "e",
       {},
       cap + 1},
      {"sessions keep their slots",
       {{"a", cap, false},
        {"b", cap / 2, false},
        {"b", cap / 2, true},
        {"c", cap, false},
        {"d", cap, false}},
       "e",
       {},
       cap + cap / 2 + 1},
      {"a request under way keeps the first choice",
       {{"a", cap, true}, {"b", cap, true}, {"c", cap, true}, {"d", cap, true}},
       "e",
       {1, 2},
       3},
      {"never from an address holding fewer than the newcomer",
       {{"a", cap, false}, {"b", cap, false}, {"c", cap, false}, {"d", 10, true}, {"e", 22, false}},
       "e",
       {},
       -1},
      {"from one holding as many as the newcomer",
       {{"a", cap, false}, {"b", cap, false}, {"c", cap, false}, {"d", 16, true}, {"e", 16, false}},
       "e",
       {},
       3 * cap + 1},
      {"a fresh address may take a small one's slot",
       {{"a", cap, false}, {"b", cap, false}, {"c", cap, false}, {"d", 10, true}, {"e", 22, false}},
       "f",
       {},
       3 * cap + 1},
      {"at its own cap only its own slots",
       {{"a", cap, true}, {"b", cap - 6, false}, {"b", 6, true}, {"c", 10, true}},
       "b",
       {},
       2 * cap - 5},
      {"at its own cap with none of its own open",
       {{"a", cap, true}, {"b", cap, false}},
       "b",
       {},
       -1},
      {"nothing open",
       {{"a", cap, false}, {"b", cap, false}, {"c", cap, false}, {"d", cap, false}},
       "e",
       {},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionSlots slots;
    std::vector<SlotHolder> open;
    const auto nothing = [] { return std::vector<SlotHolder>(); };
    const auto never = [](std::size_t) { return false; };
    uint64_t serial = 0;
    for (const Group& group : c.groups) {
      for (uint32_t i = 0; i < group.count; ++i) {
        ASSERT_TRUE(slots.admit(group.address, nothing, never));
        ++serial;
        if (group.open) open.push_back({group.address, serial});
      }
    }
    const uint32_t total = slots.total();
    const uint32_t mine = slots.held_by(c.newcomer);
    std::string loser;
    for (const SlotHolder& holder : open) {
      if (static_cast<int64_t>(holder.serial) == c.taken) loser = holder.peer;
    }
    const uint32_t losers = loser.empty() ? 0 : slots.held_by(loser);

    bool listed = false;
    std::vector<uint64_t> offered;
    const bool admitted = slots.admit(
        c.newcomer,
        [&] {
          listed = true;
          return open;
        },
        [&](std::size_t i) {
          offered.push_back(open[i].serial);
          return !c.busy.contains(open[i].serial);
        });

    EXPECT_EQ(admitted, c.taken >= 0);
    EXPECT_EQ(listed, c.taken != 0);
    if (c.taken > 0) {
      ASSERT_FALSE(offered.empty());
      EXPECT_EQ(offered.back(), static_cast<uint64_t>(c.taken));
      // Those refused before it were the busy ones, and only those.
      EXPECT_EQ(std::set<uint64_t>(offered.begin(), offered.end() - 1), c.busy);
      // The slot passes from its holder's address to the newcomer's.
      EXPECT_EQ(slots.total(), total);
      if (loser != c.newcomer) {
        EXPECT_EQ(slots.held_by(loser), losers - 1);
        EXPECT_EQ(slots.held_by(c.newcomer), mine + 1);
      } else {
        EXPECT_EQ(slots.held_by(c.newcomer), mine);
      }
    } else {
      EXPECT_EQ(slots.total(), total + (admitted ? 1 : 0));
      EXPECT_EQ(slots.held_by(c.newcomer), mine + (admitted ? 1 : 0));
    }
  }
}

// The slot a connection gives up on closing goes back, and the address
// leaves the count once it holds none.
TEST(ConnectionSlots, ReleasedSlotsMakeRoomAgain) {
  ConnectionSlots slots;
  const auto nothing = [] { return std::vector<SlotHolder>(); };
  const auto never = [](std::size_t) { return false; };
  for (uint32_t i = 0; i < kMaxConnectionsPerAddress; ++i)
    ASSERT_TRUE(slots.admit("a", nothing, never));
  EXPECT_FALSE(slots.admit("a", nothing, never));
  slots.release("a");
  EXPECT_TRUE(slots.admit("a", nothing, never));
  for (uint32_t i = 0; i < kMaxConnectionsPerAddress; ++i) slots.release("a");
  EXPECT_EQ(slots.total(), 0u);
  EXPECT_EQ(slots.held_by("a"), 0u);
}

}  // namespace
}  // namespace peloryx::sharing
