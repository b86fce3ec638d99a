#!/usr/bin/python3
"""screenshot.py FILE X Y W H: saves that area of the screen on $DISPLAY as PNG."""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

x, y, w, h = (int(v) for v in sys.argv[2:6])
shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
shot.savev(sys.argv[1], "png", [], [])
