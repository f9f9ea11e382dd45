// Binds the synced-lyrics command.
#include "core/services.hpp"
#include "monitors/lyrics.hpp"
#include "monitors/module.hpp"

namespace peloryx::monitors {

void install_lyrics(core::Registry& registry) {
  registry.commands.bind("get_lyrics", [](const core::CommandCall& call) -> Json {
    const std::string title = call.args.string("title");
    const std::string artist = call.args.opt_string("artist").value_or("");
    const uint64_t duration = call.args.opt_u64("duration").value_or(0);
    return lyrics_to_json(get_lyrics_lookup().find(title, artist, duration));
  });
}

}  // namespace peloryx::monitors
