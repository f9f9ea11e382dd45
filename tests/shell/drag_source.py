"""A window that offers one file for dragging (text/uri-list), for tests.

Usage: drag_source.py TITLE X Y PATH -- shows a 160x80 window named TITLE at
X,Y whose whole area starts a copy drag of PATH.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main() -> None:
    title, x, y, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    uri = GLib.filename_to_uri(path, None)
    window = Gtk.Window(title=title)
    window.set_decorated(False)
    window.set_default_size(160, 80)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    log = open(sys.argv[5], "a", buffering=1) if len(sys.argv) > 5 else None

    def note(text: str) -> None:
        if log:
            log.write(f"{GLib.get_monotonic_time() // 1000} {text}\n")

    def data_get(_w, _ctx, data, _info, _time) -> None:
        note("data asked")
        data.set_uris([uri])

    box.connect("drag-data-get", data_get)
    box.connect("drag-begin", lambda *_: note("begin"))
    box.connect("drag-end", lambda *_: note("end"))
    box.connect("drag-failed", lambda _w, _ctx, result: note(f"failed {result.value_nick}") or False)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
