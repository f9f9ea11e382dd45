#pragma once
// Sound kinds and the five sound-related settings derived from a settings
// snapshot.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/settings.hpp"

namespace peloryx::reminders {

enum class SoundKind : uint8_t { Click, Water, Success, WaterReminder, Timer, AzanReminder, Azan };

inline constexpr SoundKind kAllSoundKinds[] = {SoundKind::Click,         SoundKind::Water, SoundKind::Success,
                                               SoundKind::WaterReminder, SoundKind::Timer, SoundKind::AzanReminder,
                                               SoundKind::Azan};

// "click", "water", ..., "azan": also the name of the kind's WAV file.
const char* sound_kind_name(SoundKind kind);

// What the page may send: trimmed of Unicode white space, ASCII case
// ignored, "-" accepted for the two reminder kinds.
std::optional<SoundKind> parse_sound_kind(std::string_view text);

struct AudioSettings {
  bool muted = false;
  uint8_t volume = 80;  // 0 to 100
  bool sound_effects_enabled = true;
  bool water_reminder_enabled = true;
  bool azan_sound_enabled = true;
};

AudioSettings parse_audio_settings(const core::SettingsMap& settings);

// The switch that governs a kind; the timer has none. Muting and volume are
// the caller's to combine.
bool kind_enabled(const AudioSettings& settings, SoundKind kind);

}  // namespace peloryx::reminders
