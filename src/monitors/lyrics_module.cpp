// Binds the synced-lyrics command.
#include <chrono>

#include "contract/command_args.hpp"
#include "core/services.hpp"
#include "monitors/lyrics.hpp"
#include "monitors/module.hpp"

namespace peloryx::monitors {

// Binds get_lyrics to the process-wide lookup. It also sets the fallback for a call that no worker
// takes within twice the 5 s request timeout: an empty JSON array, which is also what a failed
// lookup returns.
core::Unserved lyrics_unserved() {
  return {std::chrono::milliseconds(2 * kLyricsTimeoutMs),
          [](const std::string&) { return Json::array(); }};
}

void install_lyrics(core::Registry& registry) {
  registry.commands.bind(
      "get_lyrics",
      [](const core::CommandCall& call) -> Json {
        using namespace core::arg::get_lyrics;
        const std::string title = call.args.get(kTitle);
        const std::string artist = call.args.get(kArtist).value_or("");
        // A missing artist or duration becomes "" or 0 and is passed on to find as is.
        const uint64_t duration = call.args.get(kDuration).value_or(0);
        return lyrics_to_json(get_lyrics_lookup().find(title, artist, duration));
      },
      lyrics_unserved());
}

}  // namespace peloryx::monitors
