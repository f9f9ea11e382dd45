/*
 * Runs a Python HTTPS server over real TLS, using a throwaway certificate authority made with
 * openssl in a temporary folder. The server and this class talk only through files in that folder.
 * The server writes its port to "port", reads its answers from "routes.json" and logs each request
 * to "requests.jsonl". The constructor has to finish before url() holds a real port.
 */
#include "support/https_stub.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/build_paths.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace peloryx::testing {
namespace {

void run_or_throw(const std::string& command) {
  // The command runs through the shell with its output dropped, and any nonzero status throws.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

}  // namespace

HttpsStub::HttpsStub() {
  std::string pattern = (std::filesystem::temp_directory_path() / "peloryx-https-XXXXXX").string();
  // mkdtemp writes the created name over the XXXXXX in the buffer, so `pattern` then holds the
  // folder's path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_dir = pattern;
  m_ca_file = m_dir + "/ca.pem";
  // The folder is single-quoted because every command below goes through the shell.
  const std::string d = "'" + m_dir + "'";
  run_or_throw(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=peloryx-test-ca -keyout " + d +
      "/ca.key -out " + d + "/ca.pem");
  run_or_throw("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
               "/server.key -out " + d + "/server.csr");
  {
    std::ofstream ext(m_dir + "/ext.cnf");
    // The subject alternative names let both the IP address and "localhost" pass hostname checks
    // against the server certificate.
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  }
  run_or_throw("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " +
               d + "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
  write_routes();

  m_pid = spawn_process(
      {"/usr/bin/python3", std::string(PELORYX_TEST_DIR) + "/support/https_stub.py", m_dir}, {},
      Stream::inherit(), Stream::inherit());
  // Waits up to 15 s for the server to write a port that reads as an integer.
  const bool started = eventually(
      [&] {
        std::ifstream port(m_dir + "/port");
        return static_cast<bool>(port >> m_port);
      },
      15s);
  if (!started) throw std::runtime_error("HTTPS stub did not start");
}

HttpsStub::~HttpsStub() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    wait_pid(m_pid, 5s);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

void HttpsStub::route(const std::string& path, int status, const std::string& body,
                      double delay_seconds, const std::string& content_type) {
  // Replaces any earlier answer for the same path, and every change rewrites the whole table.
  m_routes[path] = {
      {"status", status}, {"body", body}, {"delay", delay_seconds}, {"contentType", content_type}};
  write_routes();
}

void HttpsStub::redirect(const std::string& path, const std::string& location) {
  m_routes[path] = {{"status", 302}, {"body", ""}, {"headers", {{"Location", location}}}};
  write_routes();
}

void HttpsStub::write_routes() {
  const std::string tmp = m_dir + "/routes.tmp";
  {
    std::ofstream out(tmp);
    out << m_routes.dump();
  }
  // The table is written to a separate file and then renamed over routes.json, so the server never
  // reads a half-written table.
  std::filesystem::rename(tmp, m_dir + "/routes.json");
}

std::string HttpsStub::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<Json> HttpsStub::requests() const {
  std::vector<Json> out;
  std::ifstream in(m_dir + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are skipped.
    if (!line.empty()) out.push_back(Json::parse(line, nullptr, false));
  }
  return out;
}

}  // namespace peloryx::testing
