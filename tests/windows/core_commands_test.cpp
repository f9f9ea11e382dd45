// The Windows program's command table, called through its invoke entry as
// the window host will call it: a real database file in the data folder,
// wine's real clipboard (read back by a second program), the real reg.exe
// and the real PlaySoundW.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/windows/app_windows.hpp"
#include "core/database.hpp"
#include "core/settings.hpp"
#include "support/clipboard_peer.hpp"
#include "support/win_env.hpp"
#include "windows/image_codec_windows.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Each test gets a fresh app whose data and profile folders lie inside its own temporary
// directory, so the database starts empty and its file can be opened directly afterwards.
class WindowsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two variables are set before build_windows_app runs, because the app takes its data
    // folder from the environment when it is built; the database path checked later depends on
    // this order.
    local_ = std::make_unique<ScopedEnv>("LOCALAPPDATA", (dir_.path() + "\\Local").c_str());
    profile_ = std::make_unique<ScopedEnv>("USERPROFILE", (dir_.path() + "\\Profile").c_str());
    app_ = build_windows_app();
  }
  void TearDown() override {
    // app_ is still null if SetUp stopped before building it, so shutdown is only called on an app
    // that exists.
    if (app_) app_->commands->shutdown();
  }

  core::CommandResult call(const std::string& name, Json args = Json::object()) {
    return app_->commands->invoke_sync(name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    // args is copied into call, not moved, so it is still whole for the failure message below.
    auto result = call(name, args);
    EXPECT_TRUE(result.ok) << name << " " << args.dump() << ": " << result.error;
    return result.value;
  }
  // Creates the parent folders, writes the bytes unchanged in binary mode and returns the path as
  // UTF-8, the form the commands take as an argument.
  std::string file(const std::string& relative, const std::string& bytes) {
    const fs::path path = fs::path(dir_.wpath()) / fs::path(to_wide(relative));
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return to_utf8_lossy(path.wstring());
  }
  // The peer program writes its view of the clipboard into report.txt in the temporary directory;
  // the tests search it for lines such as "file <path>", "text <words>" or "dibv5 3 2 32".
  std::string clipboard() { return test::describe_clipboard(dir_.wpath() + L"\\report.txt"); }

  TempDir dir_;
  std::unique_ptr<ScopedEnv> local_;
  std::unique_ptr<ScopedEnv> profile_;
  std::unique_ptr<WindowsApp> app_;
};

TEST_F(WindowsCommands, SettingsTodosAndWaterReachTheDatabaseFile) {
  // A fresh data folder answers false here, before any command has written to the database.
  EXPECT_EQ(ok("get_storage_status"), false);
  struct Step {
    const char* name;
    Json args;
    Json expected;  // null: only success is checked
  };
  // Water is reset first, then 250 ml is added under amountMl and 100 ml under amount, so
  // get_water answers 250 + 100 = 350; both key spellings must count.
  const std::vector<Step> steps{
      {"save_app_setting", {{"key", "waterGoalLiters"}, {"value", "2.5"}}, nullptr},
      {"save_app_setting", {{"key", "theme"}, {"value", "gelap"}}, nullptr},
      {"reset_water", Json::object(), nullptr},
      {"add_water", {{"amountMl", 250}}, nullptr},
      {"add_water", {{"amount", 100}}, nullptr},
      {"get_water", Json::object(), 350},
  };
  for (const auto& step : steps) {
    const Json answer = ok(step.name, step.args);
    if (!step.expected.is_null()) {
      EXPECT_EQ(answer, step.expected) << step.name;
    }
  }
  // The goal comes back as the string it was saved as, not as a number.
  EXPECT_EQ(ok("get_app_settings")["waterGoalLiters"], "2.5");
  EXPECT_EQ(ok("get_water_stats")["today_ml"], 350);

  const Json added = ok("add_todo", {{"title", "Beli galon"}, {"priority", 2}});
  const int64_t id = added["id"].get<int64_t>();
  EXPECT_EQ(ok("toggle_todo", {{"id", id}}), true);
  bool listed = false;
  for (const auto& todo : ok("get_todos")) {
    // Only the entry with the new id sets the flag; other rows leave it untouched.
    if (todo["id"] == id) listed = todo["title"] == "Beli galon" && todo["isDone"] == true;
  }
  EXPECT_TRUE(listed);

  // What a later start reads: the file in the data folder.
  app_->commands->shutdown();
  // The app is shut down first so the file is read as a later start would find it; the path
  // follows the LOCALAPPDATA value set in SetUp, with a peloryx folder and peloryx.db inside it.
  const std::string db_path = dir_.path() + "\\Local\\peloryx\\peloryx.db";
  auto db = core::Database::open(db_path);
  EXPECT_EQ(core::read_setting(db, "theme"), "gelap");
  auto todo = db.prepare("SELECT title FROM todos WHERE id = ?1");
  todo.bind(1, id);
  ASSERT_TRUE(todo.step());
  EXPECT_EQ(todo.get_text(0), "Beli galon");
}

TEST_F(WindowsCommands, TheBridgeRefusesBadArgumentsBeforeAnyBody) {
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  // One case each for a missing argument, a wrong type, a number below the 0 to 4294967295 range
  // and an unknown command; each error text must match word for word.
  const std::vector<Case> cases{
      {"media_seek", Json::object(), "Argumen 'position' wajib diisi untuk perintah media_seek"},
      {"set_autostart",
       {{"enabled", "ya"}},
       "Argumen 'enabled' untuk perintah set_autostart tidak valid: harus boolean (true/false)"},
      {"add_water",
       {{"amountMl", -5}},
       "Argumen 'amountMl' untuk perintah add_water tidak valid: harus bilangan bulat 0 sampai "
       "4294967295"},
      {"no_such_command", Json::object(), "Command no_such_command not found"},
  };
  for (const auto& c : cases) {
    const auto result = call(c.name, c.args);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error);
  }
  // The same command with a valid position succeeds with a null answer, so the refusal above came
  // from the argument alone.
  EXPECT_EQ(ok("media_seek", {{"position", 42.5}}), nullptr);
  // The media key and the sampler of the Windows bodies answer through the
  // same table.
  EXPECT_EQ(ok("media_next"), nullptr);
  const Json metrics = ok("get_system_metrics");
  EXPECT_EQ(metrics["osName"], "Windows");
  // Only checked to be above zero, since the amount depends on the machine running the test.
  EXPECT_GT(metrics["ramTotalMb"].get<uint64_t>(), 0u);
}

TEST_F(WindowsCommands, ShelfGuardsTheCopiesOntoTheRealClipboard) {
  // Both files exist, but only kept and picture are put on the shelf, so every copy of outside
  // must be refused.
  const std::string kept = file("Dokumen\\catatan.txt", "isi");
  const std::string outside = file("Lain\\rahasia.txt", "jangan");
  // A 3 x 2 image needs 3 * 2 * 4 = 24 RGBA bytes.
  RgbaPixels pixels{3, 2, std::string(3 * 2 * 4, '\x7f')};
  // PNG bytes under a .jpg name; the image copy below must still succeed on it and put a 3 x 2,
  // 32-bit DIBV5 on the clipboard.
  const std::string picture = file("Dokumen\\gambar.jpg", encode_png_rgba(pixels));

  const Json item = ok("add_shelf_item", {{"path", kept}});
  EXPECT_EQ(item["path"], kept);
  const Json picture_item = ok("add_shelf_item", {{"path", picture}});
  EXPECT_EQ(ok("get_shelf_items").size(), 2u);

  const std::string denied = "Akses ditolak: path berada di luar cakupan Shelf Peloryx";
  struct Copy {
    const char* name;
    std::string path;
    std::string error;  // empty: succeeds
    std::string clipboard_line;
  };
  // The image copy of the text file fails while decoding; only the leading words are compared,
  // since the rest of that message comes from the decoder.
  const std::vector<Copy> copies{
      {"copy_file_to_clipboard", kept, "", "file " + kept},
      {"copy_file_to_clipboard", outside, denied, ""},
      {"copy_image_to_clipboard", outside, denied, ""},
      {"copy_image_to_clipboard", picture, "", "dibv5 3 2 32"},
      {"copy_image_to_clipboard", kept, "Gagal mendekode berkas gambar: ", ""},
  };
  for (const auto& copy : copies) {
    const auto result = call(copy.name, {{"path", copy.path}});
    if (copy.error.empty()) {
      EXPECT_TRUE(result.ok) << copy.name << " " << copy.path << ": " << result.error;
      EXPECT_NE(clipboard().find(copy.clipboard_line), std::string::npos) << copy.clipboard_line;
    } else {
      EXPECT_FALSE(result.ok) << copy.name << " " << copy.path;
      EXPECT_EQ(result.error.substr(0, copy.error.size()), copy.error) << result.error;
    }
  }
  // copy_to_clipboard takes text, not a path, so it needs no shelf entry.
  ASSERT_TRUE(ok("copy_to_clipboard", {{"text", "Halo dari Peloryx"}}).is_null());
  EXPECT_NE(clipboard().find("text Halo dari Peloryx"), std::string::npos);

  // Once removed from the shelf, the file is out of reach again.
  ok("remove_shelf_item", {{"id", item["id"]}});
  const Json left = ok("get_shelf_items");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], picture_item["id"]);
  // After removal, the same copy that succeeded first is refused with the exact access-denied
  // text.
  const auto refused = call("copy_file_to_clipboard", {{"path", kept}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, denied);
}

TEST_F(WindowsCommands, PasteToShelfTakesTheFileAnotherProgramCopied) {
  const std::string copied = file("Unduhan\\laporan.pdf", "%PDF");
  // A second program puts the file on the clipboard as a file list; paste_to_shelf takes it from
  // there, answers with the one new entry and leaves it on the shelf.
  test::ClipboardPeer peer(L"set-files", {to_wide(copied)});
  const Json items = ok("paste_to_shelf");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["path"], copied);
  EXPECT_EQ(ok("get_shelf_items")[0]["path"], copied);
}

TEST_F(WindowsCommands, AutostartAndSoundThroughTheirWindowsBodies) {
  struct Step {
    const char* name;
    Json args;
    Json expected;
  };
  // Each set_autostart answers the new state and the following is_autostart_enabled must agree; a
  // volume of 0 plays nothing and reports the muted backend.
  const std::vector<Step> steps{
      {"set_autostart", {{"enabled", true}}, true},
      {"is_autostart_enabled", Json::object(), true},
      {"set_autostart", {{"enabled", false}}, false},
      {"is_autostart_enabled", Json::object(), false},
      {"play_sound",
       {{"kind", "water"}, {"volume", 60}, {"preview", true}},
       {{"played", true}, {"backend", "winmm"}}},
      {"stop_sound", Json::object(), nullptr},
      {"play_sound", {{"kind", "water"}, {"volume", 0}}, {{"played", false}, {"backend", "muted"}}},
  };
  for (const auto& step : steps) EXPECT_EQ(ok(step.name, step.args), step.expected) << step.name;
  // An unknown sound kind is refused with its name in the message.
  const auto unknown = call("play_sound", {{"kind", "gong"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Jenis audio tidak dikenali: gong");
}

}  // namespace
}  // namespace peloryx::windows
