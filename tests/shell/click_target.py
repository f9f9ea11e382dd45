"""A window of another program that lies below the others, for tests.

Usage: click_target.py TITLE X Y WIDTH HEIGHT OUT -- shows a WIDTH x HEIGHT
window named TITLE at X,Y, puts it below every other window once it is
shown, and appends "x y" (on the screen) to the file OUT for every press of
a button on it.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main() -> None:
    title, out = sys.argv[1], sys.argv[6]
    x, y, width, height = (int(v) for v in sys.argv[2:6])
    window = Gtk.Window(title=title)
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.move(x, y)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)

    def pressed(_widget, event):
        with open(out, "a", encoding="utf-8") as f:
            f.write(f"{int(event.x_root)} {int(event.y_root)}\n")
        return True

    def mapped(widget, _event):
        widget.get_window().lower()
        return False

    window.connect("button-press-event", pressed)
    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
