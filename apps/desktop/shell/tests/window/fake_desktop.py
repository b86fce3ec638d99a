#!/usr/bin/python3
"""Fake desktop services on a private session bus, for the window tests.

--watcher              a StatusNotifier watcher (and host) that accepts items
--notifications MODE   a notification server: "plain" (body), "markup"
                       (body and body-markup) or "refuse" (every Notify fails)

Each call it takes is appended to LOG as one JSON line. Runs until killed.
"""
import argparse
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""

NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
</interface></node>"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--watcher", action="store_true")
    p.add_argument("--notifications", choices=["plain", "markup", "refuse"])
    a = p.parse_args()
    log = open(a.log, "a", buffering=1)

    def record(**kw):
        log.write(json.dumps(kw) + "\n")

    bus = Gio.DBusConnection.new_for_address_sync(
        a.address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    items = []

    def watcher_call(conn, sender, path, iface, method, params, inv):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            record(call="RegisterStatusNotifierItem", service=service, sender=sender)
        inv.return_value(None)

    def watcher_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    serial = [0]

    def notify_call(conn, sender, path, iface, method, params, inv):
        if method == "GetCapabilities":
            caps = ["body", "body-markup"] if a.notifications == "markup" else ["body"]
            inv.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "GetServerInformation":
            inv.return_value(GLib.Variant("(ssss)", ("fake", "kovalin-tests", "1", "1.2")))
        elif method == "Notify":
            app, _, icon, summary, body = params.unpack()[:5]
            record(call="Notify", app=app, icon=icon, summary=summary, body=body)
            if a.notifications == "refuse":
                inv.return_dbus_error("org.freedesktop.Notifications.Error.Refused", "notifications are off")
            else:
                serial[0] += 1
                inv.return_value(GLib.Variant("(u)", (serial[0],)))
        else:
            inv.return_value(None)

    def own(name):
        r = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), 0, -1, None)
        if r.unpack()[0] != 1:
            sys.exit("cannot own " + name)

    if a.watcher:
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        bus.register_object("/StatusNotifierWatcher", node.interfaces[0], watcher_call, watcher_get, None)
        own("org.kde.StatusNotifierWatcher")
    if a.notifications:
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML)
        bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], notify_call, None, None)
        own("org.freedesktop.Notifications")
    record(ready=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
