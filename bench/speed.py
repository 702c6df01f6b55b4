#!/usr/bin/env python3
"""Where users feel speed: a 1,000,000-row x 10-column PostgreSQL result on
screen and saved to a file, beside psql.

Started by bench/speed (which builds build/release first). It starts its own
servers (scripts/test-servers in a temporary folder; the ports and SSH login
of the environment when set, else free ones), fills the result-path
benchmark's table bench_rows in PostgreSQL, and measures, N times each
(--repeat, default 5), the median shown with every run; psql -At and the
page take turns (one of each a round), so that both see the same load:

- psql -At running SELECT * FROM bench_rows ORDER BY id to /dev/null, over
  TCP with TLS verified against the test CA;
- psql writing the same rows to a file: \\copy (...) to FILE csv header, and
  \\copy (SELECT row_to_json(t) FROM (...) t) to FILE for JSON;
- in headless Chromium against a fresh ostrel-serve (bench/speed_page.mjs),
  the query tab running the query until the grid shows its first screenful
  of the whole result (with the main thread's busy time and the page's
  longest task meanwhile), then "Export" -> CSV and -> JSON, each from the
  menu click until the file is written, with ostrel-serve's peak memory of
  each export alone (its high-water mark reset before each); then the query
  nine times more in the same tab, the page's JavaScript heap after each
  (the tab keeps five results), and after the tab is closed.

Prints each figure, its ratio to psql's (each round's too, with the load
average before it), and the targets, met or not.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_path import (PG_FILL, QUERY, ROWS, run_client, servers_env,  # noqa: E402
                         start_servers, stop_servers)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")


def median(values):
    s = sorted(values)
    return s[len(s) // 2]


def main():
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    n = max(1, parser.parse_args().repeat)
    work = tempfile.mkdtemp(prefix="ostrel-speed-")
    os.chmod(work, 0o755)
    servers = os.path.join(work, "servers")
    env = servers_env()
    started = False
    try:
        print("starting servers (scripts/test-servers) ...", flush=True)
        srv = start_servers(servers, env)
        started = True
        pg_host, pg_port = srv["OSTREL_TEST_POSTGRES"].rsplit(":", 1)
        sock = srv["OSTREL_TEST_POSTGRES_SOCKET"]
        admin = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", sock, "-p", pg_port,
                 "-U", "postgres"]
        print(f"filling PostgreSQL table bench_rows ({ROWS:,} rows) ...", flush=True)
        subprocess.run(admin + ["-d", "postgres", "-c", "CREATE DATABASE bench"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(admin + ["-d", "bench"], input=PG_FILL.encode(), check=True,
                       stdout=subprocess.DEVNULL)
        user, password = srv["OSTREL_TEST_POSTGRES_USER"], srv["OSTREL_TEST_POSTGRES_PASSWORD"]
        pg_env = dict(os.environ, PGPASSWORD=password, PGSSLMODE="verify-full",
                      PGSSLROOTCERT=srv["OSTREL_TEST_POSTGRES_CA"])
        psql = ["psql", "-X", "-h", pg_host, "-p", pg_port, "-U", user, "-d", "bench"]

        legs = {"psql -At": []}
        out_file = os.path.join(work, "psql.out")
        copies = {
            "csv": f"\\copy ({QUERY}) to '{out_file}' csv header",
            "json": f"\\copy (SELECT row_to_json(t) FROM ({QUERY}) t) to '{out_file}'",
        }
        sizes = {}
        for fmt, command in copies.items():
            print(f"psql \\copy {fmt} ...", flush=True)
            legs[f"psql copy {fmt}"] = [run_client(psql + ["-q", "-c", command], env=pg_env)
                                       for _ in range(n)]
            sizes[fmt] = os.path.getsize(out_file)
            os.remove(out_file)

        print("psql -At and ostrel-serve + Chromium (query tab, first screenful, Export CSV / "
              "JSON) in turns ...", flush=True)
        connection = {"name": "bench pg", "type": "postgresql", "host": pg_host,
                      "port": int(pg_port), "username": user, "password": password,
                      "database": "bench", "useSSL": True,
                      "caCert": srv["OSTREL_TEST_POSTGRES_CA"]}
        pages = []
        for i in range(n):
            load = os.getloadavg()[0]
            legs["psql -At"].append(run_client(psql + ["-At", "-c", QUERY], env=pg_env))
            spec = {"connection": connection, "query": f"{QUERY} LIMIT {ROWS}", "rows": ROWS,
                    "repeat": 1, "folder": work}
            proc = subprocess.run(["node", os.path.join(ROOT, "bench", "speed_page.mjs"),
                                   json.dumps(spec)], capture_output=True, text=True,
                                  env=dict(os.environ, OSTREL_BUILD_DIR=BUILD), timeout=1800)
            lines = [x for x in proc.stdout.splitlines() if x.startswith("{")]
            if proc.returncode != 0 or not lines:
                raise RuntimeError(f"page leg failed: {proc.stdout[-1500:]} {proc.stderr[-2500:]}")
            r = json.loads(lines[-1])
            for fmt in ("csv", "json"):
                path = r[fmt]["file"]
                with open(path, "rb") as f:
                    count = sum(1 for line in f if line == b"  {\n" or fmt == "csv")
                r[fmt]["check"] = (count == ROWS + 1) if fmt == "csv" else (count >= ROWS - 1)
                os.remove(path)
            r["load"] = load
            r["psql"] = legs["psql -At"][-1][0]
            pages.append(r)
            print(f"  round {i + 1} (load average {load:.1f}): psql -At {r['psql']:.2f} s, "
                  f"first screenful {r['firstScreen']:.2f} s ({r['firstScreen'] / r['psql']:.2f}x), "
                  f"main thread {r['mainBusy']:.2f} s, longest task {r['longTask'] * 1000:.0f} ms "
                  f"(stall {r['longest'] * 1000:.0f} ms), "
                  f"csv {r['csv']['wall']:.2f} s, json {r['json']['wall']:.2f} s", flush=True)
    finally:
        if started:
            stop_servers(servers, env)
        shutil.rmtree(work, ignore_errors=True)

    mib = lambda kib: kib / 1024.0
    wall = lambda runs: median([w for w, _ in runs])
    peak = lambda runs: max(p for _, p in runs)
    runs_text = lambda values: ", ".join(f"{v:.2f}" for v in values)
    psql_at = wall(legs["psql -At"])
    print()
    print(f"{ROWS:,} rows x 10 columns from PostgreSQL (median of {n}; runs in brackets)")
    print(f"psql -At to /dev/null:            {psql_at:7.2f} s  ({runs_text(w for w, _ in legs['psql -At'])})"
          f"  peak {mib(peak(legs['psql -At'])):.0f} MiB")
    verdict = lambda ok: "met" if ok else "NOT met"
    first = median([p["firstScreen"] for p in pages])
    ratio = first / psql_at
    ratios = [p["firstScreen"] / p["psql"] for p in pages]
    print(f"first screenful in the grid:      {first:7.2f} s  ({runs_text(p['firstScreen'] for p in pages)})"
          f"  {ratio:.2f}x psql -At  target <= 0.9x: {verdict(ratio <= 0.9)}")
    loads = ", ".join(f"{p['load']:.1f}" for p in pages)
    print(f"  each round's ratio to its psql -At: {', '.join(f'{x:.2f}x' for x in ratios)} "
          f"(median {median(ratios):.2f}x); load average before each: {loads}")
    busy = median([p["mainBusy"] for p in pages])
    print(f"  main thread busy meanwhile:     {busy:7.2f} s  ({runs_text(p['mainBusy'] for p in pages)})"
          f"  target <= 0.5 s: {verdict(busy <= 0.5)}")
    task = median([p["longTask"] for p in pages])
    tasks = ", ".join(f"{p['longTask'] * 1000:.0f}" for p in pages)
    stalls = ", ".join(f"{p['longest'] * 1000:.0f}" for p in pages)
    print(f"  longest task meanwhile:         {task * 1000:7.0f} ms ({tasks}; the long tasks of 50 ms "
          f"and more Chromium reports, 0 for none)  target <= 50 ms: {verdict(task <= 0.050)}")
    print(f"    longest stall of a 5 ms timer: {median([p['longest'] for p in pages]) * 1000:.0f} ms "
          f"({stalls}; what the machine's scheduling adds included)")
    web = max(p["webPeakKiB"] - p["webIdleKiB"] for p in pages)
    answer = median([p["answerBytes"] for p in pages])
    print(f"renderer peak above idle:         {mib(web):7.0f} MiB  "
          f"(the answer is {answer / 1e6:.0f} MB of JSON, "
          f"{median([p['columnBytes'] for p in pages]) / 1e6:.0f} MB of column blocks)")
    kept = median([p["keptBytes"] / p["answerBytes"] for p in pages])
    print(f"kept result in the page:          {median([p['keptBytes'] for p in pages]) / 1048576:7.0f} MiB  "
          f"{kept:.2f}x its JSON bytes ({answer / 1048576:.0f} MiB)"
          f"  target <= 0.7x: {verdict(kept <= 0.7)}")
    answer = median([p["answerBytes"] for p in pages])
    settled = median([p["tenRunsKeptBytes"][-1] for p in pages])
    print(f"ten runs of it in one tab:        {settled / 1048576:7.0f} MiB kept after the tenth "
          f"(heap above the empty page, after the first: "
          f"{', '.join(f'{b / 1048576:.0f}' for b in pages[0]['tenRunsKeptBytes'])} MiB); "
          f"{settled / answer:.2f}x one answer's JSON bytes, {settled / (5 * answer):.2f}x five "
          f"(target <= 1.0x five: {verdict(settled <= 5 * answer)})")
    closed = median([p["afterCloseBytes"] for p in pages])
    print(f"  after closing the tab:          {closed / 1048576:7.0f} MiB above the empty page")
    for fmt in ("csv", "json"):
        client = legs[f"psql copy {fmt}"]
        ours = median([p[fmt]["wall"] for p in pages])
        ratio = ours / wall(client)
        serve_peak = max(p[fmt]["servePeakKiB"] for p in pages)
        ok = all(p[fmt]["check"] for p in pages)
        print(f"psql \\copy {fmt:<4} to a file:         {wall(client):7.2f} s  "
              f"({runs_text(w for w, _ in client)})  peak {mib(peak(client)):.0f} MiB, "
              f"{sizes[fmt] / 1048576:.0f} MiB")
        print(f"Export {fmt.upper():<4} from the query tab:   {ours:7.2f} s  "
              f"({runs_text(p[fmt]['wall'] for p in pages)})  {ratio:.2f}x psql  target <= 2x: "
              f"{verdict(ratio <= 2)}; {pages[0][fmt]['bytes'] / 1048576:.0f} MiB"
              f"{'' if ok else ' (FILE CHECK FAILED)'}")
        build = median([p[fmt]["build"] for p in pages])
        print(f"  of it, the page making the body: {build:6.2f} s; sending and writing it: "
              f"{ours - build:.2f} s")
        print(f"  ostrel-serve peak during it:    {mib(serve_peak):7.0f} MiB  target <= 64 MiB: "
              f"{verdict(mib(serve_peak) <= 64)} (resident when it began: "
              f"{mib(max(p[fmt]['serveRssBeforeKiB'] for p in pages)):.0f} MiB; peak of the "
              f"query before: {mib(max(p['servePeakQueryKiB'] for p in pages)):.0f} MiB)")


if __name__ == "__main__":
    main()
