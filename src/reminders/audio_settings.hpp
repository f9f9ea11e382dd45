#pragma once
// Sound kinds and the five sound-related settings derived from a settings
// snapshot.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/settings.hpp"

namespace peloryx::reminders {

enum class SoundKind : uint8_t { Click, Water, Success, WaterReminder, Timer, AzanReminder, Azan };

inline constexpr SoundKind kAllSoundKinds[] = {
    SoundKind::Click, SoundKind::Water,        SoundKind::Success, SoundKind::WaterReminder,
    SoundKind::Timer, SoundKind::AzanReminder, SoundKind::Azan};

// "click", "water", ..., "azan": also the name of the kind's WAV file.
const char* sound_kind_name(SoundKind kind);

// What the page may send: trimmed of Unicode white space, ASCII case
// ignored, "-" accepted for the two reminder kinds.
std::optional<SoundKind> parse_sound_kind(std::string_view text);

struct AudioSettings {
  bool muted = core::settings::kAudioMuted.default_on();
  uint8_t volume = static_cast<uint8_t>(core::settings::kAudioVolume.default_number);  // 0 to 100
  bool sound_effects_enabled = core::settings::kSoundEffectsEnabled.default_on();
  bool water_reminder_enabled = core::settings::kWaterReminderEnabled.default_on();
  bool azan_sound_enabled = core::settings::kAzanSoundEnabled.default_on();
};

AudioSettings parse_audio_settings(const core::SettingsMap& settings);

// The switch that governs a kind; the timer has none. Muting and volume are
// the caller's to combine.
bool kind_enabled(const AudioSettings& settings, SoundKind kind);

}  // namespace peloryx::reminders
