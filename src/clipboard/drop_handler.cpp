#include "clipboard/drop_handler.hpp"

#include "clipboard/clipboard_records.hpp"
#include "clipboard/shelf_store.hpp"
#include "contract/event_names.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "util/report.hpp"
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
            } catch (const CommandError&) {
              // A path the shelf refuses is left out of the list; the others go on.
            } catch (const core::DbError&) {
              // So is one whose row cannot be written.
            }
          }
        }
        core::emit_event(core::event::kPeloraDragDrop, to_json(added));
        break;
      }
    }
  } catch (...) {
    // Nothing of a drop reaches the user: a failure here only leaves events out.
    util::report_unexpected("Peristiwa seret gagal ditangani", std::current_exception());
  }
}

}  // namespace peloryx::clipboard
