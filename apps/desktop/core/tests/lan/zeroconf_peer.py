#!/usr/bin/python3
# An independent mDNS/DNS-SD peer for the LAN tests (python3-zeroconf),
# driven by JSON lines on stdin; it reports on stdout, one JSON line each:
#   {"op": "browse", "type": T}       -> {"event": "added"|"removed", ...}
#   {"op": "publish", "name": N, "type": T, "port": P, "server": S,
#    "addresses": [...], "txt": {k: v}}  -> {"event": "published", "name": N}
#   {"op": "unpublish"}               -> {"event": "unpublished"}
# It runs only inside the test's own network namespace.
import json
import socket
import sys

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def text(b):
    return b.decode("utf-8", "replace") if isinstance(b, bytes) else ("" if b is None else str(b))


zc = Zeroconf(ip_version=IPVersion.V4Only)
browsers = []
published = []


def on_change(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Removed:
        say({"event": "removed", "name": name})
        return
    info = zeroconf.get_service_info(service_type, name, timeout=3000)
    if info is None:
        return
    say({
        "event": "added",
        "name": name,
        "server": info.server,
        "port": info.port,
        "addresses": info.parsed_addresses(IPVersion.V4Only),
        "txt": {text(k): text(v) for k, v in info.properties.items()},
    })


for line in sys.stdin:
    cmd = json.loads(line)
    op = cmd["op"]
    if op == "browse":
        browsers.append(ServiceBrowser(zc, cmd["type"], handlers=[on_change]))
        say({"event": "browsing"})
    elif op == "publish":
        props = {k.encode(): v.encode("utf-8", "surrogateescape") for k, v in cmd.get("txt", {}).items()}
        info = ServiceInfo(cmd["type"], cmd["name"], port=cmd["port"], properties=props, server=cmd["server"],
                           addresses=[socket.inet_aton(a) for a in cmd.get("addresses", [])])
        zc.register_service(info, allow_name_change=False)
        published.append(info)
        say({"event": "published", "name": cmd["name"]})
    elif op == "unpublish":
        for info in published:
            zc.unregister_service(info)
        published.clear()
        say({"event": "unpublished"})

for b in browsers:
    b.cancel()
zc.close()
