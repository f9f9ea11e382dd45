// Whose slot a newcomer to a full phone server takes over: the rule both
// accept loops admit through, as a table of server states.
#include <gtest/gtest.h>

#include <set>

#include "sharing/connection_slots.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {
namespace {

// `count` connections from `address`, taken one after the other: open
// ones hold no session and have no request under way; busy ones are being
// answered; session ones carry the session, and their address holds it.
enum Kind { kOpen, kBusy, kSession };
struct Group {
  std::string address;
  uint32_t count;
  Kind kind;
};

// `addresses` addresses named prefix + number, each with `count`
// connections but the last, which has `short_by` fewer.
std::vector<Group> spread(const std::string& prefix, uint32_t addresses, uint32_t count, Kind kind,
                          uint32_t short_by = 0) {
  std::vector<Group> groups;
  for (uint32_t i = 0; i < addresses; ++i) {
    groups.push_back(
        {prefix + std::to_string(i), i + 1 == addresses ? count - short_by : count, kind});
  }
  return groups;
}

std::vector<Group> join(std::vector<Group> first, const std::vector<Group>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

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
      {"room left", {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap - 1, kOpen}}, "d", {}, 0},
      {"room left for a fresh address with the others at their cap",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}},
       "d",
       {},
       0},
      {"four addresses at their cap: the oldest of all",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}, {"d", cap, kOpen}},
       "e",
       {},
       1},
      {"the address holding the most, though its connections are younger",
       {{"a", cap - 1, kOpen},
        {"e", 1, kBusy},
        {"b", cap, kOpen},
        {"c", cap, kBusy},
        {"d", cap, kBusy}},
       "e",
       {},
       cap + 1},
      {"requests under way keep their slots",
       {{"a", cap, kBusy},
        {"b", cap / 2, kBusy},
        {"b", cap / 2, kOpen},
        {"c", cap, kBusy},
        {"d", cap, kBusy}},
       "e",
       {},
       cap + cap / 2 + 1},
      {"a request under way keeps the first choice",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}, {"d", cap, kOpen}},
       "e",
       {1, 2},
       3},
      {"never from an address holding fewer than the newcomer",
       {{"a", cap, kBusy},
        {"b", cap, kBusy},
        {"c", cap, kBusy},
        {"d", 10, kOpen},
        {"e", 22, kBusy}},
       "e",
       {},
       -1},
      {"from one holding as many as the newcomer",
       {{"a", cap, kBusy},
        {"b", cap, kBusy},
        {"c", cap, kBusy},
        {"d", 16, kOpen},
        {"e", 16, kBusy}},
       "e",
       {},
       3 * cap + 1},
      {"a fresh address may take a small one's slot",
       {{"a", cap, kBusy},
        {"b", cap, kBusy},
        {"c", cap, kBusy},
        {"d", 10, kOpen},
        {"e", 22, kBusy}},
       "f",
       {},
       3 * cap + 1},
      {"at its own cap only its own slots",
       {{"a", cap, kOpen}, {"b", cap - 6, kBusy}, {"b", 6, kOpen}, {"c", 10, kOpen}},
       "b",
       {},
       2 * cap - 5},
      {"at its own cap with none of its own open",
       {{"a", cap, kOpen}, {"b", cap, kBusy}},
       "b",
       {},
       -1},
      // The phone holds the session: its quiet connections are requests on
      // the way, and it needs room however many it holds.
      {"a stranger never takes the quiet connections of the phone",
       join({{"p", 1, kSession}, {"p", 3, kOpen}}, spread("s", 124, 1, kOpen)),
       "x",
       {},
       5},
      {"nor when the phone's are the only quiet ones",
       join({{"p", 1, kSession}, {"p", 3, kOpen}}, spread("s", 4, cap, kBusy, 4)),
       "x",
       {},
       -1},
      {"the phone takes a stranger's slot, though it holds more",
       join({{"p", 2, kSession}, {"a", 1, kOpen}, {"b", 1, kOpen}}, spread("s", 4, cap, kBusy, 4)),
       "p",
       {},
       3},
      {"the phone takes a stranger's slot before its own quiet one",
       join({{"p", 1, kSession}, {"p", 1, kOpen}, {"a", 1, kOpen}}, spread("s", 4, cap, kBusy, 3)),
       "p",
       {},
       3},
      {"the phone takes the oldest of the stranger holding the most",
       join({{"a", 1, kOpen}, {"b", 2, kOpen}, {"p", 1, kSession}}, spread("s", 4, cap, kBusy, 4)),
       "p",
       {},
       2},
      {"one phone never takes another's quiet connection",
       join({{"p", 1, kSession}, {"p", 1, kOpen}, {"q", 1, kSession}},
            spread("s", 4, cap, kBusy, 3)),
       "q",
       {},
       -1},
      {"the phone at its own cap takes only its own",
       {{"p", 1, kSession}, {"p", cap - 1, kOpen}, {"a", 10, kOpen}},
       "p",
       {},
       2},
      {"nothing open",
       {{"a", cap, kBusy}, {"b", cap, kBusy}, {"c", cap, kBusy}, {"d", cap, kBusy}},
       "e",
       {},
       -1},
  };
  // One case; a failed step ends only its own case.
  auto check = [](const Case& c) {
    ConnectionSlots slots;
    TakeoverChoice choice;
    std::vector<SlotHolder>& open = choice.holders;
    const auto nothing = [] { return TakeoverChoice(); };
    const auto never = [](std::size_t) { return false; };
    uint64_t serial = 0;
    for (const Group& group : c.groups) {
      for (uint32_t i = 0; i < group.count; ++i) {
        ASSERT_TRUE(slots.admit(group.address, nothing, never));
        ++serial;
        if (group.kind == kOpen) open.push_back({group.address, serial});
        if (group.kind == kSession) choice.session_addresses.insert(group.address);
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
          return choice;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// The slot a connection gives up on closing goes back, and the address
// leaves the count once it holds none.
TEST(ConnectionSlots, ReleasedSlotsMakeRoomAgain) {
  ConnectionSlots slots;
  const auto nothing = [] { return TakeoverChoice(); };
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
