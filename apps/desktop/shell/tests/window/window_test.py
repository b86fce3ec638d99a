#!/usr/bin/python3
"""The kovalin window as a person meets it, under Xvfb.

Each test gets its own X server, a private session bus (dbus-daemon with a
config of its own, no service files) and, where it needs them, fake desktop
services (fake_desktop.py). kovalin runs with its own HOME, XDG folders and
data folder, in a loopback-only network namespace made for it; it reaches
the X server and the bus through their socket files. Every process started
here is stopped by its pid.

Environment: KOVALIN_BINARY (the window program), KOVALIN_HEADLESS (used to
preset settings, in a namespace of its own too).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
KOVALIN = os.environ.get("KOVALIN_BINARY", "")
HEADLESS = os.environ.get("KOVALIN_HEADLESS", "")
# Set through the headless host before each start, so the page can be
# recognised by it.
DEVICE = "Meja Uji"

TOOLS = ["Xvfb", "dbus-daemon", "xwininfo", "xdotool", "xclip", "trayer", "unshare", "ip"]

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={path}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


def wait_until(what, timeout=20.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() > end:
            return value
        time.sleep(step)


def namespaces_work():
    try:
        return subprocess.run(["unshare", "--net", "true"], capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class Session:
    """An X server, a bus, fakes and the folders of one user."""

    def __init__(self, watcher=False, notifications=None):
        self.root = tempfile.mkdtemp(prefix="kovalin-window-")
        self.pids = []
        self.home = self.path("home")
        for d in ("home", "config", "data-home", "cache", "data", "run"):
            os.makedirs(self.path(d), mode=0o700)
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten",
                                      "tcp"], pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pids.append(self.xvfb)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        bus_path = self.path("bus")
        with open(self.path("bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(path=bus_path))
        self.dbus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + self.path("bus.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pids.append(self.dbus)
        self.bus_address = "unix:path=" + bus_path
        wait_until(lambda: os.path.exists(bus_path), 10)
        self.fake_log = self.path("fake.log")
        if watcher or notifications:
            args = [os.path.join(HERE, "fake_desktop.py"), "--address", self.bus_address, "--log", self.fake_log]
            if watcher:
                args.append("--watcher")
            if notifications:
                args += ["--notifications", notifications]
            self.pids.append(subprocess.Popen(args))
            wait_until(lambda: any(e.get("ready") for e in self.fake_calls()), 10)
        self.kovalin = None
        self.fake_file_manager()

    def fake_file_manager(self):
        """The user's default handler for folders: records what it is given."""
        apps = self.path("data-home", "applications")
        os.makedirs(apps)
        script = self.path("file-manager")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> %s\n' % self.path("opened"))
        os.chmod(script, 0o755)
        with open(os.path.join(apps, "fake-files.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Files\nExec=%s %%u\nMimeType=inode/directory;\n" % script)
        with open(self.path("config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=fake-files.desktop\n")

    def opened(self):
        try:
            with open(self.path("opened")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self):
        e = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "KOVALIN_", "DBUS_", "WAYLAND"))}
        e.update(HOME=self.home, XDG_CONFIG_HOME=self.path("config"), XDG_DATA_HOME=self.path("data-home"),
                 XDG_CACHE_HOME=self.path("cache"), XDG_RUNTIME_DIR=self.path("run"),
                 KOVALIN_DATA_DIR=self.path("data"), KOVALIN_LOG=os.environ.get("TEST_KOVALIN_LOG", "info,kovalin=debug"), DISPLAY=self.display,
                 DBUS_SESSION_BUS_ADDRESS=self.bus_address, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                 ASAN_OPTIONS="detect_leaks=0")
        return e

    @staticmethod
    def in_namespace(argv):
        return ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + argv

    def preset(self, **settings):
        """Stores settings through the headless host before the window runs."""
        settings.setdefault("deviceName", DEVICE)
        line = json.dumps({"cmd": "settings", "args": {"patch": settings}}) + "\n"
        r = subprocess.run(self.in_namespace([HEADLESS]), input=line.encode(), env=self.env(), capture_output=True,
                           timeout=60)
        assert r.returncode == 0, r.stderr.decode()
        assert b'{"ok":null}' in r.stdout, r.stdout.decode()

    def start(self):
        self.log_file = open(self.path("kovalin.log"), "ab")
        self.kovalin = subprocess.Popen(self.in_namespace([KOVALIN]), env=self.env(), stdout=self.log_file,
                                        stderr=subprocess.STDOUT)
        self.pids.append(self.kovalin)
        return self.kovalin

    def second_start(self):
        return subprocess.run(self.in_namespace([KOVALIN]), env=self.env(), capture_output=True, timeout=60)

    def delivered(self, event):
        """How many `event`s the page's listener has taken so far."""
        return self.log().count("bridge: event %s (" % event)

    def answered(self, action):
        return self.log().count("bridge: %s answered" % action)

    def log(self):
        with open(self.path("kovalin.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def fake_calls(self):
        if not os.path.exists(self.fake_log):
            return []
        with open(self.fake_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def x(self, *argv):
        return subprocess.run(list(argv), env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True, timeout=20)

    def window(self):
        """(id, width, height, x, y) of the KOVALIN top-level window, or None."""
        out = self.x("xwininfo", "-root", "-tree").stdout
        for line in out.splitlines():
            if '"KOVALIN": ("id.kovalin.app"' not in line:
                continue
            parts = line.split()
            geometry = [p for p in parts if "x" in p and "+" in p and p[0].isdigit()][0]
            size, x, y = geometry.split("+")[:3]
            w, h = (int(v) for v in size.split("x"))
            if w >= 100:
                return parts[0], w, h, int(x), int(y)
        return None

    def mapped(self):
        win = self.window()
        if not win:
            return False
        return "IsViewable" in self.x("xwininfo", "-id", win[0]).stdout

    def page_text(self):
        """Selects the page's text and copies it, as a person would."""
        win = self.window()
        if not win:
            return ""
        self.x("xdotool", "windowfocus", "--sync", win[0])
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        return self.x("xclip", "-o", "-selection", "clipboard").stdout

    def screenshot(self):
        """The window's area of the screen as a pixbuf, also kept as
        window.png in the session folder."""
        from gi.repository import GdkPixbuf
        _, w, h, x, y = self.window()
        self.x(os.path.join(HERE, "screenshot.py"), self.path("window.png"), str(x), str(y), str(w), str(h))
        return GdkPixbuf.Pixbuf.new_from_file(self.path("window.png"))

    def send_delete(self):
        from Xlib import X, display, protocol
        d = display.Display(self.display)
        w = d.create_resource_object("window", int(self.window()[0], 16))
        ev = protocol.event.ClientMessage(window=w, client_type=d.intern_atom("WM_PROTOCOLS"),
                                          data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        d.sync()  # a round trip: the server has taken the event
        d.close()

    def bus(self):
        return Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def close(self):
        for p in reversed(self.pids):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.kovalin:
            self.log_file.close()
        shutil.rmtree(self.root, ignore_errors=True)


@unittest.skipUnless(KOVALIN and all(shutil.which(t) for t in TOOLS), "needs the kovalin binary and " + ", ".join(TOOLS))
class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not namespaces_work():
            raise unittest.SkipTest("cannot create network namespaces here (needs root)")

    def session(self, **kw):
        s = Session(**kw)
        self.addCleanup(s.close)
        return s

    def wait_page(self, s, needle, timeout=30):
        text = wait_until(lambda: (lambda t: t if needle in t else "")(s.page_text()), timeout, 0.5)
        self.assertIn(needle, text, "page text: %r\nlog:\n%s" % (s.page_text(), s.log()))
        return text

    def assertExits(self, s, status=0):
        try:
            code = s.kovalin.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("still running (window mapped: %s)\nlog:\n%s" % (s.mapped(), s.log()))
        self.assertEqual(code, status, s.log())

    def test_window_opens_centred_with_the_page_and_hands_over(self):
        s = self.session()
        s.preset()
        s.start()
        self.assertTrue(wait_until(s.mapped), s.log())
        _, w, h, x, y = s.window()
        self.assertEqual((w, h, x, y), (1200, 800, (1920 - 1200) // 2, (1080 - 800) // 2))
        # The page got its first snapshot through the bridge.
        self.wait_page(s, DEVICE)
        # What the screen shows there is a drawn page: light, and more than
        # one flat colour (the first frame may still be on its way).
        def drawn():
            shot = s.screenshot()
            w, h, stride, channels, rgb = (shot.get_width(), shot.get_height(), shot.get_rowstride(),
                                           shot.get_n_channels(), shot.get_pixels())
            pixels = [tuple(rgb[r * stride + c * channels:r * stride + c * channels + 3])
                      for r in range(0, h, 5) for c in range(0, w, 5)]
            light = sum(sum(p) for p in pixels) / (3 * len(pixels)) > 128
            return light and len(set(pixels)) > 2
        self.assertTrue(wait_until(drawn, 15, 0.5), "see " + s.path("window.png"))
        self.assertIn("tray: ", s.log())  # no watcher, no XEmbed tray

        # The minimum size holds.
        s.x("xdotool", "windowsize", s.window()[0], "100", "100")
        time.sleep(1)
        _, w, h, _, _ = s.window()
        self.assertGreaterEqual((w, h), (380, 560))

        # A second start hands over and ends at once with status 0.
        second = s.second_start()
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertIsNone(s.kovalin.poll())

        # Without a tray, closing the window ends the program.
        s.send_delete()
        self.assertExits(s)

    def test_tray_item_drives_the_window_and_the_settings(self):
        s = self.session(watcher=True)
        s.preset(closeToTray=True, startMinimized=True, autoReceive=False, startOnBoot=True)
        s.start()
        registered = wait_until(lambda: [c for c in s.fake_calls() if c.get("call") == "RegisterStatusNotifierItem"])
        self.assertTrue(registered, s.log())
        service = registered[0]["service"]
        bus = s.bus()

        def prop(name):
            r = bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None, 0, 5000, None)
            return r.unpack()[0]

        self.assertEqual(prop("ToolTip")[2], "KOVALIN")
        self.assertTrue(prop("IconPixmap"))
        # startMinimized with a tray: the window is never mapped.
        time.sleep(2)
        self.assertFalse(s.mapped())

        bus.call_sync(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                      GLib.Variant("(ii)", (0, 0)), None, 0, 5000, None)
        self.assertTrue(wait_until(s.mapped), s.log())
        self.wait_page(s, DEVICE)

        def menu():
            r = bus.call_sync(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None)
            return {c[1].get("label", "-"): c for c in r.unpack()[1][2]}

        items = menu()
        self.assertEqual(list(items), ["Buka KOVALIN", "Buka folder penerimaan", "Terima otomatis", "-", "Keluar"])

        def click(label):
            bus.call_sync(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (items[label][0], "clicked", GLib.Variant("s", ""), 0)), None, 0,
                          5000, None)

        def ticked():
            return menu()["Terima otomatis"][1].get("toggle-state") == 1

        self.assertFalse(ticked())
        states = s.delivered("state")
        click("Terima otomatis")
        self.assertTrue(wait_until(ticked))
        # The change reached the page as a "state" event its listener took.
        self.assertTrue(wait_until(lambda: s.delivered("state") > states), s.log())
        click("Terima otomatis")
        self.assertTrue(wait_until(lambda: not ticked()))

        # "folder" creates the receive folder and hands it to the file manager.
        receive = os.path.join(s.home, "ORBEL Flux Received")
        self.assertFalse(os.path.exists(receive))
        click("Buka folder penerimaan")
        self.assertTrue(wait_until(s.opened), s.log())
        self.assertEqual(s.opened(), [receive])
        self.assertTrue(os.path.isdir(receive))

        # The first change brought start on boot in line: an entry that
        # starts this very binary, without arguments.
        entry = GLib.KeyFile()
        entry.load_from_file(s.path("config", "autostart", "kovalin.desktop"), GLib.KeyFileFlags.NONE)
        exec_line = entry.get_string("Desktop Entry", "Exec").replace("%%", "%")
        self.assertEqual(GLib.shell_parse_argv(exec_line)[1], [os.path.realpath(KOVALIN)])

        # Close with a tray and closeToTray: hidden, still running; a second
        # start shows the one window again.
        s.send_delete()
        self.assertTrue(wait_until(lambda: not s.mapped()))
        self.assertIsNone(s.kovalin.poll())
        self.assertEqual(s.second_start().returncode, 0)
        self.assertTrue(wait_until(s.mapped))

        click("Keluar")
        self.assertExits(s)

    def test_dropped_file_reaches_the_page_without_navigating(self):
        s = self.session()
        s.preset()
        dropped = s.path("home", "photo 1.jpg")
        with open(dropped, "wb") as f:
            f.write(b"\xff\xd8 not really a photo")
        s.start()
        self.assertTrue(wait_until(s.mapped), s.log())
        self.wait_page(s, DEVICE)
        source = subprocess.Popen([os.path.join(HERE, "drag_source.py"), dropped], env=dict(s.env(), DISPLAY=s.display))
        s.pids.append(source)
        self.assertTrue(wait_until(lambda: "drag-source" in s.x("xwininfo", "-root", "-tree").stdout))
        time.sleep(0.5)
        # Press on the source, move onto the page in steps, release there.
        s.x("xdotool", "mousemove", "--sync", "80", "80", "mousedown", "1")
        for i in range(1, 21):
            s.x("xdotool", "mousemove", "--sync", str(80 + i * 44), str(80 + i * 23))
            time.sleep(0.05)
        s.x("xdotool", "mouseup", "1")
        # The page took the drop and staged it through the bridge.
        self.assertTrue(wait_until(lambda: s.answered("stage")), s.log())
        self.assertGreaterEqual(s.delivered("drag"), 2)  # "enter" (and "over"s), then "drop"
        self.assertIn(DEVICE, s.page_text())  # still our page: nothing navigated

    def test_xembed_tray_when_no_watcher_runs(self):
        s = self.session()
        s.preset(startMinimized=True)
        tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                 "--height", "32"], env=dict(s.env(), DISPLAY=s.display),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.pids.append(tray)
        self.assertTrue(wait_until(lambda: '"panel": ("panel" "trayer")' in s.x("xwininfo", "-root", "-tree").stdout))
        s.start()

        def icon():
            for line in s.x("xwininfo", "-root", "-tree").stdout.splitlines():
                if '"KOVALIN": ("id.kovalin.app"' in line:
                    parts = line.split()
                    w, h = (int(v) for v in parts[-2].split("+")[0].split("x"))
                    x, y = (int(v) for v in parts[-1].split("+")[1:3])
                    if 16 <= w < 100:  # not the window itself, nor its 10×10 leader
                        return x + w // 2, y + h // 2
            return None

        where = wait_until(icon)
        self.assertTrue(where, s.log())
        self.assertNotIn("tray: ", s.log())
        time.sleep(1)
        self.assertFalse(s.mapped())  # startMinimized with a tray
        # The tray may still be embedding the icon when it first shows in the
        # tree; a click that lands before that is not seen, so click again.
        for _ in range(5):
            s.x("xdotool", "mousemove", "--sync", str(where[0]), str(where[1]), "click", "1")
            if wait_until(s.mapped, 4):
                break
        self.assertTrue(s.mapped(), s.log())

    def test_start_minimized_without_a_tray_shows_the_window(self):
        s = self.session()
        s.preset(startMinimized=True, closeToTray=True)
        s.start()
        self.assertTrue(wait_until(s.mapped), s.log())
        self.assertIn("tray: ", s.log())
        # No tray: closing ends the program although closeToTray is on.
        self.wait_page(s, DEVICE)
        s.send_delete()
        self.assertExits(s)


if __name__ == "__main__":
    unittest.main(verbosity=2)
