// The LAN server over loopback: a small download and an upload round trip
// (body streamed to the transfers folder, shelf row written, event sent).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clipboard/shelf_store.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "sharing/http_server.hpp"
#include "sharing/sharing_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace peloryx;
using namespace peloryx::sharing;

// Built once through server(). The constructor first points HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR into a fresh temporary root, then opens the database, so get_data_dir resolves
// under that root. After that it starts the server and puts one 4096-byte file on the shelf.
class BenchServer {
 public:
  BenchServer() {
    char pattern[] = "/tmp/peloryx-sharing-bench-XXXXXX";
    // mkdtemp fills in the Xs of pattern in place; the resulting name is copied into m_root.
    m_root = ::mkdtemp(pattern);
    ::setenv("HOME", (m_root + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root + "/home/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
    // This must come after the setenv calls, or the database would be opened under the real home.
    auto opened = core::open_app_database(core::get_data_dir() + "/peloryx.db");
    m_db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
    m_state = make_sharing_state();
    // Only loopback is probed, so the address probe stays on this machine.
    m_state->options.probe_targets = {{"127.0.0.1", 9}};
    // Port 0 lets the server pick a free port; the chosen port is read back from the status.
    const SharingStatus status = start_sharing_server(m_state, m_db, 0);
    port = status.port;
    // The token is everything after "token=" in the URL; a URL ending "?token=abc" gives "abc".
    token = status.url.substr(status.url.find("token=") + 6);

    const std::string file = m_root + "/home/small.bin";
    fs::create_directories(m_root + "/home");
    std::ofstream(file, std::ios::binary) << std::string(4096, 'd');
    auto db = m_db->lock();
    // This shelf id is what both download benchmarks request.
    small_id = clipboard::add_path_to_shelf(*db, file).id;
  }
  // The server is shut down before its folder is removed.
  ~BenchServer() {
    shutdown_sharing_server(*m_state);
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  uint16_t port = 0;
  std::string token;
  int64_t small_id = 0;

 private:
  std::string m_root;
  core::DbHandle m_db;
  std::shared_ptr<SharingState> m_state;
};

// A function-local static: it is created on first use, shared by every benchmark in this file, and
// destroyed at program exit.
BenchServer& server() {
  static BenchServer instance;
  return instance;
}

// Returns -1 when the connection fails.
int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY sends small requests at once instead of holding them back to coalesce.
  const int on = 1;  // as browsers do
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One keep-alive connection per benchmark run.
class Client {
 public:
  // The stream is built even when connect_to returned -1; callers check ok() before use.
  explicit Client(uint16_t port)
      : m_fd(connect_to(port)), m_stream(m_fd, -1, std::chrono::seconds(20)) {}
  ~Client() { ::close(m_fd); }
  bool ok() const { return m_fd >= 0; }

  // Returns the HTTP status, or 0 when writing or reading fails. prepare_payload sets the body
  // length headers. The body limit of 1 GiB keeps the parser from rejecting large responses.
  // m_buffer lives on across calls, so bytes read past one response on the keep-alive connection
  // carry over to the next.
  unsigned roundtrip(http::request<http::string_body>& request, std::string& body) {
    request.version(11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + server().token);
    request.prepare_payload();
    error_code ec;
    http::write(m_stream, request, ec);
    if (ec) return 0;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ULL << 30);
    http::read(m_stream, m_buffer, parser, ec);
    if (ec) return 0;
    body = std::move(parser.get().body());
    return parser.get().result_int();
  }

 private:
  int m_fd;
  SocketStream m_stream;
  boost::beast::flat_buffer m_buffer;
};

// One connection is reused for every iteration. Each reply must be 200 with exactly the 4096 bytes
// written by BenchServer, or the run stops with an error.
void BM_DownloadSmallFile(benchmark::State& state) {
  BenchServer& s = server();
  Client client(s.port);
  if (!client.ok()) return state.SkipWithError("connect failed");
  const std::string target = "/api/download/" + std::to_string(s.small_id);
  std::string body;
  for (auto _ : state) {
    http::request<http::string_body> request{http::verb::get, target, 11};
    if (client.roundtrip(request, body) != 200 || body.size() != 4096) {
      return state.SkipWithError("download failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
// Wall-clock time is reported instead of this thread's CPU time.
BENCHMARK(BM_DownloadSmallFile)->UseRealTime();

// A new Client per iteration, so connecting and closing are timed too. A failed connect shows up
// as status 0 from roundtrip.
void BM_DownloadSmallFileNewConnection(benchmark::State& state) {
  BenchServer& s = server();
  const std::string target = "/api/download/" + std::to_string(s.small_id);
  std::string body;
  for (auto _ : state) {
    Client client(s.port);
    http::request<http::string_body> request{http::verb::get, target, 11};
    if (client.roundtrip(request, body) != 200) return state.SkipWithError("download failed");
  }
}
BENCHMARK(BM_DownloadSmallFileNewConnection)->UseRealTime();

// Each iteration uploads under a new name, then deletes the stored file, so the transfers folder
// does not grow during the run.
void BM_UploadRoundTrip(benchmark::State& state) {
  BenchServer& s = server();
  Client client(s.port);
  if (!client.ok()) return state.SkipWithError("connect failed");
  const std::string payload(static_cast<size_t>(state.range(0)), 'u');
  const std::string folder = core::get_transfers_dir();
  std::string body;
  int64_t n = 0;
  for (auto _ : state) {
    const std::string name = "bench_" + std::to_string(n++) + ".bin";
    http::request<http::string_body> request{http::verb::post, "/api/upload", 11};
    request.set("X-Filename", name);
    request.body() = payload;
    if (client.roundtrip(request, body) != 200) return state.SkipWithError("upload failed");
    ::unlink((folder + "/" + name).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Payloads of 64 KiB and 8 MiB.
BENCHMARK(BM_UploadRoundTrip)->Arg(64 * 1024)->Arg(8 * 1024 * 1024)->UseRealTime();

}  // namespace
