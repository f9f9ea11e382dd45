#pragma once
// The one application state, built at start-up and handed to every command
// body that needs shared state.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/database.hpp"

namespace peloryx::core {

// One object per type, whose address names the type (the type may be
// incomplete where it is named).
template <typename Part>
inline constexpr char kStatePartKey = 0;

struct AppState {
  DbHandle db;
  bool db_in_memory = false;

  // A subsystem's own part of the state, one per type: the subsystem puts
  // it at start-up (Services::state_parts) and its command bodies read it
  // back. Answers null when there is none.
  template <typename Part>
  std::shared_ptr<Part> part() const {
    std::lock_guard lock(m_parts_mutex);
    const auto it = m_parts.find(&kStatePartKey<Part>);
    return it == m_parts.end() ? nullptr : std::static_pointer_cast<Part>(it->second);
  }
  // Puts (or, with null, takes away) the part of type `Part`.
  template <typename Part>
  void set_part(std::shared_ptr<Part> part) {
    std::lock_guard lock(m_parts_mutex);
    m_parts[&kStatePartKey<Part>] = std::move(part);
  }

 private:
  mutable std::mutex m_parts_mutex;
  std::unordered_map<const void*, std::shared_ptr<void>> m_parts;
};

}  // namespace peloryx::core
