#pragma once
// The message by which the shell asks its web processes to give back the
// memory they no longer use (shell/web_process/release_memory.cpp).
namespace peloryx::shell {

inline constexpr const char* kReleaseMemoryMessage = "peloryx-release-memory";

}  // namespace peloryx::shell
