#pragma once
// Lookup in the generated Unicode tables of code point ranges: sorted,
// non-overlapping rows with inclusive `first` and `last`.
#include <algorithm>
#include <iterator>

namespace peloryx::util {

template <typename Table>
bool in_code_ranges(const Table& table, char32_t cp) {
  const auto after =
      std::upper_bound(std::begin(table), std::end(table), cp,
                       [](char32_t value, const auto& range) { return value < range.first; });
  return after != std::begin(table) && cp <= std::prev(after)->last;
}

}  // namespace peloryx::util
