#pragma once
#include <stdexcept>
#include <string>

namespace peloryx {

// The one error type command bodies throw. Its message is what the page
// shows or logs, so it is user-visible text (Indonesian, or the underlying
// library's own message behind an Indonesian prefix).
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace peloryx
