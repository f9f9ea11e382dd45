// The HTTPS client on Linux: each request runs in the small program
// peloryx-fetch, which does it with libcurl and exits.
//
// With libcurl come OpenSSL, GnuTLS, libssh2, Kerberos and LDAP, about 5 MB
// of pages that stay in a process once loaded. The widget looks up its
// location at each start and lyrics for each new track, so loading libcurl
// here would keep those pages for the rest of a session that mostly rests.
#include <gio/gio.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "core/http_client.hpp"

namespace peloryx::core {
namespace {

// The fetch program: beside this program, else where the build put it.
const std::string& fetch_program() {
  static const std::string path = [] {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      std::string dir(exe, static_cast<size_t>(n));
      const std::string beside = dir.substr(0, dir.rfind('/')) + "/peloryx-fetch";
      if (g_file_test(beside.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return beside;
    }
    return std::string(PELORYX_FETCH_PROGRAM);
  }();
  return path;
}

std::string text_of(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

}  // namespace

HttpResponse HttpClient::get(const std::string& url, const HttpQuery& query) const {
  const std::string full = url_with_query(url, query);
  const std::string timeout = std::to_string(m_options.timeout_ms);
  const std::string limit = std::to_string(m_options.max_body_bytes);
  const char* argv[] = {fetch_program().c_str(),
                        full.c_str(),
                        timeout.c_str(),
                        limit.c_str(),
                        m_options.ca_file.c_str(),
                        m_options.user_agent.c_str(),
                        nullptr};
  GError* error = nullptr;
  GSubprocess* child =
      g_subprocess_newv(argv,
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        &error);
  if (!child) {
    const std::string why = error ? error->message : "";
    g_clear_error(&error);
    throw HttpError("permintaan tidak dapat dimulai: " + why);
  }
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  const bool read = g_subprocess_communicate(child, nullptr, nullptr, &out, &err, &error);
  const bool ok =
      read && g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0;
  g_object_unref(child);
  std::string output = text_of(out);
  const std::string message = text_of(err);
  if (out) g_bytes_unref(out);
  if (err) g_bytes_unref(err);
  if (!read) {
    const std::string why = error ? error->message : "";
    g_clear_error(&error);
    throw HttpError("permintaan terputus: " + why);
  }
  if (!ok) throw HttpError(message.empty() ? "permintaan gagal" : message);

  const size_t line = output.find('\n');
  if (line == std::string::npos) throw HttpError("permintaan gagal");
  HttpResponse response;
  response.status = std::strtol(output.c_str(), nullptr, 10);
  response.body = output.substr(line + 1);
  return response;
}

}  // namespace peloryx::core
