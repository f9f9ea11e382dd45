#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "fixture.hpp"
#include "support/contract_records.hpp"

namespace peloryx::reminders {
namespace {

class Todos : public ::testing::Test {
 protected:
  test::RemindersFixture fx;
  // Empties the table so that each test starts from no to-dos, whatever the fixture put there.
  Todos() { fx.exec("DELETE FROM todos"); }
};

TEST_F(Todos, AddAnswersTheStoredItem) {
  const auto before = static_cast<int64_t>(std::time(nullptr));
  struct Case {
    Json args;
    const char* title;
  };
  // Titles are trimmed, including a trailing U+3000 ideographic space. "text" is used when "title"
  // is absent. A missing title, or a null one, falls back to the default title.
  const Case cases[] = {
      {{{"title", "  Beli kopi \u3000"},
        {"note", "dua"},
        {"priority", 2},
        {"dueDate", "2025-06-21"}},
       "Beli kopi"},
      {{{"text", "dari text"}}, "dari text"},
      {Json::object(), "Tugas Baru"},
      {{{"title", nullptr}, {"text", "null title counts as absent"}},
       "null title counts as absent"},
  };
  int64_t last_id = 0;
  for (const Case& c : cases) {
    const Json item = fx.ok("add_todo", c.args);
    EXPECT_EQ(item["title"], c.title);
    // Ids rise with each add; last_id carries the previous one forward.
    EXPECT_GT(item["id"].get<int64_t>(), last_id);
    last_id = item["id"];
    EXPECT_EQ(item["isDone"], false);
    EXPECT_EQ(item["totalFocusSeconds"], 0);
    EXPECT_GE(item["createdAt"].get<int64_t>(), before);
  }
  const Json list = fx.ok("get_todos");
  ASSERT_EQ(list.size(), 4u);
  // The exact dump fixes the key order and shows that a set note, priority and due date are stored
  // as given.
  EXPECT_EQ(list[0].dump(),
            "{\"id\":" + std::to_string(list[0]["id"].get<int64_t>()) +
                ",\"title\":\"Beli kopi\",\"note\":\"dua\",\"priority\":2,\"isDone\":false,"
                "\"createdAt\":" +
                std::to_string(list[0]["createdAt"].get<int64_t>()) +
                ",\"dueDate\":\"2025-06-21\",\"totalFocusSeconds\":0}");
  for (const Json& item : list) EXPECT_TRUE(testing_support::written_as_record(item, "TodoItem"));
  // The item added with only "text" has a null note and a null due date and priority 0.
  EXPECT_TRUE(list[1]["note"].is_null());
  EXPECT_TRUE(list[1]["dueDate"].is_null());
  EXPECT_EQ(list[1]["priority"], 0);

  // Ids are not reused after a delete.
  fx.ok("delete_todo", {{"id", last_id}});
  // The new id is higher than the deleted highest one.
  EXPECT_GT(fx.ok("add_todo", {{"title", "x"}})["id"].get<int64_t>(), last_id);
}

TEST_F(Todos, AddRefusesEmptyTitlesAndKeeps255Characters) {
  // A present but blank title is refused even when "text" is given, so "text" is only a fallback
  // for an absent or null title.
  for (const Json& args :
       {Json{{"title", "   "}}, Json{{"title", ""}, {"text", "ignored"}}, Json{{"text", "\t\n"}}}) {
    const auto r = fx.call("add_todo", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Judul tugas tidak boleh kosong");
  }
  EXPECT_EQ(fx.ok("get_todos").size(), 0u) << "nothing written";

  // 300 characters are cut to 255.
  EXPECT_EQ(fx.ok("add_todo", {{"title", std::string(300, 'a')}})["title"], std::string(255, 'a'));
  std::string emoji;
  for (int i = 0; i < 256; ++i) emoji += "\U0001F600";
  const std::string stored = fx.ok("add_todo", {{"title", emoji}})["title"];
  // Each emoji is 4 bytes in UTF-8; 256 of them are cut to 255 characters, which is 1020 bytes, so
  // no character is split.
  EXPECT_EQ(stored, emoji.substr(0, 255 * 4)) << "characters, not bytes";
  // Priority must be an integer: 1.5 is refused, and so is 3000000000, which is beyond the 32-bit
  // range.
  EXPECT_FALSE(fx.call("add_todo", {{"priority", 1.5}}).ok);
  EXPECT_FALSE(fx.call("add_todo", {{"priority", 3000000000LL}}).ok);
}

TEST_F(Todos, ToggleDeleteDateFocusAndClear) {
  const int64_t id = fx.ok("add_todo", {{"title", "a"}})["id"];
  // Toggle answers the new done state.
  EXPECT_EQ(fx.ok("toggle_todo", {{"id", id}}), true);
  EXPECT_EQ(fx.ok("get_todos")[0]["isDone"], true);
  EXPECT_EQ(fx.ok("toggle_todo", {{"id", id}}), false);
  EXPECT_EQ(fx.ok("get_todos")[0]["isDone"], false);

  const auto missing = fx.call("toggle_todo", {{"id", 42}});
  EXPECT_FALSE(missing.ok);
  // The message includes the database's own no-rows error text.
  EXPECT_EQ(missing.error,
            "Tugas #42 tidak ditemukan atau gagal diperbarui: Query returned no rows");

  EXPECT_TRUE(fx.ok("update_todo_date", {{"id", id}, {"dueDate", "2025-07-01"}}).is_null());
  EXPECT_EQ(fx.ok("get_todos")[0]["dueDate"], "2025-07-01");
  // Leaving out dueDate clears it.
  EXPECT_TRUE(fx.ok("update_todo_date", {{"id", id}}).is_null());
  EXPECT_TRUE(fx.ok("get_todos")[0]["dueDate"].is_null());
  // An unknown id is not an error for a date update; the call still answers null.
  EXPECT_TRUE(fx.ok("update_todo_date", {{"id", 999}, {"dueDate", "x"}}).is_null());

  // Seconds are added to the stored total, which is the answer; nothing to
  // add, or no to-do to read back, answers 0. Only a failed update fails.
  struct FocusCase {
    // Zero picks the id created above, since real ids are always higher than zero.
    int64_t id;  // 0: the to-do made above
    int64_t seconds;
    std::optional<int64_t> answer;  // nothing: the call fails with `error`
    const char* error;
    int64_t stored;  // the to-do's total afterwards
    bool update_fails;
  };
  // Trace: 300 gives 300, then 1500 more gives 1800. A zero or negative amount, or an unknown id,
  // answers 0 and leaves 1800. The last case shows that nothing is written for -5, since the
  // refusing trigger does not fire.
  for (const FocusCase& c : std::vector<FocusCase>{{0, 300, 300, nullptr, 300, false},
                                                   {0, 1500, 1800, nullptr, 1800, false},
                                                   {0, 0, 0, nullptr, 1800, false},
                                                   {0, -5, 0, nullptr, 1800, false},
                                                   {999, 10, 0, nullptr, 1800, false},
                                                   {999, 0, 0, nullptr, 1800, false},
                                                   {0, 60, std::nullopt, "disk penuh", 1800, true},
                                                   {0, -5, 0, nullptr, 1800, true}}) {
    const int64_t target = c.id == 0 ? id : c.id;
    SCOPED_TRACE("id " + std::to_string(target) + ", seconds " + std::to_string(c.seconds));
    if (c.update_fails) {
      fx.exec(
          "CREATE TEMP TRIGGER focus_refused BEFORE UPDATE ON todos"
          " BEGIN SELECT RAISE(ABORT, 'disk penuh'); END");
    }
    // The call is made with the trigger in place; the error it gets comes from the trigger's RAISE
    // message.
    const auto r = fx.call("add_todo_focus_time", {{"id", target}, {"seconds", c.seconds}});
    // Dropped before the ASSERTs, so a failing case cannot leave the trigger in place for the next
    // one.
    if (c.update_fails) fx.exec("DROP TRIGGER focus_refused");
    ASSERT_EQ(r.ok, c.answer.has_value()) << r.error;
    if (c.answer)
      EXPECT_EQ(r.value, *c.answer);
    else
      EXPECT_EQ(r.error, c.error);
    const Json list = fx.ok("get_todos");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["totalFocusSeconds"], c.stored);
  }
  // A NULL total reads as 0 in the list, and adding 5 to it answers 5.
  fx.exec("UPDATE todos SET total_focus_seconds = NULL");
  EXPECT_EQ(fx.ok("get_todos")[0]["totalFocusSeconds"], 0);
  EXPECT_EQ(fx.ok("add_todo_focus_time", {{"id", id}, {"seconds", 5}}), 5);
  // The total stops at the 64-bit limit; the to-do stays in the list.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // 5 + max saturates at max instead of overflowing, and later additions keep it there.
  EXPECT_EQ(fx.ok("add_todo_focus_time", {{"id", id}, {"seconds", kMax}}), kMax);
  EXPECT_EQ(fx.ok("add_todo_focus_time", {{"id", id}, {"seconds", kMax}}), kMax);
  EXPECT_EQ(fx.ok("add_todo_focus_time", {{"id", id}, {"seconds", 1}}), kMax);
  ASSERT_EQ(fx.ok("get_todos").size(), 1u);
  EXPECT_EQ(fx.ok("get_todos")[0]["totalFocusSeconds"], kMax);

  // Nothing is done yet, so nothing is removed and the count is 0.
  EXPECT_EQ(fx.ok("clear_done_todos"), 0);
  const int64_t other = fx.ok("add_todo", {{"title", "b"}})["id"];
  fx.ok("toggle_todo", {{"id", id}});
  fx.ok("toggle_todo", {{"id", other}});
  fx.ok("add_todo", {{"title", "c"}});
  // Both toggled items are done and removed; "c" stays.
  EXPECT_EQ(fx.ok("clear_done_todos"), 2);
  EXPECT_EQ(fx.ok("get_todos").size(), 1u);
  // Deleting an unknown id is not an error.
  EXPECT_TRUE(fx.ok("delete_todo", {{"id", 12345}}).is_null());
  // Ids must be integers and present.
  EXPECT_FALSE(fx.call("toggle_todo", {{"id", 1.5}}).ok);
  EXPECT_FALSE(fx.call("toggle_todo", Json::object()).ok);
}

TEST_F(Todos, ListSkipsRowsOfTheWrongShape) {
  // Row 2 has a NULL priority, row 3 a priority beyond 32 bits and row 4 a blob title instead of
  // text; the list skips these rows.
  fx.exec(
      "INSERT INTO todos (id, title, note, priority, done_at, created_at) VALUES "
      "(1, 'ok', NULL, 1, NULL, 10), (2, 'null priority', NULL, NULL, NULL, 10), "
      "(3, 'huge priority', NULL, 3000000000, NULL, 10), (4, x'6869', NULL, 0, NULL, 10), "
      "(5, 'done', 'n', -3, 99, 10)");
  const Json list = fx.ok("get_todos");
  // Row 5 stays despite its negative priority, and its non-NULL done_at makes it done.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 1);
  EXPECT_EQ(list[1]["id"], 5);
  EXPECT_EQ(list[1]["isDone"], true);
  EXPECT_EQ(list[1]["priority"], -3);
}

TEST_F(Todos, ListOfAMissingTableIsEmpty) {
  fx.exec("DROP TABLE todos");
  EXPECT_EQ(fx.ok("get_todos"), Json::array());
  // The add still reaches the missing table and fails with the database's error.
  EXPECT_FALSE(fx.call("add_todo", {{"title", "x"}}).ok) << "the database's own error";
}

}  // namespace
}  // namespace peloryx::reminders
