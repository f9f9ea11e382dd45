#include "clipboard/drop_handler.hpp"

#include "clipboard/clipboard_records.hpp"
#include "clipboard/shelf_store.hpp"
#include "contract/event_names.hpp"
#include "core/events.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {

void handle_drag_drop_event(core::AppState& app, const core::WindowEvent& event) {
  using Kind = core::WindowEvent::Kind;
  try {
    switch (event.kind) {
      case Kind::Focused:
        flag_clipboard_changed();
        break;
      case Kind::DragEnter:
        core::emit_event(core::event::kPeloraDragEnter, nullptr);
        break;
      case Kind::DragLeave:
        core::emit_event(core::event::kPeloraDragLeave, nullptr);
        break;
      case Kind::DragOver:
        break;
      case Kind::DragDrop: {
        std::vector<ShelfItem> added;
        if (app.db) {
          auto conn = app.db->lock();
          for (const auto& path : event.paths) {
            try {
              added.push_back(add_path_to_shelf(*conn, util::lossy_utf8(path)));
            } catch (...) {
              // A path the shelf refuses is left out of the list; the others go on.
            }
          }
        }
        core::emit_event(core::event::kPeloraDragDrop, to_json(added));
        break;
      }
    }
  } catch (...) {
    // Nothing of a drop reaches the user: a failure here only leaves events out.
  }
}

}  // namespace peloryx::clipboard
