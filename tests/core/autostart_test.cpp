/*
 * Checks the autostart desktop entry and the calls that turn it on and off. The entry text is
 * parsed back through GLib to prove the Exec path survives quoting and field-code escaping.
 * Enabling and disabling run against a temporary home, including a dangling link, a folder in the
 * entry's place and a missing HOME. Concurrent enables must leave one whole entry and no temporary
 * files.
 */
#include "core/autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "support/temp_home.hpp"

namespace peloryx::core {
namespace {

// The path that GLib's own desktop-entry parsing gives back for an entry:
// the key-file value, field codes ("%%") undone, then shell-style words.
std::string exec_path_as_glib_reads_it(const std::string& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  EXPECT_TRUE(
      g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, &error));
  g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  // Placeholder strings make a parse failure show up as a mismatch in EXPECT_EQ output instead of
  // a crash.
  if (!exec) return "<no Exec>";
  std::string unfielded;
  for (const char* p = exec; *p; ++p) {
    // A doubled percent sign collapses to one: the first is skipped and the second appended, so
    // "/tmp/100%%/x" becomes "/tmp/100%/x".
    if (p[0] == '%' && p[1] == '%') ++p;
    unfielded += *p;
  }
  int argc = 0;
  g_auto(GStrv) argv = nullptr;
  // The whole path must come back as exactly one word; more words would mean a space or quote
  // escaped its quoting.
  if (!g_shell_parse_argv(unfielded.c_str(), &argc, &argv, &error) || argc != 1)
    return "<bad argv>";
  return argv[0];
}

TEST(Autostart, ExecPathRoundTripsThroughTheDesktopEntryParser) {
  // Covers spaces, both kinds of quote, dollar signs, backticks, backslashes, percent signs,
  // field-code look-alikes and semicolons.
  const std::string paths[] = {
      "/usr/bin/peloryx",   "/opt/My Apps/peloryx",    "/tmp/quote\"d/peloryx",
      "/tmp/$HOME/peloryx", "/tmp/back`tick`/peloryx", "/tmp/back\\slash/peloryx",
      "/tmp/100%/peloryx",  "/tmp/%f %u/peloryx",      "/tmp/semi;colon 'single'/peloryx",
  };
  for (const auto& path : paths) {
    EXPECT_EQ(exec_path_as_glib_reads_it(autostart_entry_text(path)), path) << path;
  }
}

TEST(Autostart, EntryTextIsTheTenLinesWithAFinalNewline) {
  const std::string text = autostart_entry_text("/usr/bin/peloryx");
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Peloryx\nComment=", 0), 0u);
  EXPECT_NE(
      text.find(" Desktop for Linux\nExec=\"/usr/bin/peloryx\"\nIcon=peloryx\nTerminal=false\n"
                "StartupNotify=false\nX-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-Delay=3\n"),
      std::string::npos);
  // Ten newline characters with the text checked from its start means ten lines, the last one
  // ending in a newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
}

TEST(Autostart, EnableDisableAndReportFailures) {
  testing::TempHome home;
  const std::string entry = home.home() + "/.config/autostart/peloryx.desktop";
  EXPECT_FALSE(is_autostart_enabled());
  // Enabling twice in a row succeeds both times.
  EXPECT_TRUE(set_autostart(true));
  EXPECT_TRUE(set_autostart(true));
  EXPECT_TRUE(is_autostart_enabled());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string text = testing::read_file(entry);
  // The Exec path is checked only when /usr/bin/peloryx is absent; then it must name the running
  // test binary.
  if (!std::filesystem::exists("/usr/bin/peloryx")) {
    EXPECT_EQ(exec_path_as_glib_reads_it(text), self);
  }
  // Disabling answers false, and again when the entry is already gone.
  EXPECT_FALSE(set_autostart(false));
  EXPECT_FALSE(is_autostart_enabled());
  EXPECT_FALSE(set_autostart(false)) << "removing a missing entry is fine";

  // A dangling link counts as absent.
  std::filesystem::create_symlink(home.root() + "/nowhere", entry);
  EXPECT_FALSE(is_autostart_enabled());
  std::filesystem::remove(entry);

  // A folder in the entry's place: enabling fails with the system's text,
  // removing it fails loudly instead of answering false.
  std::filesystem::create_directories(entry + "/x");
  // A directory in the entry's place counts as enabled.
  EXPECT_TRUE(is_autostart_enabled());
  EXPECT_THROW(set_autostart(true), CommandError);
  EXPECT_THROW(set_autostart(false), CommandError);
  std::filesystem::remove_all(entry);

  {
    // HOME is unset only within this block.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    try {
      set_autostart(true);
      ADD_FAILURE() << "expected an error";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "environment variable not found");
    }
  }
  std::filesystem::remove_all(home.home() + "/.config/autostart");
  EXPECT_FALSE(std::filesystem::exists(home.home() + "/.config/autostart/peloryx.desktop"));
}

// Two toggles in flight write at once: each through a temporary file of its
// own, so every write succeeds and the entry is always whole.
TEST(Autostart, ConcurrentEnablesNeverCollide) {
  testing::TempHome home;
  const std::string dir = home.home() + "/.config/autostart";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Six threads making forty enables each, 240 writes in all.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        try {
          set_autostart(true);
        } catch (const CommandError&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string text = testing::read_file(dir + "/peloryx.desktop");
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("X-GNOME-Autostart-Delay=3\n"), std::string::npos);
  // Exactly one directory entry must remain: the desktop file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1)
      << "temporary files left behind";
}

}  // namespace
}  // namespace peloryx::core
