/*
 * Puts UTF-8 text into Normalization Form C in three passes over a vector of code points: full
 * decomposition, sorting each run of marks by combining class, then joining characters to the last
 * starter where a composite exists. Table lookups use binary search, so each table must stay
 * sorted by code point; the composite pairs are built once from the decomposition table and sorted
 * by pair key.
 */
#include "util/unicode_nfc.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "util/normalization_table.hpp"
#include "util/code_ranges.hpp"
#include "util/text.hpp"

namespace peloryx::util {
namespace {

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t kSyllableBase = 0xAC00;
constexpr char32_t kLeadBase = 0x1100;
constexpr char32_t kVowelBase = 0x1161;
constexpr char32_t kTrailBase = 0x11A7;
constexpr char32_t kLeadCount = 19;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;
// 19 × 21 × 28 = 11172 syllables, from U+AC00 up to, but not including, U+AC00 + 11172.
constexpr char32_t kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

// A code point absent from the table answers 0, which makes it a starter.
unsigned combining_class(char32_t cp) {
  const auto& table = unicode::kCombiningClasses;
  const auto* it = std::lower_bound(
      std::begin(table), std::end(table), cp,
      [](const unicode::CombiningClass& row, char32_t value) { return row.code_point < value; });
  return it != std::end(table) && it->code_point == cp ? it->value : 0;
}

const unicode::Decomposition* decomposition(char32_t cp) {
  const auto& table = unicode::kCanonicalDecompositions;
  const auto* it = std::lower_bound(
      std::begin(table), std::end(table), cp,
      [](const unicode::Decomposition& row, char32_t value) { return row.code_point < value; });
  return it != std::end(table) && it->code_point == cp ? it : nullptr;
}

bool excluded(char32_t cp) {
  return in_code_ranges(unicode::kCompositionExclusions, cp);
}

// Recurses on both halves, so no code point with a decomposition is left in the output. A syllable
// splits by arithmetic: U+AC01 has index 1, giving 0x1100 and 0x1161, and since 1 % 28 is 1, the
// trail 0x11A8; U+AC00 has no trail.
void decompose(char32_t cp, std::vector<char32_t>& out) {
  if (cp >= kSyllableBase && cp < kSyllableBase + kSyllableCount) {
    const char32_t index = cp - kSyllableBase;
    out.push_back(kLeadBase + index / (kVowelCount * kTrailCount));
    out.push_back(kVowelBase + (index % (kVowelCount * kTrailCount)) / kTrailCount);
    if (index % kTrailCount != 0) out.push_back(kTrailBase + index % kTrailCount);
    return;
  }
  const unicode::Decomposition* row = decomposition(cp);
  if (!row) {
    out.push_back(cp);
    return;
  }
  decompose(row->first, out);
  if (row->second != 0) decompose(row->second, out);
}

// The first code point sits in the high 32 bits, so sorting by key orders by the first code point,
// then by the second.
uint64_t pair_key(char32_t first, char32_t second) {
  return (static_cast<uint64_t>(first) << 32) | second;
}

struct Composite {
  uint64_t key;
  char32_t code_point;
};

// The pairs that compose, by pair: the two-code-point decompositions of
// code points not excluded from composition. Never freed: the phone
// server's workers may still clean a name while the program exits.
const std::vector<Composite>& composites() {
  static const std::vector<Composite>& table = *new std::vector<Composite>([] {
    std::vector<Composite> rows;
    for (const unicode::Decomposition& row : unicode::kCanonicalDecompositions) {
      // Single-code-point decompositions never compose back.
      if (row.second != 0 && !excluded(row.code_point)) {
        rows.push_back({pair_key(row.first, row.second), row.code_point});
      }
    }
    std::sort(rows.begin(), rows.end(),
              [](const Composite& a, const Composite& b) { return a.key < b.key; });
    return rows;
  }());
  return table;
}

std::optional<char32_t> compose(char32_t first, char32_t second) {
  if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
      second < kVowelBase + kVowelCount) {
    // A lead and a vowel give an LV syllable: 0x1100 with 0x1161 is 0xAC00.
    return kSyllableBase +
           ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
  }
  // Only an LV syllable (index divisible by 28, so no trail yet) takes a trail; kTrailBase itself
  // is no trail, so 0xAC00 with 0x11A8 gives 0xAC01.
  if (first >= kSyllableBase && first < kSyllableBase + kSyllableCount &&
      (first - kSyllableBase) % kTrailCount == 0 && second > kTrailBase &&
      second < kTrailBase + kTrailCount) {
    return first + (second - kTrailBase);
  }
  const auto& table = composites();
  const uint64_t key = pair_key(first, second);
  const auto it =
      std::lower_bound(table.begin(), table.end(), key,
                       [](const Composite& row, uint64_t value) { return row.key < value; });
  if (it == table.end() || it->key != key) return std::nullopt;
  return it->code_point;
}

}  // namespace

std::string to_nfc(std::string_view text) {
  std::vector<char32_t> decomposed;
  decomposed.reserve(text.size());
  for_each_code_point(text, [&](char32_t cp, std::string_view) { decompose(cp, decomposed); });

  // Marks in canonical order: each run of non-starters sorted by class,
  // keeping the order of equal classes.
  for (std::size_t i = 1; i < decomposed.size(); ++i) {
    const unsigned cls = combining_class(decomposed[i]);
    if (cls == 0) continue;
    // Moves the mark left past each mark of a higher class; stopping at an equal class keeps equal
    // marks in order. Classes 0, 230, 220 become 0, 220, 230.
    for (std::size_t j = i; j > 0; --j) {
      const unsigned before = combining_class(decomposed[j - 1]);
      if (before == 0 || before <= cls) break;
      std::swap(decomposed[j - 1], decomposed[j]);
    }
  }

  // Each character joins the last starter unless a character between them
  // blocks it (a starter, or a mark of the same or a higher class).
  std::vector<char32_t> composed;
  composed.reserve(decomposed.size());
  // Unset until the first starter, so marks at the very start are never joined.
  std::optional<std::size_t> starter;
  unsigned last_class = 0;
  for (const char32_t cp : decomposed) {
    const unsigned cls = combining_class(cp);
    if (starter) {
      const bool adjacent = composed.size() == *starter + 1;
      // A mark reaches a non-adjacent starter only past a mark of a lower, non-zero class; a
      // starter (class 0) joins only when adjacent.
      if (adjacent || (last_class != 0 && last_class < cls)) {
        if (const auto joined = compose(composed[*starter], cp)) {
          // last_class is left as it was, because the joined character no longer stands between
          // the starter and later ones.
          composed[*starter] = *joined;
          continue;
        }
      }
    }
    if (cls == 0) starter = composed.size();
    last_class = cls;
    composed.push_back(cp);
  }

  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : composed) append_utf8(out, cp);
  return out;
}

}  // namespace peloryx::util
