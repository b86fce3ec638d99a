#!/usr/bin/python3
"""Start-up and bridge figures of the kovalin window (release build), under
Xvfb with a private bus, the program in a network namespace of its own:

- start to the page's first "state" call: median of RUNS starts;
- resident memory of the program and its two WebKit processes, once ready;
- a call's native turn (received to answered) and an event's delivery into
  the page, from the program's debug log.

Usage: window_bench.py KOVALIN_BINARY KOVALIN_HEADLESS [RUNS]
"""
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ["TEST_KOVALIN_LOG"] = "warn,kovalin=debug"
import window_test as wt  # noqa: E402


def descendants(pid):
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    out.append(int(child))
                    out += descendants(int(child))
    except OSError:
        pass
    return out


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def big_state_event(files=2700):
    """Drops enough files onto the window for a state snapshot of about
    560 KB and reads how long that event took into the page."""
    import subprocess
    s = wt.Session()
    try:
        s.preset()
        folder = s.path("home", "many")
        os.makedirs(folder)
        paths = []
        for i in range(files):
            p = os.path.join(folder, "%05d-%s.txt" % (i, "a-rather-long-file-name-as-cameras-and-exports-make-them" * 2))
            open(p, "w").close()
            paths.append(p)
        s.start()
        wt.wait_until(lambda: "bridge: state answered" in s.log(), 60, 0.05)
        list_file = s.path("drop-list")
        with open(list_file, "w") as f:
            f.write("\n".join(paths))
        src = subprocess.Popen([os.path.join(wt.HERE, "drag_source.py"), "--list", list_file],
                               env=dict(s.env(), DISPLAY=s.display))
        s.pids.append(src)
        wt.wait_until(lambda: "drag-source" in s.x("xwininfo", "-root", "-tree").stdout)
        time.sleep(0.5)
        s.x("xdotool", "mousemove", "--sync", "80", "80", "mousedown", "1")
        for i in range(1, 21):
            s.x("xdotool", "mousemove", "--sync", str(80 + i * 44), str(80 + i * 23))
            time.sleep(0.05)
        s.x("xdotool", "mouseup", "1")

        def large():
            found = re.findall(r"bridge: event state \((\d+) bytes\) delivered in (\d+) us", s.log())
            big = [(int(b), int(t)) for b, t in found if int(b) > 500_000]
            return big[-1] if big else None
        return wt.wait_until(large, 60, 0.2)
    finally:
        s.close()


def main():
    wt.KOVALIN, wt.HEADLESS = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    starts, calls, events = [], [], []
    memory = None
    for i in range(runs):
        s = wt.Session()
        try:
            t0 = time.monotonic()
            s.start()
            ready = wt.wait_until(lambda: "bridge: state answered" in s.log(), 60, 0.01)
            if not ready:
                sys.exit("no state call:\n" + s.log())
            starts.append(time.monotonic() - t0)
            if memory is None:
                time.sleep(1)
                # /proc's command names are cut at 15 bytes.
                procs = [p for p in [s.kovalin.pid] + descendants(s.kovalin.pid) if name(p) == "kovalin" or name(p).startswith("WebKit")]
                memory = {name(p): rss_kib(p) for p in procs}
            time.sleep(0.5)
            log = s.log()
            calls += [int(v) for v in re.findall(r"bridge: \w+ answered in (\d+) us", log)]
            events += [(int(b), int(t)) for b, t in re.findall(r"bridge: event \w+ \((\d+) bytes\) delivered in (\d+) us", log)]
        finally:
            s.close()
    big = big_state_event()
    print("start to first state call: median %.0f ms (min %.0f, max %.0f, %d runs)" % (
        statistics.median(starts) * 1000, min(starts) * 1000, max(starts) * 1000, runs))
    print("resident memory once ready: " + ", ".join("%s %.1f MiB" % (k, v / 1024) for k, v in sorted(memory.items()))
          + ", total %.1f MiB" % (sum(memory.values()) / 1024))
    if calls:
        print("call, native turn: median %d us over %d calls" % (statistics.median(calls), len(calls)))
    if big:
        print("large state event into the page: %d bytes in %d us" % big)
    if events:
        print("event into the page: median %d us over %d events (largest %d bytes)" % (
            statistics.median([t for _, t in events]), len(events), max(b for b, _ in events)))


if __name__ == "__main__":
    main()
