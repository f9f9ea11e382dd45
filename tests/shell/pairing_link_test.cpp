// The pairing link carries the session token: copying it with "Salin" in the
// real window must put it on the real clipboard without the real clipboard
// watcher storing it in the history table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "real_program.hpp"

namespace peloryx::testing {
namespace {

constexpr int kCardX = (kScreenWidth - 580) / 2;

// Texts of the clipboard history rows, read from the program's database file.
std::vector<std::string> history_texts(const std::string& db_path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT text_content FROM clipboard_items", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

bool has_row(const std::vector<std::string>& rows, const std::string& needle) {
  for (const auto& r : rows) {
    if (r.find(needle) != std::string::npos) return true;
  }
  return false;
}

class PairingLink : public RealProgramTest {
 protected:
  bool window_is(int width, int height, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
          auto g = geometry();
          return g && g->width == width && g->height == height;
        },
        limit);
  }

  void pointer(int x, int y, bool click = false) {
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    if (click) argv.insert(argv.end(), {"click", "1"});
    ASSERT_EQ(run_program(argv, display.env()), 0);
  }

  // Another program copies `text`; xclip stays in the background as its owner.
  void copy_from_outside(const std::string& text) {
    const std::string file = home.root() + "/copy.txt";
    write_file(file, text);
    ASSERT_EQ(run_program({"xclip", "-selection", "clipboard", "-i", file}, display.env()), 0);
  }

  // The shelf tab is drawn (its accent is cyan: green well above red).
  bool screenshot_shows_shelf(std::chrono::milliseconds limit) {
    const std::string shot = home.root() + "/card.png";
    return eventually(
        [&] {
          return screenshot(display, {kCardX, 0, 580, 228}, shot) &&
                 picture_share(shot, "(g-r)>0.2").value_or(0) > 0.002;
        },
        limit);
  }

  // Reads of the clipboard the program's watcher has begun so far.
  uint64_t watcher_reads() {
    const std::string log = output();
    uint64_t n = 0;
    for (size_t at = log.find("[clipboard] read "); at != std::string::npos;
         at = log.find("[clipboard] read ", at + 1))
      ++n;
    return n;
  }

  std::string clipboard_text() {
    return run_capture({"xclip", "-o", "-selection", "clipboard"}, display.env(), 30s).out;
  }
};

TEST_F(PairingLink, SalinPutsTheLinkOnTheClipboardButNotInTheHistory) {
  // Each read of the clipboard watcher is noted in the program's output.
  start_program({{"PELORYX_CLIPBOARD_TRACE", "1"}});
  ASSERT_TRUE(window_is(190, 34, 30s));
  const std::string db = home.data_dir() + "/peloryx.db";

  // The watcher notes what it finds at start without storing it: copy from
  // outside until a copy lands in the history, so the watcher is known to run.
  // A copy is made again now and then in case the first came before that
  // start; any of them stored will do, however late.
  int marker = 0;
  ASSERT_TRUE(eventually(
      [&] {
        copy_from_outside("penanda " + std::to_string(++marker));
        return eventually([&] { return has_row(history_texts(db), "penanda "); }, 5s);
      },
      120s))
      << "the clipboard watcher stores nothing";

  // Hover opens the card; the shelf's jumper button, then "Hubungkan HP",
  // which starts the sharing server and opens the pairing panel.
  // (A pointer that arrives while the page is busy is moved off and back,
  // as a person would.)
  // The inner limits only decide when to try again, as a person would once
  // nothing seems to happen; a late answer still counts on the next round.
  ASSERT_TRUE(eventually(
      [&] {
        pointer(kScreenWidth / 2, 17);
        if (window_is(580, 228, 10s)) return true;
        pointer(40, kScreenHeight - 40);
        return false;
      },
      120s))
      << describe_geometry();
  ASSERT_TRUE(eventually(
      [&] {
        if (window_is(580, 276, 0ms)) return true;
        pointer(kCardX + 253, 23, true);
        if (!screenshot_shows_shelf(10s)) return false;
        pointer(kCardX + 197, 159, true);
        return window_is(580, 276, 15s);
      },
      120s))
      << "the pairing panel did not open: " << describe_geometry();

  // "Salin" is enabled once the server runs and its link is known.
  std::string copied;
  ASSERT_TRUE(eventually(
      [&] {
        pointer(kCardX + 498, 123, true);
        copied = clipboard_text();
        return copied.find("/?token=") != std::string::npos;
      },
      60s))
      << "the link never reached the clipboard; it holds \"" << copied << "\"";
  EXPECT_EQ(copied.rfind("http://", 0), 0u) << copied;

  // "Salin" once more: a read the watcher begins after this point finds the
  // link. Then copy from outside: reads follow each other, so once that row
  // is stored, the read of the link is done.
  const uint64_t reads = watcher_reads();
  pointer(kCardX + 498, 123, true);
  ASSERT_TRUE(eventually([&] { return watcher_reads() > reads; }))
      << "the watcher did not read the link";
  copy_from_outside("penanda akhir");
  ASSERT_TRUE(eventually([&] { return has_row(history_texts(db), "penanda akhir"); }));
  const auto rows = history_texts(db);
  EXPECT_FALSE(has_row(rows, "token=")) << "the pairing link was stored in the clipboard history";
  EXPECT_FALSE(has_row(rows, copied)) << copied;
}

}  // namespace
}  // namespace peloryx::testing
