// The page's two schemes: "peloryx" serves the packed page, "asset" the
// local files inside the asset scope.
#include <libsoup/soup.h>

#include "shell/page_server.hpp"
#include "shell/shell_impl.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {
namespace {

// Serves `body`, with its length read before the move. The string lives on the heap until the
// GBytes' free function deletes it, so its bytes are not copied into the stream.
void finish_with(WebKitURISchemeRequest* request, int status, std::string body,
                 const std::string& media_type,
                 const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  const gsize length = body.size();
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), +[](gpointer d) { delete static_cast<std::string*>(d); },
      holder);
  const util::ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  const util::ObjectPtr<WebKitURISchemeResponse> owned_response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  WebKitURISchemeResponse* response = owned_response.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // Once headers are set the content type must travel among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // An empty media type adds no Content-Type header; extra headers replace any existing header of
  // the same name.
  if (!media_type.empty())
    soup_message_headers_replace(headers, "Content-Type", media_type.c_str());
  for (const auto& [name, value] : extra_headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Every failure is reported as not found, whatever its cause, with `message` as the error's text.
void finish_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void Shell::Impl::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path).ends_with(".html")) bench_mark("page-served");
  const auto& ctx = *self->shell.m_options.context;
  // A null path is treated as empty, which serve_page_request maps to index.html.
  auto response = serve_page_request(*ctx.assets, ctx.config, path ? path : "", self->shell_hashes);
  if (!response) {
    finish_error(request, "Berkas halaman tidak ditemukan");
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  // Only HTML responses carry a policy, so only they get the Content-Security-Policy header.
  if (response->security_policy)
    headers.emplace_back("Content-Security-Policy", *response->security_policy);
  finish_with(request, 200, std::move(response->body), response->media_type, headers);
}

void Shell::Impl::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string_view> range;
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_text =
      request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  // The Range header goes to serve_local_file as raw text, unparsed here.
  if (range_text) range = range_text;
  LocalFileResponse file = serve_local_file(self->shell.m_scope, path ? path : "", range);
  // Out of scope and missing both end as the same error rather than as an HTTP status; any other
  // status, such as a partial one with its Content-Range, is sent as given.
  if (file.status == 403 || file.status == 404) {
    finish_error(request, "Berkas di luar cakupan atau tidak ada");
    return;
  }
  // Range support is advertised on every asset request that gets an answer.
  std::vector<std::pair<std::string, std::string>> headers{{"Accept-Ranges", "bytes"}};
  if (file.content_range) headers.emplace_back("Content-Range", *file.content_range);
  finish_with(request, file.status, std::move(file.body), file.media_type, headers);
}

}  // namespace peloryx::shell
