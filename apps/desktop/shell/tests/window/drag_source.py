#!/usr/bin/python3
"""A small window at the screen's top-left corner that offers FILE... (or
the paths listed in the file after --list) as a file drag (text/uri-list),
for the window tests. Runs until killed."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

files = sys.argv[1:]
if files[:1] == ["--list"]:  # one path a line, for drags of many files
    with open(files[1]) as f:
        files = f.read().splitlines()
uris = [GLib.filename_to_uri(p, None) for p in files]
win = Gtk.Window(title="drag-source")
win.set_default_size(160, 160)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris(uris))
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
