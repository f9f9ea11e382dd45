/*
 * Runs the phone pages end to end in a real headless browser. A Node script is given the server's
 * port and PIN, logs in, sends clipboard text and a file, and prints a JSON report of named steps.
 * The test checks the texts and states the script saw. It then checks the same actions from the
 * desktop side: the clipboard write, the stored file, the single shelf row with its download link,
 * and the connected-device count.
 */
#include "clipboard/shelf_store.hpp"
#include "fixture.hpp"
#include "support/build_paths.hpp"
#include "support/process.hpp"
#include "support/setup_tools.hpp"

namespace peloryx::sharing::test {
namespace {

TEST_F(SharingTest, PhonePagesWorkInARealBrowser) {
  const std::string web = std::string(PELORYX_SOURCE_DIR) + "/web";
  // The browser and the script's library must already be installed by setup; otherwise the test
  // stops here.
  ASSERT_TRUE(
      testing::installed_by_setup({"/usr/bin/chromium", web + "/node_modules/playwright-core"}));
  record_clipboard_writes();
  start();
  // The inner 120-second timeout fires before the 150-second wait ends, so a hung script is
  // stopped while its output can still be read.
  const auto run = testing::run_capture(
      {"timeout", "120", "node", std::string(PELORYX_TEST_DIR) + "/sharing/phone_pages.mjs",
       std::to_string(m_port), m_pin, web},
      {}, std::chrono::seconds(150), true);
  const std::string& output = run.out;
  ASSERT_EQ(run.status, 0) << output;
  // The report is the last object starting with {"steps"}, found from the end past any earlier
  // output. Parsing without exceptions turns a malformed report into a discarded value, which the
  // next assertion shows along with the output.
  const Json report = Json::parse(output.substr(output.rfind("{\"steps\"")), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << output;
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2);
  Json steps = Json::object();
  // Turns the steps array into an object keyed by step name, so each expectation below looks up
  // one value.
  for (const Json& s : report["steps"]) steps[s["name"].get<std::string>()] = s["value"];

  EXPECT_EQ(steps["loginTitle"], "Peloryx • Akses Jaringan Lokal");
  EXPECT_EQ(steps["blankLoginRequests"], 0);
  EXPECT_EQ(steps["wrongPinMessage"],
            "PIN sesi salah. Silakan periksa 6-digit PIN di desktop Anda.");
  EXPECT_EQ(steps["submitEnabled"], true);
  EXPECT_EQ(steps["companionTitle"], "Peloryx • Companion Berkas");
  EXPECT_EQ(steps["uploadTabActive"], true);
  // No empty pill peeks in at the bottom before the first message.
  EXPECT_EQ(steps["toastRowsBeforeFirst"], 0);
  EXPECT_EQ(steps["toastVisibleWhenShown"], true);
  EXPECT_EQ(steps["clipboardToast"], "✅ Berhasil disalin ke Clipboard PC!");
  EXPECT_EQ(steps["textAreaAfter"], "");
  EXPECT_EQ(steps["uploadToast"], "✅ Berhasil dikirim ke Shelf Berkas: a b&c.txt");
  // The page percent-encodes the file name it sends, with the space as %20 and & as %26.
  EXPECT_EQ(steps["uploadHeader"], "a%20b%26c.txt");
  EXPECT_EQ(steps["shelfNames"], Json::array({"a b&c.txt"}));
  EXPECT_EQ(steps["shelfSizes"], Json::array({"10 B"}));
  EXPECT_EQ(steps["violations"], Json::array());

  EXPECT_EQ(written(), std::vector<std::string>{"halo dari HP"});
  EXPECT_EQ(testing::read_file(core::get_transfers_dir() + "/a b&c.txt"), "isi berkas");
  auto db = m_state->db->lock();
  const auto items = clipboard::list_shelf_items(*db);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(steps["downloadLinks"], Json::array({"/api/download/" + std::to_string(items[0].id)}));
  EXPECT_EQ(command("get_sharing_status")["connectedDevices"], 1);
}

}  // namespace
}  // namespace peloryx::sharing::test
