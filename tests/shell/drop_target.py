"""A window that accepts dropped files (text/uri-list), for tests.

Usage: drop_target.py TITLE X Y OUT -- shows a 200x120 window named TITLE at
X,Y; every drop appends its URIs to the file OUT, one line per drop, and a
drag passing over it creates OUT.over.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main() -> None:
    title, x, y, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    window = Gtk.Window(title=title)
    window.set_decorated(False)
    window.set_default_size(200, 120)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drop here"))
    box.drag_dest_set(Gtk.DestDefaults.ALL, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)

    def received(_widget, _context, _x, _y, data, _info, _time):
        with open(out, "a", encoding="utf-8") as f:
            f.write(" ".join(data.get_uris()) + "\n")

    def motion(_widget, _context, _x, _y, _time):
        open(out + ".over", "a", encoding="utf-8").close()
        return False

    box.connect("drag-data-received", received)
    box.connect("drag-motion", motion)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
