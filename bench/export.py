#!/usr/bin/env python3
"""How fast big exports are saved, and at what memory.

Two parts, started by bench/export:

- The SQL dump of a MariaDB table of 1,000,000 rows x 10 columns through the
  bound operation ExportDatabase of ostrel-serve (the save dialog answered
  through OSTREL_SERVE_DIALOG_ANSWER), against `mariadb-dump` of the same
  table. The saved file is loaded into a new database with the `mariadb`
  client and must give the same CHECKSUM TABLE. Peak memory of ostrel-serve
  is its VmHWM right after the call (a fresh process per run); of
  mariadb-dump, its maximum RSS (/usr/bin/time).
- The CSV and JSON export of a 1,000,000-row x 10-column result from the
  query tab in headless Chromium (bench/export_page.mjs), timed from the
  menu click until the file is written; the files are checked for 1,000,001
  lines and 1,000,000 objects.

It starts its own servers (scripts/test-servers in a temporary folder, on free
ports) and its own ostrel-serve processes with throwaway homes.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The result-path benchmark's table (its MariaDB and SQLite fillings), its
# client timing and its ostrel-serve.
from result_path import MY_FILL, ROWS, Serve, fill_sqlite, free_port, peak_kib, run_client  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
SERVE = os.path.join(BUILD, "src", "shell", "ostrel-serve")
PEAK_LIMIT_MIB = 150

def median(runs):
    walls = sorted(r["wall"] for r in runs)
    out = dict(max(runs, key=lambda r: r["peak"]))
    out["wall"] = walls[len(walls) // 2]
    out["walls"] = [r["wall"] for r in runs]
    return out


def main():
    import argparse
    parser = argparse.ArgumentParser(description="Big exports against mariadb-dump.")
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs of each timed leg; the median wall time is shown (default 3)")
    n = max(1, parser.parse_args().repeat)
    if not os.access(SERVE, os.X_OK):
        sys.exit(f"{SERVE} is missing: run scripts/build release first")
    work = tempfile.mkdtemp(prefix="ostrel-bench-export-")
    os.chmod(work, 0o755)
    servers = os.path.join(work, "servers")
    env = dict(os.environ, OSTREL_PORT_POSTGRES=str(free_port()),
               OSTREL_PORT_MYSQL=str(free_port()), OSTREL_PORT_SSH=str(free_port()),
               OSTREL_PORT_ECHO=str(free_port()),
               OSTREL_SSH_USER=f"ostrelbench{os.getpid()}")
    results = {}
    checks = []
    page = None
    started = False
    try:
        print("starting servers (scripts/test-servers) ...", flush=True)
        subprocess.run([os.path.join(ROOT, "scripts", "test-servers"), "start", servers],
                       check=True, cwd=ROOT, env=env)
        started = True
        srv = {}
        with open(os.path.join(servers, "env")) as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                if k:
                    srv[k] = v
        host, port = srv["OSTREL_TEST_MYSQL"].rsplit(":", 1)
        root_sql = ["mariadb", "--no-defaults", f"--socket={srv['OSTREL_TEST_MYSQL_SOCKET']}",
                    "-uroot"]
        user, pw = srv["OSTREL_TEST_MYSQL_USER"], srv["OSTREL_TEST_MYSQL_PASSWORD"]
        tls = ["--ssl", f"--ssl-ca={srv['OSTREL_TEST_MYSQL_CA']}", "--ssl-verify-server-cert"]

        print(f"filling MariaDB table bench.bench_rows ({ROWS:,} rows) ...", flush=True)
        subprocess.run(root_sql + ["-e", "CREATE DATABASE bench"], check=True)
        subprocess.run(root_sql + ["bench"], input=MY_FILL.encode(), check=True)

        answer = os.path.join(work, "answer")
        dump_file = os.path.join(work, "bench.sql")
        with open(answer, "w") as f:
            f.write(dump_file + "\n")
        conn = {"name": "bench maria", "type": "mariadb", "host": host, "port": int(port),
                "username": user, "password": pw, "database": "bench", "useSSL": True,
                "caCert": srv["OSTREL_TEST_MYSQL_CA"]}
        options = {"tables": [], "includeData": True, "includeStructure": True,
                   "addDropTable": False, "addCreateDatabase": False}

        def ostrel_dump():
            serve = Serve(work, {"OSTREL_SERVE_DIALOG_ANSWER": answer}, timeout=1200)
            try:
                conn_id = serve.call("SaveConnection", conn)
                serve.call("Connect", conn_id)
                start = time.monotonic()
                serve.call("ExportDatabase", conn_id, "bench", options)
                wall = time.monotonic() - start
                return {"wall": wall, "peak": peak_kib(serve.proc.pid),
                        "bytes": os.path.getsize(dump_file)}
            finally:
                serve.close()

        print("MariaDB: ostrel-serve ExportDatabase ...", flush=True)
        results["ostrel ExportDatabase"] = median([ostrel_dump() for _ in range(n)])

        print("MariaDB: loading the saved dump back with the mariadb client ...", flush=True)
        subprocess.run(root_sql + ["-e", "CREATE DATABASE bench_copy"], check=True)
        with open(dump_file, "rb") as f:
            subprocess.run(root_sql + ["bench_copy"], stdin=f, check=True)
        sums = subprocess.run(
            root_sql + ["-N", "-e", "CHECKSUM TABLE bench.bench_rows, bench_copy.bench_rows; "
                        "SELECT count(*) FROM bench_copy.bench_rows"],
            check=True, capture_output=True, text=True).stdout.split("\n")
        a, b = sums[0].split("\t")[1], sums[1].split("\t")[1]
        copied = sums[2].strip()
        checks.append(f"CHECKSUM TABLE original {a}, reloaded {b}, {copied} rows reloaded: "
                      + ("same" if a == b and copied == str(ROWS) else "DIFFERENT"))

        mdump_file = os.path.join(work, "mariadb-dump.sql")
        print("MariaDB: mariadb-dump ...", flush=True)
        results["mariadb-dump"] = median([dict(zip(("wall", "peak"), run_client(
            ["mariadb-dump", "--no-defaults", "-h", host, "-P", port, "-u", user, f"-p{pw}"] +
            tls + [f"--result-file={mdump_file}", "bench", "bench_rows"])),
            bytes=os.path.getsize(mdump_file)) for _ in range(n)])

        # --- the page: CSV and JSON of a 1,000,000-row result from the query tab
        lite = os.path.join(work, "bench.db")
        print(f"filling SQLite file ({ROWS:,} rows) ...", flush=True)
        fill_sqlite(lite)
        print("query tab in Chromium: Export CSV and JSON ...", flush=True)
        proc = subprocess.run(
            ["node", os.path.join(ROOT, "bench", "export_page.mjs"), lite, str(ROWS), str(n)],
            capture_output=True, text=True, env=dict(os.environ, OSTREL_BUILD_DIR=BUILD))
        if proc.returncode == 0:
            page = json.loads(proc.stdout.strip().split("\n")[-1])
        else:
            checks.append("the query tab's export failed: " + proc.stderr.strip()[-2000:])
    finally:
        if started:
            subprocess.run([os.path.join(ROOT, "scripts", "test-servers"), "stop", servers],
                           cwd=ROOT, env=env)
        shutil.rmtree(work, ignore_errors=True)

    mib = lambda kib: kib / 1024.0
    print()
    print(f"SQL dump of a MariaDB table of {ROWS:,} rows x 10 columns")
    print(f"{'leg':<24}{'wall s':>9}{'peak MiB':>11}{'file MiB':>11}  runs (s)")
    for name, r in results.items():
        runs = " ".join(f"{w:.2f}" for w in r["walls"])
        print(f"{name:<24}{r['wall']:9.2f}{mib(r['peak']):11.1f}{r['bytes'] / 1048576:11.1f}  {runs}")
    ours, theirs = results["ostrel ExportDatabase"], results["mariadb-dump"]
    print(f"  ostrel / mariadb-dump: wall {ours['wall'] / theirs['wall']:.2f}x")
    peak = mib(ours["peak"])
    print(f"  ostrel-serve peak {peak:.1f} MiB: "
          + (f"under {PEAK_LIMIT_MIB} MB" if peak * 1.048576 < PEAK_LIMIT_MIB else
             f"OVER {PEAK_LIMIT_MIB} MB"))
    for c in checks:
        print(f"  {c}")
    if page:
        print()
        print(f"Result export from the query tab, {ROWS:,} rows x 10 columns "
              f"(query shown after {page['querySeconds']:.1f} s)")
        print(f"{'format':<8}{'wall s':>9}{'page s':>9}{'save s':>9}{'file MiB':>11}"
              f"{'serve peak MiB':>16}  runs (s); check")
        for f in ("csv", "json"):
            r = page[f]
            runs = " ".join(f"{w:.2f}" for w in r["walls"])
            print(f"{f:<8}{r['wall']:9.2f}{r['build']:9.2f}{r['save']:9.2f}"
                  f"{r['bytes'] / 1048576:11.1f}{r['peakKiB'] / 1024:16.1f}  {runs}; {r['check']}")
        print(f"wall = click to file written (median); page = making the text in the page; "
              f"save = the SaveFileAs call; serve peak = ostrel-serve's VmHWM after the runs "
              f"(it was {page['peakBeforeKiB'] / 1024:.1f} MiB after the query, before any export)")
    print(f"wall = median of {n} runs; peak = the largest of them.")


if __name__ == "__main__":
    main()
