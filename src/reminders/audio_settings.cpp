/*
 * Maps sound kinds to their names and back, and turns a settings snapshot into the AudioSettings
 * that decide whether a sound plays and how loud. parse_audio_settings reads the mute switch, the
 * volume text and three group switches. kind_enabled then picks the switch that governs one kind,
 * and the caller combines it with muting and volume.
 */
#include "reminders/audio_settings.hpp"

#include <string>

#include "util/text.hpp"

namespace peloryx::reminders {
namespace {

// An unsigned 16-bit decimal: one optional "+", then digits only.
std::optional<uint16_t> parse_u16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // The value is checked after every digit, so it never goes past 65535*10+9 and the uint32
    // cannot overflow. A lone "+" is refused above because the text is empty once the "+" is
    // removed.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

const char* sound_kind_name(SoundKind kind) {
  switch (kind) {
    case SoundKind::Click:
      return "click";
    case SoundKind::Water:
      return "water";
    case SoundKind::Success:
      return "success";
    case SoundKind::WaterReminder:
      return "water_reminder";
    case SoundKind::Timer:
      return "timer";
    case SoundKind::AzanReminder:
      return "azan_reminder";
    case SoundKind::Azan:
      return "azan";
  }
  // Reached only for a value outside the enumerators, which is then named as the click sound.
  return "click";
}

std::optional<SoundKind> parse_sound_kind(std::string_view text) {
  const std::string normal = util::ascii_lower(util::trim_unicode_whitespace(text));
  // The two hyphenated spellings are matched here. The underscore forms and every other name go
  // through the loop, which compares against sound_kind_name.
  if (normal == "water-reminder") return SoundKind::WaterReminder;
  if (normal == "azan-reminder") return SoundKind::AzanReminder;
  for (SoundKind kind : kAllSoundKinds) {
    if (normal == sound_kind_name(kind)) return kind;
  }
  return std::nullopt;
}

AudioSettings parse_audio_settings(const core::SettingsMap& settings) {
  namespace table = core::settings;
  AudioSettings out;
  out.muted = core::setting_is_on(settings, table::kAudioMuted);
  // With no stored volume, the AudioSettings default stands. Text that does not parse, such as
  // "-5" or "abc", also gives the default. A larger number is cut down to the range's maximum.
  if (const auto volume = core::setting_text(settings, table::kAudioVolume)) {
    const auto parsed = parse_u16(*volume);
    const auto highest = static_cast<uint16_t>(table::kAudioVolume.range.max);
    out.volume = static_cast<uint8_t>(parsed ? std::min(*parsed, highest)
                                             : table::kAudioVolume.default_number);
  }
  out.sound_effects_enabled = core::setting_is_on(settings, table::kSoundEffectsEnabled);
  out.water_reminder_enabled = core::setting_is_on(settings, table::kWaterReminderEnabled);
  out.azan_sound_enabled = core::setting_is_on(settings, table::kAzanSoundEnabled);
  return out;
}

bool kind_enabled(const AudioSettings& settings, SoundKind kind) {
  switch (kind) {
    case SoundKind::WaterReminder:
      return settings.water_reminder_enabled;
    case SoundKind::AzanReminder:
    case SoundKind::Azan:
      return settings.azan_sound_enabled;
    case SoundKind::Timer:
      // The timer sound has no switch of its own, so only muting and volume can silence it.
      return true;
    case SoundKind::Click:
    case SoundKind::Water:
    case SoundKind::Success:
      return settings.sound_effects_enabled;
  }
  return true;
}

}  // namespace peloryx::reminders
