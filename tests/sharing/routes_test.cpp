/*
 * Drives the sharing server's HTTP routes against a live instance that RoutesTest starts before
 * each test. Requests go out with the session bearer token, except where a test checks refusal.
 * Each test then checks several sides of a request: the status and body sent back, the files in
 * the transfers folder, the rows in the database, and the events given to the recording sink.
 * Tests that change server options shut the server down first and start it again. The last tests
 * use raw sockets, one kept-alive connection and libcurl to check behaviour that simple request
 * helpers cannot show.
 */
#include <curl/curl.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "clipboard/shelf_store.hpp"
#include "fixture.hpp"

namespace peloryx::sharing::test {
namespace {

namespace fs = std::filesystem;

class RoutesTest : public SharingTest {
 protected:
  void SetUp() override { start(); }

  // A missing name sends no X-Filename header at all. The chunked flag switches the body to
  // chunked transfer encoding instead of a declared length.
  Reply upload(const std::string& body, std::optional<std::string> name, bool chunked = false) {
    Headers headers = bearer();
    if (name) headers.emplace_back("X-Filename", *name);
    return send_request(m_port, {"POST", "/api/upload", headers, body, chunked, nullptr});
  }
  std::string transfers() const { return core::get_transfers_dir(); }
  // The names are sorted so comparisons do not depend on directory order.
  std::vector<std::string> transfer_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(transfers())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RoutesTest, UploadStreamsIntoTheTransfersFolderAndOntoTheShelf) {
  // Filling the body with i*31 % 251 gives varied binary bytes, including NUL at i = 0, so the
  // stored file must match byte for byte. The size is 300 KiB, which is 307200 bytes as the reply
  // reports.
  std::string body(300 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  const Reply reply = upload(body, std::string("foto%20liburan.jpg"));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body, R"({"filename":"foto liburan.jpg","size":307200,"success":true})");

  const std::string stored = transfers() + "/foto liburan.jpg";
  EXPECT_EQ(testing::read_file(stored), body);
  struct stat st {};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  // The file mode is 0666 without the process umask; with a umask of 022 that is 0644. The umask
  // can only be read by setting it, so it is set to 0 and then restored.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());

  auto db = m_state->db->lock();
  const auto items = clipboard::list_shelf_items(*db);
  ASSERT_EQ(items.size(), 1u);
  // Both paths are made canonical so links or differences in spelling do not fail the comparison.
  EXPECT_EQ(fs::canonical(items[0].path), fs::canonical(stored));
  EXPECT_EQ(items[0].display_name, "foto liburan.jpg");
  const auto events = m_sink->of("pelora-shelf-new");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], clipboard::to_json(items[0]));
}

TEST_F(RoutesTest, UploadNamesStayInsideTheTransfersFolder) {
  struct Case {
    std::optional<std::string> header;
    std::string stored;  // a regex
  };
  // The "..%2F..%2Fetc%2Fpasswd" row keeps only its last part, "passwd". A name with nothing left
  // after removing dots or slashes, or no name at all, gets upload_<digits>.bin. A "+" becomes a
  // space, and a lone or invalid percent sign is kept as written. Decoded quote, LF and NUL bytes
  // are dropped.
  const std::vector<Case> cases = {
      {"..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"%2E%2Ebashrc", "bashrc"},
      {"..\\..\\win.ini", "win\\.ini"},
      {"...", "upload_[0-9]+\\.bin"},
      {"%2F", "upload_[0-9]+\\.bin"},
      {std::nullopt, "upload_[0-9]+\\.bin"},
      {"my+file.txt", "my file\\.txt"},
      {"100%.txt", "100%\\.txt"},
      {"a%22b%0Ac%00.txt", "abc\\.txt"},
      {"%ZZ%+41.txt", "%ZZ1\\.txt"},  // "+4" parses as 4, a control byte
      {"%C3%9Cbung.pdf", "Übung\\.pdf"},
  };
  for (const Case& c : cases) {
    const Reply reply = upload("data", c.header);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const std::string name = reply.json()["filename"];
    EXPECT_TRUE(std::regex_match(name, std::regex(c.stored))) << name;
    EXPECT_TRUE(fs::exists(transfers() + "/" + name)) << name;
    // Each stored file is removed after its check, so the emptiness check below only finds files
    // that strayed.
    fs::remove(transfers() + "/" + name);
  }
  // Nothing landed next to the folder or above it.
  EXPECT_TRUE(transfer_names().empty());
  // The data folder, above the transfers folder, must not receive the traversal target.
  EXPECT_FALSE(fs::exists(core::get_data_dir() + "/passwd"));
  EXPECT_FALSE(fs::exists(m_home.root() + "/etc/passwd"));
}

TEST_F(RoutesTest, RepeatedNamesTakeTheNextFreeName) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(upload("x", std::string("a.txt")).status, 200u);
    ASSERT_EQ(upload("x", std::string("README")).status, 200u);
  }
  // A repeat gets " (n)" before its extension, or at the end when there is none. In sorted order,
  // "a (1).txt" comes before "a.txt" because a space sorts before a dot.
  EXPECT_EQ(transfer_names(), (std::vector<std::string>{"README", "README (1)", "README (2)",
                                                        "a (1).txt", "a (2).txt", "a.txt"}));
}

// A name typed on one phone and the same name from another (one spells an
// accent as its own code point) are one name: the second upload takes the
// next free name instead of a look-alike of the first.
TEST_F(RoutesTest, NamesThatLookTheSameAreStoredUnderOneSpelling) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    std::string stored;
  };
  // The stored spelling is the composed form whichever spelling comes first. For example, "cafe"
  // followed by a combining acute is stored as "café", and the angstrom sign becomes Å.
  const std::vector<Case> cases = {
      {"an accent after its letter", "cafe\u0301.txt", "caf\u00E9.txt", "caf\u00E9"},
      {"the precomposed letter first", "r\u00E9sum\u00E9.pdf", "re\u0301sume\u0301.pdf",
       "r\u00E9sum\u00E9"},
      {"marks in either order", "vi\u1EC7t.txt", "vie\u0302\u0323t.txt", "vi\u1EC7t"},
      {"a Hangul syllable and its letters", "\uD55C.txt", "\u1112\u1161\u11AB.txt", "\uD55C"},
      {"the angstrom sign", "\u00C5ngstr\u00F6m.txt", "\u212Bngstro\u0308m.txt",
       "\u00C5ngstr\u00F6m"},
      {"sent percent-encoded", "%C3%BCber.txt", "u%CC%88ber.txt", "\u00FCber"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply first = upload("1", c.first);
    const Reply second = upload("2", c.second);
    ASSERT_EQ(first.status, 200u) << first.body;
    ASSERT_EQ(second.status, 200u) << second.body;
    // Every first name has a dot, so rfind always finds the extension.
    const std::string extension = c.first.substr(c.first.rfind('.'));
    EXPECT_EQ(first.json()["filename"], c.stored + extension);
    EXPECT_EQ(second.json()["filename"], c.stored + " (1)" + extension);
    // Emptying the folder lets each case start again from the unsuffixed name.
    for (const auto& name : transfer_names()) fs::remove(transfers() + "/" + name);
  }
}

TEST_F(RoutesTest, LongNamesAreCutBeforeTheExtensionIsSplit) {
  // This is 304 characters. The expected name of 180 'n's with no ".txt" shows the cut happens
  // before the extension is found.
  const std::string name = std::string(300, 'n') + ".txt";
  const Reply reply = upload("x", name);
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json()["filename"], std::string(180, 'n'));

  // Many-byte characters stay within the file system's name limit.
  std::string wide;
  // 200 copies of a three-byte character make 600 bytes, which the stored name must bring down to
  // 200 bytes or fewer.
  for (int i = 0; i < 200; ++i) wide += "%E6%97%A5";
  const Reply wide_reply = upload("x", wide + ".txt");
  ASSERT_EQ(wide_reply.status, 200u) << wide_reply.body;
  EXPECT_LE(wide_reply.json()["filename"].get<std::string>().size(), 200u);
}

TEST_F(RoutesTest, UploadSizeLimitIsExactAndLeavesNoPartialFile) {
  // The limit is set between shutdown and start so the new server runs with it.
  shutdown_sharing_server(sharing());
  sharing().options.upload_limit = 1000;
  start();
  // A body of exactly the limit is accepted, and one byte more is refused, with and without a
  // declared length.
  EXPECT_EQ(upload(std::string(1000, 'a'), std::string("exact.bin")).status, 200u);
  for (const bool chunked : {false, true}) {
    const Reply reply = upload(std::string(1001, 'a'), std::string("over.bin"), chunked);
    EXPECT_EQ(reply.status, 413u) << chunked;
    EXPECT_EQ(reply.json()["error"], "Ukuran berkas melebihi batas maksimal 500 MB.");
  }
  // The refused uploads left no partial file behind.
  EXPECT_EQ(transfer_names(), std::vector<std::string>{"exact.bin"});
  EXPECT_EQ(upload(std::string(999, 'a'), std::string("chunked.bin"), true).status, 200u);
  EXPECT_EQ(fs::file_size(transfers() + "/chunked.bin"), 999u);
}

TEST_F(RoutesTest, RefusedLargeUploadsStillReachTheClientAsAnswers) {
  shutdown_sharing_server(sharing());
  sharing().options.upload_limit = 1000;
  start();
  // The client writes the whole body before it reads: the server must take
  // it in after answering, or the client only sees a reset connection.
  const std::string big(8 * 1024 * 1024, 'b');
  EXPECT_EQ(upload(big, std::string("big.bin")).status, 413u);
  // A body far past the limit, declared or not, and past what the server
  // used to read on (64 MiB): the answer is still read once the whole of it
  // has been sent.
  const std::string huge(72 * 1024 * 1024, 'h');
  for (const bool chunked : {false, true}) {
    EXPECT_EQ(upload(huge, std::string("huge.bin"), chunked).status, 413u) << chunked;
  }
  // Without a token the answer is 401 even for a large body, and nothing is stored.
  const Reply refused = send_request(
      m_port, {"POST", "/api/upload", {{"X-Filename", "big.bin"}}, big, false, nullptr});
  EXPECT_EQ(refused.status, 401u);
  EXPECT_TRUE(transfer_names().empty());
}

TEST_F(RoutesTest, UploadThatEndsEarlyIsDeleted) {
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  // The request declares 100000 bytes but sends only 5000. Shutting down the write side then makes
  // the body end early while the response can still be read.
  const std::string head = "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           m_token + "\r\nX-Filename: cut.bin\r\nContent-Length: 100000\r\n\r\n" +
                           std::string(5000, 'z');
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  ::shutdown(fd, SHUT_WR);
  SocketStream stream(fd, -1, std::chrono::seconds(20));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  error_code ec;
  http::read(stream, buffer, response, ec);
  ::close(fd);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(response.result_int(), 500u);
  // rfind with position 0 is a starts-with check on the error text.
  EXPECT_EQ(Json::parse(response.body())["error"].get<std::string>().rfind(
                "Gagal menulis berkas ke penyimpanan: ", 0),
            0u);
  // The cut-short file was deleted.
  EXPECT_TRUE(transfer_names().empty());
}

TEST_F(RoutesTest, ClipboardTextGoesToHistoryWriterAndPage) {
  record_clipboard_writes();
  // Surrounding spaces and the newline are trimmed, and the extra field "x" is ignored.
  const Reply reply =
      post(m_port, "/api/clipboard", R"({"text":"  halo dari HP \n","x":1})", bearer());
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"success":true})");
  EXPECT_EQ(written(), std::vector<std::string>{"halo dari HP"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE text_content = 'halo dari HP'"), 1);
  const auto events = m_sink->of("pelora-clipboard-new");
  ASSERT_EQ(events.size(), 1u);
  // The event for new clipboard text carries a null payload.
  EXPECT_TRUE(events[0].is_null());

  for (const char* body :
       {R"({"text":"   "})", "not json", R"({"text":5})", R"({})", R"({"text":"a"} x)"}) {
    const Reply bad = post(m_port, "/api/clipboard", body, bearer());
    EXPECT_EQ(bad.status, 400u) << body;
    EXPECT_EQ(bad.body, R"({"error":"Teks tidak boleh kosong"})");
  }
  // None of the refused bodies reached the writer.
  EXPECT_EQ(written().size(), 1u);
}

TEST_F(RoutesTest, ClipboardTextWithoutAWriterStillReachesTheHistory) {
  EXPECT_EQ(post(m_port, "/api/clipboard", R"({"text":"tanpa penulis"})", bearer()).status, 200u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE text_content = 'tanpa penulis'"), 1);
  // Even a writer that returns a message instead of an empty string leaves the request answered
  // with 200.
  set_clipboard_text_writer([](const std::string&) { return std::string("gagal"); });
  EXPECT_EQ(post(m_port, "/api/clipboard", R"({"text":"lagi"})", bearer()).status, 200u);
}

TEST_F(RoutesTest, ShelfListingAndDownload) {
  EXPECT_EQ(get(m_port, "/api/shelf", bearer()).body, "[]");
  const std::string content = "isi laporan\n";
  // The quotes are removed when the name is stored, so the download header below names "Laporan
  // Q1.txt".
  ASSERT_EQ(upload(content, std::string("Laporan \"Q1\".txt")).status, 200u);

  const Reply listing = get(m_port, "/api/shelf", bearer());
  ASSERT_EQ(listing.status, 200u);
  Json items = listing.json();
  ASSERT_EQ(items.size(), 1u);
  {
    auto db = m_state->db->lock();
    EXPECT_EQ(items, clipboard::to_json(clipboard::list_shelf_items(*db)));
  }
  const int64_t id = items[0]["id"];

  const Reply file = get(m_port, "/api/download/" + std::to_string(id), bearer());
  ASSERT_EQ(file.status, 200u);
  EXPECT_EQ(file.body, content);
  // The first two headers are checked by position: Content-Type, then Content-Disposition with an
  // ASCII name and a UTF-8 name.
  ASSERT_GE(file.headers.size(), 7u);
  EXPECT_EQ(file.headers[0].first, "Content-Type");
  EXPECT_EQ(file.headers[0].second, "text/plain; charset=utf-8");
  EXPECT_EQ(file.headers[1].first, "Content-Disposition");
  EXPECT_EQ(file.headers[1].second,
            "attachment; filename=\"Laporan Q1.txt\"; filename*=UTF-8''Laporan%20Q1.txt");
  EXPECT_EQ(file.header("X-Frame-Options"), "DENY");
  // Repeated prefixes and a "+" sign still name the id.
  EXPECT_EQ(get(m_port, "/api/download//api/download/+" + std::to_string(id), bearer()).body,
            content);

  // Non-numeric ids, an empty id, an unknown id and trailing characters all get the same 404 body.
  for (const std::string& target :
       std::vector<std::string>{"/api/download/abc", "/api/download/", "/api/download/999",
                                "/api/download/" + std::to_string(id) + "x"}) {
    const Reply missing = get(m_port, target, bearer());
    EXPECT_EQ(missing.status, 404u) << target;
    EXPECT_EQ(missing.body, R"({"error":"Berkas tidak ditemukan pada disk desktop"})");
  }
  // Once the file is gone from disk the download fails, and the row is dropped as well.
  fs::remove(items[0]["path"].get<std::string>());
  EXPECT_EQ(get(m_port, "/api/download/" + std::to_string(id), bearer()).status, 404u);
  // Its row leaves the shelf, as the listing would have done.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 0);
}

// Downloads of one file again and again skip the database, yet a change
// to the shelf reaches the next request: at once when the program made it,
// soon when another program did. One kept-alive connection, so one worker
// serves them all.
TEST_F(RoutesTest, ADownloadFollowsShelfChangesAtOnce) {
  const std::string folder = m_home.home() + "/Documents";
  fs::create_directories(folder);
  testing::write_file(folder + "/a.txt", "pertama");
  testing::write_file(folder + "/b.txt", "kedua");
  int64_t a = 0;
  int64_t b = 0;
  {
    auto db = m_state->db->lock();
    a = clipboard::add_path_to_shelf(*db, folder + "/a.txt").id;
    b = clipboard::add_path_to_shelf(*db, folder + "/b.txt").id;
  }
  // All downloads share this one socket, so one worker serves every request.
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  SocketStream stream(fd, -1, std::chrono::seconds(20));
  boost::beast::flat_buffer buffer;
  // The helper returns the body on 200 and otherwise the status as text, so a single comparison
  // checks both.
  const auto download = [&](int64_t id) {
    http::request<http::empty_body> request{http::verb::get, "/api/download/" + std::to_string(id),
                                            11};
    request.set(http::field::host, "127.0.0.1");
    request.set("Authorization", "Bearer " + m_token);
    http::write(stream, request);
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_TRUE(response.keep_alive());
    return response.result_int() == 200 ? response.body() : std::to_string(response.result_int());
  };
  // Three rounds with both ids run before any change is made to the shelf.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(download(a), "pertama");
    EXPECT_EQ(download(b), "kedua");
  }

  // The program's own change, while both files stay on disk.
  {
    auto db = m_state->db->lock();
    // The row is deleted through the program's own connection, and the very next download must be
    // 404.
    db->exec("DELETE FROM shelf_items WHERE id = " + std::to_string(a));
  }
  EXPECT_EQ(download(a), "404");
  EXPECT_EQ(download(b), "kedua");

  // Another program's change, through a connection of its own.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2((core::get_data_dir() + "/peloryx.db").c_str(), &other,
                            SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // Waits up to 5 seconds if the server holds the database lock, instead of failing at once with a
  // busy error.
  sqlite3_busy_timeout(other, 5000);
  const std::string update =
      "UPDATE shelf_items SET path = '" + folder + "/a.txt' WHERE id = " + std::to_string(b);
  EXPECT_EQ(sqlite3_exec(other, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // A change from another connection only has to show up within 10 seconds, so the test keeps
  // downloading until then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string body = download(b);
  while (body != "pertama" && std::chrono::steady_clock::now() < deadline) body = download(b);
  EXPECT_EQ(body, "pertama");
  ::close(fd);
}

TEST_F(RoutesTest, DownloadRefusesAShelfPathSwappedForALink) {
  const std::string outside = m_home.home() + "/Documents";
  fs::create_directories(outside);
  testing::write_file(outside + "/catatan.md", "milik pengguna");
  testing::write_file(m_home.root() + "/rahasia.txt", "jangan dibaca");
  int64_t id = 0;
  {
    auto db = m_state->db->lock();
    id = clipboard::add_path_to_shelf(*db, outside + "/catatan.md").id;
    // The folder itself is also shelved, for the folder check at the end.
    clipboard::add_path_to_shelf(*db, outside);
  }
  const Reply ok = get(m_port, "/api/download/" + std::to_string(id), bearer());
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "milik pengguna");
  EXPECT_EQ(ok.header("Content-Type"), "text/plain; charset=utf-8");

  fs::remove(outside + "/catatan.md");
  // The shelved file is replaced by a link to a file outside the folder. The download must fail
  // and must not leak the outside file's text.
  fs::create_symlink(m_home.root() + "/rahasia.txt", outside + "/catatan.md");
  const Reply swapped = get(m_port, "/api/download/" + std::to_string(id), bearer());
  EXPECT_EQ(swapped.status, 404u);
  EXPECT_EQ(swapped.body.find("jangan"), std::string::npos);

  // A folder on the way swapped for a link, and a pipe where the file was.
  const std::string hidden = m_home.root() + "/tersembunyi";
  fs::create_directories(hidden);
  testing::write_file(hidden + "/catatan.md", "jangan dibaca");
  // The folder on the path is moved away and a directory link put in its place; it is restored
  // afterwards.
  fs::rename(outside, m_home.home() + "/Documents.asli");
  fs::create_directory_symlink(hidden, outside);
  const Reply through_folder = get(m_port, "/api/download/" + std::to_string(id), bearer());
  EXPECT_EQ(through_folder.status, 404u);
  EXPECT_EQ(through_folder.body.find("jangan"), std::string::npos);
  fs::remove(outside);
  fs::rename(m_home.home() + "/Documents.asli", outside);
  fs::remove(outside + "/catatan.md");
  // A FIFO takes the file's place and must also give 404.
  ASSERT_EQ(::mkfifo((outside + "/catatan.md").c_str(), 0600), 0);
  EXPECT_EQ(get(m_port, "/api/download/" + std::to_string(id), bearer()).status, 404u);

  // Folders are listed but cannot be downloaded.
  const Json items = get(m_port, "/api/shelf", bearer()).json();
  for (const Json& item : items) {
    if (item["kind"] == "dir") {
      EXPECT_EQ(get(m_port, "/api/download/" + std::to_string(item["id"].get<int64_t>()), bearer())
                    .status,
                404u);
    }
  }
}

// Passes every event on but the shelf's, which fails as a fault of the code.
class ShelfFaultSink : public core::EventSink {
 public:
  explicit ShelfFaultSink(std::shared_ptr<RecordingSink> next) : m_next(std::move(next)) {}
  void emit(std::string_view event, const Json& payload) override {
    if (event == "pelora-shelf-new") throw std::logic_error("sink broke");
    m_next->emit(event, payload);
  }

 private:
  std::shared_ptr<RecordingSink> m_next;
};

// A database that refuses the history or the shelf costs the phone nothing
// and writes nothing down; a fault of the code is written down once, and
// the server goes on answering.
TEST_F(RoutesTest, FaultsAreLoggedOnceAndTheServerGoesOn) {
  // Each call locks the database only for that one statement.
  const auto exec_sql = [this](const char* sql) { m_state->db->lock()->exec(sql); };
  record_clipboard_writes();
  // With the table renamed the history insert fails, yet the phone gets 200, nothing reaches
  // stderr, and the writer is still called.
  exec_sql("ALTER TABLE clipboard_items RENAME TO clipboard_items_away");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(post(m_port, "/api/clipboard", R"({"text":"tanpa riwayat"})", bearer()).status, 200u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(written(), std::vector<std::string>{"tanpa riwayat"});
  exec_sql("ALTER TABLE clipboard_items_away RENAME TO clipboard_items");

  // The upload is stored and its row made; only the page's event fails.
  core::set_event_sink(std::make_shared<ShelfFaultSink>(m_sink));
  ::testing::internal::CaptureStderr();
  const Reply stored = upload("isi", std::string("catatan.txt"));
  std::string log = ::testing::internal::GetCapturedStderr();
  // The recording sink is put back before the assertions, so later events are recorded whatever
  // these checks find.
  core::set_event_sink(m_sink);
  EXPECT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(testing::read_file(transfers() + "/catatan.txt"), "isi");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 1);
  // The log holds one line with the exception's message.
  EXPECT_EQ(log, "[Peloryx] Berkas unggahan gagal masuk rak: sink broke\n");

  // A clipboard writer failing in a way nobody planned for: that request
  // goes unanswered, the next one is served.
  set_clipboard_text_writer([](const std::string&) -> std::string { throw 42; });
  ::testing::internal::CaptureStderr();
  const Reply lost = post(m_port, "/api/clipboard", R"({"text":"hilang"})", bearer());
  log = ::testing::internal::GetCapturedStderr();
  // Status 0 means no response was read at all, and the log shows the fixed text used for an
  // exception that is not a std::exception.
  EXPECT_EQ(lost.status, 0u);
  EXPECT_EQ(log, "[Peloryx] Permintaan dari ponsel gagal dilayani: tanpa keterangan\n");
  // Replaces the throwing writer, so the next request shows the server still serves.
  record_clipboard_writes();
  EXPECT_EQ(post(m_port, "/api/clipboard", R"({"text":"berikutnya"})", bearer()).status, 200u);
  EXPECT_EQ(written().back(), "berikutnya");
}

TEST_F(RoutesTest, KeepAliveConnectionServesSeveralRequests) {
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  SocketStream stream(fd, -1, std::chrono::seconds(20));
  boost::beast::flat_buffer buffer;
  for (int i = 0; i < 3; ++i) {
    http::request<http::string_body> request{http::verb::post, "/api/clipboard", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set("Authorization", "Bearer " + m_token);
    request.body() = R"({"text":"satu koneksi"})";
    // Sets Content-Length from the body, so the server can find where each request ends on the
    // shared connection.
    request.prepare_payload();
    http::write(stream, request);
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_TRUE(response.keep_alive());
  }
  ::close(fd);
}

}  // namespace
}  // namespace peloryx::sharing::test

namespace peloryx::sharing::test {
namespace {

// libcurl write callback: it appends each piece of the response to the string. Returning
// size*count reports every byte as taken; a smaller count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl waits for "100 Continue" before it sends a body it announced
// with "Expect"; a server that never says it leaves the upload hanging.
TEST_F(RoutesTest, UploadAnswersExpectContinueForClientsThatWait) {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string body(2 * 1024 * 1024, 'c');
  std::string response;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + m_token).c_str());
  headers = curl_slist_append(headers, "X-Filename: curl.bin");
  headers = curl_slist_append(headers, "Expect: 100-continue");
  const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/api/upload";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Goes direct to the loopback server, ignoring any proxy set in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl sends the body anyway once its Expect wait runs out. With that wait at 30 seconds and
  // the whole transfer at 10, the test fails unless the server sends 100 Continue itself.
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The header list and handle are freed before the assertions, since a failing ASSERT returns
  // early.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(status, 200);
  // 2097152 is 2 * 1024 * 1024, the body's length.
  EXPECT_EQ(response, R"({"filename":"curl.bin","size":2097152,"success":true})");
  EXPECT_EQ(fs::file_size(transfers() + "/curl.bin"), body.size());
}

}  // namespace
}  // namespace peloryx::sharing::test
