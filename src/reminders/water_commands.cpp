/*
 * Keeps the water log, where each drink is a row holding an amount in ml and a Unix time. Today's
 * figures are sums over the rows from the start of the local day. The add and reset commands
 * change the log and answer fresh stats. Reads skip rows whose types or amounts do not fit a
 * 32-bit count, and the stats also place each drink in one of 15 hourly bars by local time.
 */
#include "reminders/water_commands.hpp"

#include <limits>
#include <optional>

#include "contract/command_args.hpp"
#include "core/daily.hpp"
#include "core/errors.hpp"
#include "util/local_time.hpp"

namespace peloryx::reminders {
namespace {

// Used when the request carries neither amount field.
constexpr uint64_t kDefaultAmount = 250;
constexpr uint64_t kMinAmount = 10;
constexpr uint64_t kMaxAmount = 5000;

// Gives a value only when the column is stored as an integer between 0 and 4294967295; reals,
// text, null and out-of-range values give nothing.
std::optional<uint32_t> as_u32(const core::Statement& st, int column) {
  if (st.column_type(column) != SQLITE_INTEGER) return std::nullopt;
  const int64_t v = st.get_int64(column);
  if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(v);
}

size_t bar_of(int64_t logged_at) {
  const auto t = static_cast<std::time_t>(logged_at);
  const std::tm local = util::local_tm(t);
  const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // For example, 14:30 is 52200 seconds, 52200 / 3600 is 14, and 14 − 8 gives bar 6. Bar 0 holds
  // everything before 09:00, and bar 14 holds 22:00 onward.
  if (seconds < 8 * 3600) return 0;
  if (seconds >= 23 * 3600) return 14;
  return static_cast<size_t>(seconds / 3600 - 8);
}

int64_t today_start() {
  return start_of_local_day(std::time(nullptr));
}

}  // namespace

Json to_json(const WaterStats& stats) {
  Json j = Json::object();
  j["today_ml"] = stats.today_ml;
  j["hourly_bars"] = stats.hourly_bars;
  return j;
}

int64_t start_of_local_day(std::time_t now) {
  return core::get_today_date_at(now).start_of_day;
}

WaterStats query_water_stats(core::Database& db, int64_t start) {
  WaterStats stats;
  try {
    auto st = db.prepare(
        "SELECT amount_ml, logged_at FROM water_log WHERE logged_at >= ?1 ORDER BY logged_at ASC");
    st.bind(1, start);
    while (st.step()) {
      const auto amount = as_u32(st, 0);
      // A row with an unusable amount or a non-integer time is skipped instead of ending the read.
      if (!amount || st.column_type(1) != SQLITE_INTEGER) continue;
      // Sums wrap like the 32-bit counters they are.
      stats.hourly_bars[bar_of(st.get_int64(1))] += *amount;
      stats.today_ml += *amount;
    }
  } catch (const core::DbError&) {
    // The sums so far stand.
  }
  return stats;
}

Json get_water_command(const core::CommandCall& call) {
  const int64_t start = today_start();
  auto db = call.app().db->lock();
  try {
    auto st =
        db->prepare("SELECT COALESCE(SUM(amount_ml), 0) FROM water_log WHERE logged_at >= ?1");
    st.bind(1, start);
    if (st.step()) {
      // A sum that exceeds 32 bits or comes back as a real fails as_u32 and answers 0.
      if (const auto total = as_u32(st, 0)) return *total;
    }
  } catch (const core::DbError&) {
    // Database errors answer an empty day; only a poisoned lock fails.
  }
  return 0;
}

Json get_water_stats_command(const core::CommandCall& call) {
  const int64_t start = today_start();
  auto db = call.app().db->lock();
  return to_json(query_water_stats(*db, start));
}

Json add_water_command(const core::CommandCall& call) {
  using namespace core::arg::add_water;
  const uint64_t amount =
      call.args.get(kAmount).value_or(call.args.get(kAmountMl).value_or(kDefaultAmount));
  if (amount < kMinAmount || amount > kMaxAmount) {
    throw CommandError("Jumlah air tidak valid (harus antara 10 ml dan 5000 ml)");
  }
  const auto now = std::time(nullptr);
  // The day's start comes from the same `now` that is stored, so the new drink always appears in
  // the answered stats.
  const int64_t start = start_of_local_day(now);
  auto db = call.app().db->lock();
  db->prepare("INSERT INTO water_log (amount_ml, logged_at) VALUES (?1, ?2)")
      .bind(1, static_cast<int64_t>(amount))
      .bind(2, static_cast<int64_t>(now))
      .run();
  return to_json(query_water_stats(*db, start));
}

Json reset_water_command(const core::CommandCall& call) {
  const int64_t start = today_start();
  auto db = call.app().db->lock();
  // Only rows from today's local start onward are deleted; earlier days stay. The answer is empty
  // stats, without reading the log back.
  db->prepare("DELETE FROM water_log WHERE logged_at >= ?1").bind(1, start).run();
  return to_json(WaterStats{});
}

}  // namespace peloryx::reminders
