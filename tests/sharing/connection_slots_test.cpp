// Whose slot a newcomer to a full phone server takes over: the rule both
// accept loops admit through, as a table of server states.
#include <gtest/gtest.h>

#include <set>

#include "sharing/connection_slots.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {
namespace {

// `count` connections from `address`, taken one after the other: open
// ones carry no session and have no request under way; busy ones are being
// answered; session ones carry the live session; over-cap ones are open
// ones let in over their address's cap; fresh ones are open ones taken a
// moment ago whose first request has not arrived yet.
enum Kind { kOpen, kBusy, kSession, kOverCap, kFresh };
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
  // Let in over its address's cap: only the session keeps it.
  bool over_cap = false;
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
      // At its cap a newcomer cuts off no one's quiet connection, not even
      // one of its own address (another device behind the same router).
      {"at its own cap: let in over it, taking nothing",
       {{"a", cap, kOpen}, {"b", cap - 6, kBusy}, {"b", 6, kOpen}, {"c", 10, kOpen}},
       "b",
       {},
       0,
       true},
      {"at its own cap with none of its own open",
       {{"a", cap, kOpen}, {"b", cap, kBusy}},
       "b",
       {},
       0,
       true},
      {"at its own cap on a full server: only a slot over a cap",
       {{"a", cap, kBusy},
        {"a", 2, kOverCap},
        {"b", cap, kOpen},
        {"c", cap, kOpen},
        {"d", cap - 2, kOpen}},
       "b",
       {},
       cap + 1,
       true},
      {"at its own cap on a full server with none over a cap",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}, {"d", cap, kOpen}},
       "a",
       {},
       -1},
      {"a connection over a cap goes first",
       {{"a", cap, kOpen},
        {"a", 1, kOverCap},
        {"b", cap, kOpen},
        {"c", cap, kOpen},
        {"d", cap - 1, kOpen}},
       "e",
       {},
       cap + 1},
      // The guard is the connection's own: the one carrying the session
      // keeps its slot; the quiet ones beside it, from its address, are
      // any newcomer's, as a stranger's are.
      {"an address with a session shields none of its quiet connections",
       join({{"p", 1, kSession}, {"p", 3, kOpen}}, spread("s", 124, 1, kOpen)),
       "x",
       {},
       2},
      {"a newcomer from that address is weighed as any other",
       join({{"p", 1, kSession}, {"p", 1, kOpen}, {"a", 1, kOpen}}, spread("s", 4, cap, kBusy, 3)),
       "p",
       {},
       2},
      {"the connections carrying the session count for nothing against its next",
       join({{"p", 20, kSession}}, spread("s", 108, 1, kOpen)),
       "p",
       {},
       21},
      {"a connection carrying the session is never taken",
       join({{"p", 1, kSession}}, spread("s", 4, cap, kBusy, 1)),
       "x",
       {},
       -1},
      // A phone's new connection whose first request is still on its way
      // on a busy machine: the address holds the most, but the stranger's
      // older quiet ones go first; with none left, the fresh one goes too.
      {"a fresh connection goes after every other quiet one",
       join({{"p", 1, kSession}, {"p", 1, kOpen}, {"p", 1, kFresh}}, spread("s", 125, 1, kOpen)),
       "x",
       {},
       2},
      {"then after the strangers' older ones",
       join({{"p", 1, kSession}, {"p", 1, kFresh}, {"p", 1, kFresh}}, spread("s", 125, 1, kOpen)),
       "x",
       {},
       4},
      {"and last of all", join({{"p", 1, kFresh}}, spread("s", 4, cap, kBusy, 1)), "x", {}, 1},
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
        ASSERT_EQ(slots.admit(group.address, nothing, never),
                  group.kind == kOverCap ? Admission::kOverCap : Admission::kAdmitted);
        ++serial;
        if (group.kind == kOpen || group.kind == kOverCap || group.kind == kFresh) {
          open.push_back({group.address, serial, group.kind == kOverCap, group.kind == kFresh});
        }
        if (group.kind == kSession) ++choice.sessions[group.address];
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
    const Admission admission = slots.admit(
        c.newcomer,
        [&] {
          listed = true;
          return choice;
        },
        [&](std::size_t i) {
          offered.push_back(open[i].serial);
          return !c.busy.contains(open[i].serial);
        });

    EXPECT_EQ(admission, c.taken < 0  ? Admission::kRefused
                         : c.over_cap ? Admission::kOverCap
                                      : Admission::kAdmitted);
    const bool admitted = admission != Admission::kRefused;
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
    ASSERT_EQ(slots.admit("a", nothing, never), Admission::kAdmitted);
  EXPECT_EQ(slots.admit("a", nothing, never), Admission::kOverCap);
  slots.release("a");
  EXPECT_EQ(slots.admit("a", nothing, never), Admission::kOverCap);
  slots.release("a");
  slots.release("a");
  EXPECT_EQ(slots.admit("a", nothing, never), Admission::kAdmitted);
  for (uint32_t i = 0; i < kMaxConnectionsPerAddress; ++i) slots.release("a");
  EXPECT_EQ(slots.total(), 0u);
  EXPECT_EQ(slots.held_by("a"), 0u);
}

}  // namespace
}  // namespace peloryx::sharing
