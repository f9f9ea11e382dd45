// Whose slot a newcomer to a full phone server takes over: the rule both
// accept loops admit through, as a table of server states.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "sharing/connection_slots.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {
namespace {

// `count` connections from `address`, taken one after the other: open
// ones carry no session and have no request under way (each has asked
// once); busy ones are being answered; session ones carry the live
// session; fresh ones are open ones on which nothing has come yet (a
// preconnect, or a silent stranger).
enum Kind { kOpen, kBusy, kSession, kFresh };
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
  // The newcomer's first request presents the live session.
  bool session;
  // Serials (1 = the first connection taken) whose slot cannot be had
  // after all: a request arrived on them meanwhile.
  std::set<uint64_t> busy;
  // The serial whose slot the newcomer's request takes; 0 when it finds
  // room, -1 when it is answered busy.
  int64_t taken;
};

TEST(ConnectionSlots, ARequestThatFindsNoRoomTakesTheOldestOpenSlotOfTheAddressHoldingTheMost) {
  const uint32_t cap = kMaxConnectionsPerAddress;
  const std::vector<Case> cases = {
      {"room left",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap - 1, kOpen}},
       "d",
       false,
       {},
       0},
      {"room left for a fresh address with the others at their cap",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}},
       "d",
       false,
       {},
       0},
      {"four addresses at their cap: the oldest of all",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}, {"d", cap, kOpen}},
       "e",
       false,
       {},
       1},
      {"the address holding the most, though its connections are younger",
       {{"a", cap - 1, kOpen},
        {"e", 1, kBusy},
        {"b", cap, kOpen},
        {"c", cap, kBusy},
        {"d", cap, kBusy}},
       "e",
       false,
       {},
       cap + 1},
      {"requests under way keep their slots",
       {{"a", cap, kBusy},
        {"b", cap / 2, kBusy},
        {"b", cap / 2, kOpen},
        {"c", cap, kBusy},
        {"d", cap, kBusy}},
       "e",
       false,
       {},
       cap + cap / 2 + 1},
      {"a request under way keeps the first choice",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}, {"d", cap, kOpen}},
       "e",
       false,
       {1, 2},
       3},
      {"never from an address holding fewer than the newcomer",
       {{"a", cap, kBusy},
        {"b", cap, kBusy},
        {"c", cap, kBusy},
        {"d", 10, kOpen},
        {"e", 22, kBusy}},
       "e",
       false,
       {},
       -1},
      {"from one holding as many as the newcomer",
       {{"a", cap, kBusy},
        {"b", cap, kBusy},
        {"c", cap, kBusy},
        {"d", 16, kOpen},
        {"e", 16, kBusy}},
       "e",
       false,
       {},
       3 * cap + 1},
      {"a fresh address may take a small one's slot",
       {{"a", cap, kBusy},
        {"b", cap, kBusy},
        {"c", cap, kBusy},
        {"d", 10, kOpen},
        {"e", 22, kBusy}},
       "f",
       false,
       {},
       3 * cap + 1},
      // At its cap a request without the session is answered busy and
      // cuts off no one's quiet connection, not even one of its own
      // address (another device behind the same router).
      {"at its own cap",
       {{"a", cap, kOpen}, {"b", cap - 6, kBusy}, {"b", 6, kOpen}, {"c", 10, kOpen}},
       "b",
       false,
       {},
       -1},
      {"at its own cap on a full server",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}, {"d", cap, kOpen}},
       "a",
       false,
       {},
       -1},
      // The session is let in past its address's cap, and on a full server
      // wins over any connection that carries none.
      {"the session at its own cap", {{"a", cap, kOpen}, {"b", cap, kBusy}}, "b", true, {}, 0},
      {"the session at its own cap on a full server",
       {{"a", cap, kOpen}, {"b", cap, kOpen}, {"c", cap, kOpen}, {"d", cap, kOpen}},
       "a",
       true,
       {},
       1},
      {"a stranger on the phone's address",
       join({{"p", 1, kSession}, {"p", cap - 1, kOpen}}, spread("s", 3, cap, kBusy)),
       "p",
       true,
       {},
       2},
      {"the phone's connections under way count against a request without the session",
       join({{"p", 1, kSession}, {"p", 5, kBusy}}, spread("s", 122, 1, kOpen)),
       "p",
       false,
       {},
       -1},
      {"but not against one with it",
       join({{"p", 1, kSession}, {"p", 5, kBusy}}, spread("s", 122, 1, kOpen)),
       "p",
       true,
       {},
       7},
      // The guard is the connection's own: the one carrying the session
      // keeps its slot; the quiet ones beside it, from its address, are
      // any newcomer's, as a stranger's are.
      {"an address with a session shields none of its quiet connections",
       join({{"p", 1, kSession}, {"p", 3, kOpen}}, spread("s", 124, 1, kOpen)),
       "x",
       false,
       {},
       2},
      {"a newcomer from that address is weighed as any other",
       join({{"p", 1, kSession}, {"p", 1, kOpen}, {"a", 1, kOpen}}, spread("s", 4, cap, kBusy, 3)),
       "p",
       false,
       {},
       2},
      {"the connections carrying the session count for nothing against its next",
       join({{"p", 20, kSession}}, spread("s", 108, 1, kOpen)),
       "p",
       false,
       {},
       21},
      {"a connection carrying the session is never taken",
       join({{"p", 1, kSession}}, spread("s", 4, cap, kBusy, 1)),
       "x",
       true,
       {},
       -1},
      // A connection on which nothing has come yet (a phone's preconnect)
      // goes after every one that has asked, however many its address
      // holds; with none left, it goes too.
      {"a fresh connection goes after every other quiet one",
       join({{"p", 1, kSession}, {"p", 1, kOpen}, {"p", 1, kFresh}}, spread("s", 125, 1, kOpen)),
       "x",
       false,
       {},
       2},
      {"then after the strangers' older ones",
       join({{"p", 1, kSession}, {"p", 5, kFresh}}, spread("s", 122, 1, kOpen)),
       "x",
       false,
       {},
       7},
      {"and last of all",
       join({{"p", 1, kFresh}}, spread("s", 4, cap, kBusy, 1)),
       "x",
       false,
       {},
       1},
      {"without the session, the fresh one of the address holding the most",
       join({{"p", 1, kSession}, {"s", 1, kFresh}, {"p", 5, kFresh}}, spread("s", 121, 1, kBusy)),
       "x",
       false,
       {},
       3},
      {"with it, the oldest fresh one whatever its address holds",
       join({{"p", 1, kSession}, {"s", 1, kFresh}, {"p", 5, kFresh}}, spread("s", 121, 1, kBusy)),
       "p",
       true,
       {},
       2},
      {"the session takes a fresh one when nothing else is quiet",
       join({{"p", 1, kSession}}, spread("s", 4, cap, kFresh, 1)),
       "x",
       true,
       {},
       2},
      {"nothing open",
       {{"a", cap, kBusy}, {"b", cap, kBusy}, {"c", cap, kBusy}, {"d", cap, kBusy}},
       "e",
       true,
       {},
       -1},
  };
  // One case; a failed step ends only its own case.
  auto check = [](const Case& c) {
    ConnectionSlots slots;
    TakeoverChoice choice;
    std::vector<SlotHolder>& open = choice.holders;
    const auto no_one = [](LetGo) -> std::optional<std::string> { return std::nullopt; };
    uint64_t serial = 0;
    for (const Group& group : c.groups) {
      for (uint32_t i = 0; i < group.count; ++i) {
        ASSERT_EQ(slots.admit(group.address, no_one), Admission::kAdmitted);
        ++serial;
        if (group.kind == kOpen || group.kind == kFresh) {
          open.push_back({group.address, serial, group.kind == kFresh});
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

    // Nothing is taken from anyone until the newcomer's request is in.
    const Admission admission = slots.admit(c.newcomer, no_one);
    if (c.taken == 0 && !c.session) {
      EXPECT_EQ(admission, Admission::kAdmitted);
      EXPECT_EQ(slots.total(), total + 1);
      EXPECT_EQ(slots.held_by(c.newcomer), mine + 1);
      return;
    }
    ASSERT_EQ(admission, Admission::kWaiting);
    EXPECT_EQ(slots.total(), total);
    EXPECT_EQ(slots.waiting(), 1u);

    bool listed = false;
    std::vector<uint64_t> offered;
    const bool settled = slots.settle(
        c.newcomer, c.session,
        [&] {
          listed = true;
          return choice;
        },
        [&](std::size_t i) {
          offered.push_back(open[i].serial);
          return !c.busy.contains(open[i].serial);
        });

    EXPECT_EQ(settled, c.taken >= 0);
    EXPECT_EQ(slots.waiting(), 0u);
    if (c.taken > 0) {
      EXPECT_TRUE(listed);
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
      EXPECT_TRUE(offered.empty());
      EXPECT_EQ(slots.total(), total + (settled ? 1 : 0));
      EXPECT_EQ(slots.held_by(c.newcomer), mine + (settled ? 1 : 0));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// What a newcomer that finds no slot waits with: the places it asks to
// have given up and what it is answered, from a full server whose waiting
// room holds `waiting` (each an address; "w*" stands for that many
// addresses with one each).
TEST(ConnectionSlots, NewcomersWithoutRoomWaitInABoundedRoomWhereEachAddressWaitsWithFew) {
  struct Case {
    const char* name;
    // Addresses of those waiting, in the order they came.
    std::vector<std::string> waiting;
    std::string newcomer;
    // What each let-go answers: the address given up, or nothing.
    std::optional<std::string> own;
    std::optional<std::string> overdue;
    std::vector<LetGo> asked;
    Admission admission;
  };
  const auto many = [](uint32_t count, const std::string& prefix) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  };
  const auto with = [](std::vector<std::string> first, uint32_t count, const std::string& address) {
    first.insert(first.end(), count, address);
    return first;
  };
  const std::vector<Case> cases = {
      {"room to wait", many(3, "w"), "n", {}, {}, {}, Admission::kWaiting},
      {"an address waiting with its most lets its own oldest go",
       with(many(3, "w"), kMaxWaitingPerAddress, "a"),
       "a",
       "a",
       {},
       {LetGo::kOwnOldest},
       Admission::kWaiting},
      {"in a full room too, never anyone else's",
       with(many(kMaxWaiting - kMaxWaitingPerAddress, "w"), kMaxWaitingPerAddress, "a"),
       "a",
       "a",
       "w0",
       {LetGo::kOwnOldest},
       Admission::kWaiting},
      {"a full room lets one go that had its time",
       many(kMaxWaiting, "w"),
       "n",
       {},
       "w7",
       {LetGo::kOverdue},
       Admission::kWaiting},
      {"while none had, the newcomer waits beside them",
       many(kMaxWaiting, "w"),
       "n",
       {},
       {},
       {LetGo::kOverdue},
       Admission::kWaiting},
      {"up to the utmost",
       many(kMostWaiting, "w"),
       "n",
       {},
       {},
       {LetGo::kOverdue},
       Admission::kRefused},
      {"an address whose own are all answered waits past its most",
       with(many(3, "w"), kMaxWaitingPerAddress, "a"),
       "a",
       {},
       {},
       {LetGo::kOwnOldest},
       Admission::kWaiting},
      {"and in a full room then asks for one that had its time",
       with(many(kMaxWaiting - kMaxWaitingPerAddress, "w"), kMaxWaitingPerAddress, "a"),
       "a",
       {},
       "w5",
       {LetGo::kOwnOldest, LetGo::kOverdue},
       Admission::kWaiting},
  };
  const auto never = [](LetGo) -> std::optional<std::string> { return std::nullopt; };
  const auto check = [&](const Case& c) {
    ConnectionSlots slots;
    for (uint32_t i = 0; i < kMaxConnections; ++i) {
      ASSERT_EQ(slots.admit("s" + std::to_string(i % 4), never), Admission::kAdmitted);
    }
    std::map<std::string, uint32_t> from;
    for (const std::string& address : c.waiting) {
      ASSERT_EQ(slots.admit(address, never), Admission::kWaiting);
      ++from[address];
    }
    std::vector<LetGo> asked;
    const Admission admission = slots.admit(c.newcomer, [&](LetGo which) {
      asked.push_back(which);
      return which == LetGo::kOwnOldest ? c.own : c.overdue;
    });
    EXPECT_EQ(admission, c.admission);
    EXPECT_EQ(asked, c.asked);
    // The place given up passes to the newcomer; its slot is not one.
    std::optional<std::string> gone;
    if (!asked.empty()) gone = asked.back() == LetGo::kOwnOldest ? c.own : c.overdue;
    if (gone) --from[*gone];
    if (admission == Admission::kWaiting) ++from[c.newcomer];
    uint32_t total = 0;
    for (const auto& [address, count] : from) {
      EXPECT_EQ(slots.waiting_from(address), count) << address;
      total += count;
    }
    EXPECT_EQ(slots.waiting(), total);
    EXPECT_EQ(slots.total(), kMaxConnections);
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
  const auto no_one = [](LetGo) -> std::optional<std::string> { return std::nullopt; };
  for (uint32_t i = 0; i < kMaxConnectionsPerAddress; ++i)
    ASSERT_EQ(slots.admit("a", no_one), Admission::kAdmitted);
  EXPECT_EQ(slots.admit("a", no_one), Admission::kWaiting);
  EXPECT_EQ(slots.waiting_from("a"), 1u);
  slots.release_waiting("a");
  EXPECT_EQ(slots.waiting_from("a"), 0u);
  slots.release("a");
  EXPECT_EQ(slots.admit("a", no_one), Admission::kAdmitted);
  for (uint32_t i = 0; i < kMaxConnectionsPerAddress; ++i) slots.release("a");
  EXPECT_EQ(slots.total(), 0u);
  EXPECT_EQ(slots.held_by("a"), 0u);
}

}  // namespace
}  // namespace peloryx::sharing
