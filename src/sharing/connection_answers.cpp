/*
 * Builds the JSON error answers the connection loop sends on its own: a 503 busy answer, plus
 * closing answers for 431, 400 and 501. Each closing answer is forced to HTTP/1.1 with keep-alive
 * off, its length is set by prepare_payload, and it is serialized whole into text.
 */
#include "sharing/connection_answers.hpp"

#include <sstream>

#include "sharing/sharing_server.hpp"
#include "util/text.hpp"

namespace peloryx::sharing {
namespace {

constexpr const char* kBusy = "Server sedang sibuk. Coba lagi sebentar.";
constexpr const char* kHeadersTooLarge = "Header permintaan terlalu besar.";
constexpr const char* kBadRequest = "Permintaan tidak valid.";
constexpr const char* kUnsupportedCoding = "Transfer-Encoding tidak didukung.";

Json error_body(const char* message) {
  Json body = Json::object();
  body["error"] = message;
  return body;
}

// An error answer after which the connection ends.
Response closing_answer(unsigned status, const char* message) {
  Response response = json_response(status, error_body(message));
  response.version(11);
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

std::string closing_text(unsigned status, const char* message) {
  std::ostringstream out;
  out << closing_answer(status, message);
  return out.str();
}

// The answer to a request head that could not be read; 0 when the client
// went silent or away and nothing is answered.
unsigned head_error_status(const error_code& ec) {
  // A header or buffer overflow from the parser counts as too large. A head that ended early or is
  // still incomplete gets no answer.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == http::error::need_more) {
    return 0;
  }
  // Any other Beast HTTP parse error, recognized by sharing bad_method's category, is a malformed
  // head. Errors from other categories, such as socket errors, get no answer.
  return &ec.category() == &http::make_error_code(http::error::bad_method).category() ? 400 : 0;
}

}  // namespace

// The caller sets the version and keep-alive.
Response busy_answer() {
  return json_response(503, error_body(kBusy));
}

std::string refusal_text() {
  return closing_text(503, kBusy);
}

std::string unreadable_head_answer(const error_code& ec) {
  if (const unsigned status = head_error_status(ec); status == 431) {
    return closing_text(status, kHeadersTooLarge);
  } else if (status != 0) {
    return closing_text(status, kBadRequest);
  }
  return {};
}

// A request passes when it has at most one Transfer-Encoding field and that field trims and
// lowercases to "chunked"; with no field at all it also passes. Two "chunked" fields, or a single
// "gzip, chunked", get a 501.
std::string unsupported_coding_answer(const http::fields& fields) {
  int count = 0;
  bool chunked = true;
  for (const auto& field : fields) {
    if (field.name() != http::field::transfer_encoding) continue;
    ++count;
    const std::string_view value(field.value().data(), field.value().size());
    chunked = chunked && util::ascii_lower(util::trim_unicode_whitespace(value)) == "chunked";
  }
  if (count <= 1 && chunked) return {};
  return closing_text(501, kUnsupportedCoding);
}

}  // namespace peloryx::sharing
