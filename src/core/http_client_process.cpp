// The HTTPS client on Linux: each request runs in the small program
// peloryx-fetch, which does it with libcurl and exits.
//
// With libcurl come OpenSSL, GnuTLS, libssh2, Kerberos and LDAP, about 5 MB
// of pages that stay in a process once loaded. The widget looks up its
// location at each start and lyrics for each new track, so loading libcurl
// here would keep those pages for the rest of a session that mostly rests.
//
// The time limit and the size cap are kept here as well as in the child: a
// child that stops, stalls or falls silent halfway is ended at the limit
// and never holds a command worker longer.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/http_client.hpp"
#include "util/process_runner.hpp"

namespace peloryx::core {
namespace {

// Room for the status line in front of the body.
constexpr size_t kStatusLineBytes = 32;

// The fetch program installed beside this one. Never a path of the build
// folder: an installed program must not run whatever sits there later.
const std::string& fetch_program() {
  static const std::string path = [] {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string("peloryx-fetch");
    const std::string self(exe, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/')) + "/peloryx-fetch";
  }();
  return path;
}

}  // namespace

HttpResponse HttpClient::get(const std::string& url, const HttpQuery& query, Due due) const {
  const long limit = limit_ms(due);
  if (limit <= 0) throw timeout_error();
  const std::string& program = m_program.empty() ? fetch_program() : m_program;
  const std::vector<std::string> argv{program,
                                      url_with_query(url, query),
                                      std::to_string(limit),
                                      std::to_string(m_options.max_body_bytes),
                                      m_options.ca_file,
                                      m_options.user_agent};
  util::ProcessOptions limits;
  limits.timeout = std::chrono::milliseconds(limit);
  limits.max_output_bytes = m_options.max_body_bytes + kStatusLineBytes;
  const util::ProcessResult run = util::system_process_runner().run(argv, limits);

  using Outcome = util::ProcessResult::Outcome;
  if (run.outcome == Outcome::FailedToStart) {
    throw HttpError("permintaan tidak dapat dimulai: " + program);
  }
  if (run.outcome == Outcome::TimedOut) throw timeout_error();
  if (run.truncated) throw too_large_error();
  if (!run.succeeded()) throw HttpError(run.err.empty() ? "permintaan gagal" : run.err);

  const size_t line = run.out.find('\n');
  if (line == std::string::npos) throw HttpError("permintaan gagal");
  HttpResponse response;
  response.status = std::strtol(run.out.c_str(), nullptr, 10);
  response.body = run.out.substr(line + 1);
  return response;
}

}  // namespace peloryx::core
