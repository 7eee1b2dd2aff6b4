"""A small window that a file can be dragged from, as from a file manager.

Usage (Debian's /usr/bin/python3, which has python3-gi):
    drag_source.py TITLE X Y WIDTH HEIGHT FILE...

Shows a window titled TITLE at X, Y whose label offers FILE... as one
text/uri-list drag, in the given order. It is dark blue, so that it cannot be
mistaken for a window it is moved over. Prints "mapped" once the window is on
screen, then "drag-end" or "drag-failed" for every drag that ends. Runs until
it is ended.
"""

import sys
import urllib.parse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

STYLE = b"window { background-color: #1c3f6e; } label { color: #ffffff; }"


def say(line):
    print(line, flush=True)


def main():
    title = sys.argv[1]
    x, y, width, height = (int(value) for value in sys.argv[2:6])
    uris = ["file://" + urllib.parse.quote(path) for path in sys.argv[6:]]

    style = Gtk.CssProvider()
    style.load_from_data(STYLE)
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window = Gtk.Window(title=title)
    window.set_default_size(width, height)
    window.move(x, y)
    source = Gtk.EventBox()
    source.add(Gtk.Label(label="firmware"))
    window.add(source)

    source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                           [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
    source.connect("drag-data-get", lambda _w, _ctx, data, _info, _time: data.set_uris(uris))
    source.connect("drag-end", lambda *_: say("drag-end"))
    source.connect("drag-failed", lambda _w, _ctx, result: say(f"drag-failed {result.value_nick}") or False)
    window.connect("map-event", lambda *_: say("mapped"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
