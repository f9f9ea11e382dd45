#pragma once
// The one application state, built at start-up and handed to every command
// body that needs shared state.
#include <memory>

#include "core/database.hpp"

namespace peloryx::monitors {
struct HardwareState;
}
namespace peloryx::sharing {
struct SharingState;
}

namespace peloryx::core {

struct AppState {
  DbHandle db;
  std::shared_ptr<monitors::HardwareState> hardware;
  std::shared_ptr<sharing::SharingState> sharing;
  bool db_in_memory = false;
};

}  // namespace peloryx::core
