// The page's two hosts in WebView2: the page's own origin serves the packed
// page (route fallbacks, media types, the security policy with its hashes
// and a fresh style nonce), the asset host serves local files inside the
// asset scope (byte ranges included). Every other request is refused.
#include "windows/webview/host_impl.hpp"
#include <shlwapi.h>

#include "shell/page_server.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "";
  }
}

// The path of an address on `origin` ("/" at least), without query or
// fragment; nothing when the address is not on it.
std::optional<std::string> path_on(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

std::optional<std::string> request_header(ICoreWebView2WebResourceRequest* request,
                                          const wchar_t* name) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(headers.put())) || !headers) return std::nullopt;
  BOOL present = FALSE;
  if (FAILED(headers->Contains(name, &present)) || !present) return std::nullopt;
  LPWSTR value = nullptr;
  if (FAILED(headers->GetHeader(name, &value))) return std::nullopt;
  return take_engine_string(value);
}

}  // namespace

HRESULT WebViewHost::Impl::on_web_resource_requested(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  const std::string uri = take_engine_string(raw_uri);
  // The page's own data and object URLs never leave the engine.
  if (uri.starts_with("data:") || uri.starts_with("blob:")) return S_OK;

  int status = 403;
  std::string body;
  Headers headers;
  if (const auto path = path_on(uri, kWebViewPageOrigin)) {
    const auto& context = *options.context;
    auto page = shell::serve_page_request(*context.assets, context.config, *path, shell_hashes);
    if (page) {
      status = 200;
      headers.emplace_back("Content-Type", page->media_type);
      if (page->security_policy)
        headers.emplace_back("Content-Security-Policy", *page->security_policy);
      body = std::move(page->body);
    } else {
      status = 404;
    }
  } else if (const auto file_path = path_on(uri, kWebViewAssetOrigin)) {
    const auto range = request_header(request.get(), L"Range");
    shell::LocalFileResponse file = shell::serve_local_file(
        scope, *file_path, range ? std::optional<std::string_view>(*range) : std::nullopt);
    status = file.status;
    if (status == 200 || status == 206 || status == 416) {
      headers.emplace_back("Accept-Ranges", "bytes");
      if (file.content_range) headers.emplace_back("Content-Range", *file.content_range);
    }
    if (status == 200 || status == 206) {
      headers.emplace_back("Content-Type", file.media_type);
      headers.emplace_back("Content-Length", std::to_string(file.body.size()));
      body = std::move(file.body);
    }
  }

  std::string header_text;
  for (const auto& [name, value] : headers) {
    if (!header_text.empty()) header_text += "\r\n";
    header_text += name + ": " + value;
  }
  ComPtr<IStream> content;
  if (!body.empty()) {
    content = ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                       static_cast<UINT>(body.size())));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!environment) return S_OK;
  const HRESULT made = environment->CreateWebResourceResponse(
      content.get(), status, to_wide(reason_phrase(status)).c_str(), to_wide(header_text).c_str(),
      response.put());
  if (SUCCEEDED(made) && response) args->put_Response(response.get());
  return S_OK;
}

}  // namespace peloryx::windows
