#!/usr/bin/env python3
"""Times build/bench/channels for each channel under a private Xvfb: a fresh
process per run; wall time as the page reports it (request to parsed result),
peak memory (VmHWM) of the UI process and of its web process once the page
has reported. Started by bench/channels."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_path import Display, descendants, peak_kib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "bench", "channels")
CHANNELS = ["scheme", "scheme-stream", "reply", "reply-pieces", "blocks", "decoded", "websocket",
            "websocket-decoded"]


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(display, channel, rows, block_kib, non_ascii):
    with tempfile.TemporaryDirectory() as home:
        log = os.path.join(home, "out.log")
        env = dict(os.environ, DISPLAY=display, HOME=home, GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1")
        argv = [PROGRAM, channel, str(rows), str(block_kib)] + (["non-ascii"] if non_ascii else [])
        with open(log, "w") as out:
            # From the checkout's root: the page's bridge.js is read from there.
            proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=ROOT)
        try:
            line = None
            idle = None
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and proc.poll() is None and line is None:
                time.sleep(0.02)
                with open(log, errors="replace") as f:
                    text = f.read()
                if idle is None and "answer:" in text:
                    idle = rss_kib(proc.pid)  # the answer made, before the page asks
                for t in text.splitlines():
                    if "channel: " in t:
                        line = t[t.index("channel: "):]
            if line is None or "failed" in line:
                with open(log, errors="replace") as f:
                    raise RuntimeError(f"{channel}: {line or f.read()[-1500:]}")
            fields = dict(p.split("=", 1) for p in line.split() if "=" in p)
            web = max([peak_kib(p) for p in descendants(proc.pid)] or [0])
            return {"ms": int(fields["ms"]), "transfer": int(fields["transfer"]),
                    "parse": int(fields["parse"]), "bytes": int(fields["bytes"]),
                    "rows": int(fields["rows"]), "ui": peak_kib(proc.pid), "idle": idle or 0,
                    "web": web}
        finally:
            proc.terminate()
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def main():
    parser = argparse.ArgumentParser(description="The window's channels for a big answer.")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--block-kib", type=int, default=1024,
                        help="the size of a block of the decoded channels (default 1024)")
    parser.add_argument("--non-ascii", action="store_true",
                        help='"clienté €" instead of "customer" in the name column')
    parser.add_argument("channels", nargs="*", default=CHANNELS)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ostrel-channels-")
    display = Display(work)
    if not display.name:
        sys.exit("no Xvfb")
    try:
        results = {}
        for channel in args.channels:
            print(f"{channel} ...", flush=True)
            results[channel] = [run(display.name, channel, args.rows, args.block_kib, args.non_ascii)
                                for _ in range(args.repeat)]
    finally:
        display.close()
    first = max((r for runs in results.values() for r in runs), key=lambda r: r["bytes"])
    print()
    print(f"one answer of {first['bytes'] / 1048576:.1f} MiB ({first['rows']:,} rows"
          f"{', non-ASCII names' if args.non_ascii else ''}), UI process to the parsed result in "
          f"the page; decoded channels in blocks of {args.block_kib} KiB")
    print(f"{'channel':<19}{'total s':>9}{'transfer s':>12}{'parse s':>9}{'UI peak MiB':>13}"
          f"{'UI idle MiB':>13}{'web peak MiB':>14}  runs (s)")
    for channel, runs in results.items():
        runs_by_ms = sorted(runs, key=lambda r: r["ms"])
        med = runs_by_ms[len(runs) // 2]
        ui = max(r["ui"] for r in runs)
        idle = min(r["idle"] for r in runs)
        web = max(r["web"] for r in runs)
        print(f"{channel:<19}{med['ms'] / 1000:9.2f}{med['transfer'] / 1000:12.2f}"
              f"{med['parse'] / 1000:9.2f}{ui / 1024:13.1f}{idle / 1024:13.1f}{web / 1024:14.1f}  "
              + " ".join(f"{r['ms'] / 1000:.2f}" for r in runs))
    print("total = median run, from the page's request to JSON.parse done (the decoded channels "
          "parse as they go: all of it counts as transfer); UI idle = the UI process with the "
          "answer made, before the page asks (the answer itself is in it)")


if __name__ == "__main__":
    main()
