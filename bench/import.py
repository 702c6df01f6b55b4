#!/usr/bin/env python3
"""How fast files are imported, and at what memory.

Two parts, started by bench/import:

- SQL files: this program's own dump (ExportDatabase) of the result-path
  benchmark's table (bench/result_path.py's fillings), at about 100 MB and
  at a tenth of that, on MariaDB and PostgreSQL, loaded into an empty
  database by a client that calls as the SQL-file import dialog does
  (ParseSQLFile, then RunSQLFileStatements from each next index until the
  file's end, then EndSQLImport, through ostrel-serve on one kept-alive HTTP
  connection), beside `mariadb db < file` and
  `psql -v ON_ERROR_STOP=1 -f file` over the same TLS logins. SQLite's dump
  (one INSERT per row, so one call per row from the page) gives figures only,
  on the smaller file: the ratio to `sqlite3 db < file` and the time per call.
- Rows: the same rows (numbers and short texts) as a 1,000,000-row JSON file
  and a 100,000-row workbook (python3-openpyxl) for ImportDataToTable with
  truncateFirst through ostrel-serve, and as CSV for the servers' bulk paths:
  `LOAD DATA LOCAL INFILE` (mariadb --local-infile), `\\copy` (psql) and
  `.import` (sqlite3), each into the same empty table. The files ten times
  smaller run too, for the peak's comparison.

Every load is checked: CHECKSUM TABLE on MariaDB, count and md5 of the
ordered rows on PostgreSQL, every value with its type on SQLite, against the
source table (SQL files) or the bulk path's load (rows). ostrel-serve's peak
is its VmHWM right after the leg (a fresh process per leg); a client's is its
maximum RSS (/usr/bin/time). It starts its own servers (scripts/test-servers
in a temporary folder, on free ports) and its own ostrel-serve processes with
throwaway homes.
"""
import csv
import hashlib
import http.client
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_path import (MY_FILL, PG_FILL, ROWS, Serve, free_port, peak_kib,  # noqa: E402
                         run_client, start_servers, stop_servers)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVE = os.path.join(ROOT, "build", "release", "src", "shell", "ostrel-serve")
PEAK_LIMIT_MIB = 64
PEAK_SPREAD_MIB = 8
# The dialog's calls over the server's own client, at most.
SQL_TARGETS = {"MariaDB": 0.8, "PostgreSQL": 0.8, "SQLite": 1.5}
# The row import's target: at most the servers' own bulk paths' time.
ROW_TARGET = 1.0
# Rows of the result-path table whose dump is about 100 MB, and a tenth.
SQL_ROWS = {"100 MB": 700_000, "10 MB": 70_000}
JSON_ROWS = 1_000_000  # and a workbook of a tenth of them
EXPORT = {"tables": [], "includeData": True, "includeStructure": True, "addDropTable": False,
          "addCreateDatabase": False}


def median(runs):
    walls = sorted(r["wall"] for r in runs)
    out = dict(max(runs, key=lambda r: r["peak"]))
    out["wall"] = walls[len(walls) // 2]
    out["walls"] = [r["wall"] for r in runs]
    return out


def in_turns(n, bulk_leg, ours_leg, after_bulk=None, after_ours=None):
    """The bulk path's leg and ostrel's, n rounds of one each in turn, so that
    a change in the machine's load falls on both; their medians, ostrel's
    with the ratio of each round."""
    bulks, ourses = [], []
    for _ in range(n):
        bulks.append(bulk_leg())
        if after_bulk:
            after_bulk()
        ourses.append(ours_leg())
        if after_ours:
            after_ours()
    ours = median(ourses)
    ours["ratios"] = [o["wall"] / b["wall"] for o, b in zip(ourses, bulks)]
    return ours, median(bulks)


class Caller:
    """Bound calls to one ostrel-serve over one kept-alive HTTP connection, as
    the page's calls share one."""

    def __init__(self, serve):
        host, port = serve.base[len("http://"):].split(":")
        self.conn = http.client.HTTPConnection(host, int(port), timeout=serve.timeout)
        self.token = serve.token

    def call(self, op, *args):
        self.conn.request("POST", f"/rpc/{op}", body=json.dumps(list(args)).encode(),
                          headers={"X-Ostrel-Token": self.token,
                                   "Content-Type": "application/json"})
        r = self.conn.getresponse()
        body = r.read()
        if r.status != 200:
            raise RuntimeError(f"{op}: {r.status} {body.decode(errors='replace')[:500]}")
        return json.loads(body) if body else None

    def close(self):
        self.conn.close()


perf_count = 0


def with_serve(work, conn, answer_path, leg, after=None):
    """Runs leg(caller, connection id) on a fresh ostrel-serve whose file
    dialogs answer with answer_path; its wall time and the serve's peak, with
    what after(caller, connection id) returns, called once the time is taken."""
    answer = os.path.join(work, "answer")
    with open(answer, "w") as f:
        f.write(answer_path + "\n")
    serve = Serve(work, {"OSTREL_SERVE_DIALOG_ANSWER": answer}, timeout=3600)
    caller = Caller(serve)
    try:
        conn_id = caller.call("SaveConnection", conn)
        caller.call("Connect", conn_id)
        perf = None
        if os.environ.get("OSTREL_BENCH_PERF"):
            # A profile of the serve during the leg (perf report -i the file).
            global perf_count
            perf_count += 1
            out = os.path.join(os.environ["OSTREL_BENCH_PERF"], f"leg{perf_count}.data")
            perf = subprocess.Popen(["perf", "record", "-g", "-F", "499", "-q", "-o", out, "-p",
                                     str(serve.proc.pid)], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        start = time.monotonic()
        extra = leg(caller, conn_id) or {}
        wall = time.monotonic() - start
        if perf:
            perf.send_signal(2)
            perf.wait()
        peak = peak_kib(serve.proc.pid)
        if after:
            extra = dict(extra, **after(caller, conn_id))
        return dict(extra, wall=wall, peak=peak)
    finally:
        caller.close()
        serve.close()


def dialog_run(database):
    """The SQL-file import dialog's calls: the file split and kept in the back
    end, then RunSQLFileStatements from each next index (the back end runs up
    to about 1,000 statements or 250 ms a call), following each USE, going on
    after a failure as Skip does."""
    def leg(caller, conn_id):
        parsed = caller.call("ParseSQLFile", conn_id)
        run, count = parsed["runId"], parsed["count"]
        current = database
        failures = 0
        calls = 0
        index = 0
        while index < count:
            steps = caller.call("RunSQLFileStatements", conn_id, run, current, index)
            calls += 1
            if not steps:
                raise RuntimeError(f"no step at statement #{index + 1}")
            for step in steps:
                if step.get("newDatabase"):
                    current = step["newDatabase"]
                if not step["ok"]:
                    failures += 1
                    if failures == 1:
                        print(f"    statement #{index + 1} failed: {step.get('error')}",
                              flush=True)
                index += 1
        caller.call("EndSQLImport", run)
        return {"calls": calls, "statements": count, "failures": failures}
    return leg


def row_import(database, table, path, mapping):
    """ImportDataToTable with truncateFirst, as the wizard's last step calls
    it (timed alone: the wizard's preview comes before it)."""
    def leg(caller, conn_id):
        caller.call("ImportDataToTable", conn_id, database, table, path, "", mapping, True)
    return leg


def total_rows(path):
    """The file's totalRows as its preview counts them, asked after the timed
    import."""
    return lambda caller, conn_id: {
        "totalRows": caller.call("PreviewImportFile", path, "")["totalRows"]}


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


ROW_COLUMNS = ["id", "qty", "price", "ratio", "name", "note", "created", "shipped", "active",
               "flagged"]


def write_rows(work, n):
    """n rows of ten mixed columns (integers, a decimal, a double, texts one
    nullable, date-times one nullable, booleans) as JSON records, CSV (NULL as
    \\N) and (n / 10 of them) a workbook; their paths."""
    base = os.path.join(work, f"rows{n}")
    cols = ROW_COLUMNS

    def row(i):
        day = f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d} {i % 24:02d}:{i % 60:02d}:{i * 7 % 60:02d}"
        return [i, (i * 37) % 100000, round((i % 100000) / 100.0 + 0.25, 2),
                (i % 1000) / 8.0 + 0.0625, f"customer {i}",
                None if i % 5 == 0 else f"note {i % 313} for a row", day,
                None if i % 3 == 0 else day, i % 2 == 0, i % 7 == 0]

    def csv_row(r):
        return ["\\N" if v is None else int(v) if isinstance(v, bool) else v for v in r]

    with open(base + ".json", "w") as j, open(base + ".csv", "w", newline="") as c:
        w = csv.writer(c, lineterminator="\n")
        j.write("[")
        for i in range(1, n + 1):
            r = row(i)
            w.writerow(csv_row(r))
            j.write(("," if i > 1 else "") + json.dumps(dict(zip(cols, r)), separators=(",", ":")))
            if i % 10 == 0:
                j.write("\n")
        j.write("]\n")
    from openpyxl import Workbook
    book = Workbook(write_only=True)
    sheet = book.create_sheet("rows")
    sheet.append(cols)
    for i in range(1, n // 10 + 1):
        sheet.append(row(i))
    book.save(base + ".xlsx")
    with open(base + ".book.csv", "w", newline="") as c:
        w = csv.writer(c, lineterminator="\n")
        for i in range(1, n // 10 + 1):
            w.writerow(csv_row(row(i)))
    return {"json": base + ".json", "csv": base + ".csv", "xlsx": base + ".xlsx",
            "xlsx.csv": base + ".book.csv"}


def sqlite_digest(path, table, key):
    db = sqlite3.connect(path)
    digest = hashlib.sha256()
    count = 0
    for r in db.execute(f"SELECT * FROM {table} ORDER BY {key}"):
        digest.update(repr(r).encode())
        count += 1
    db.close()
    return f"{count} rows, sha256 {digest.hexdigest()[:16]}"


def main():
    import argparse
    parser = argparse.ArgumentParser(description="SQL-file and row imports against the clients.")
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs of each timed leg; the median wall time is shown (default 3)")
    parser.add_argument("--only", choices=["sql", "rows"], help="run one part only")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies every file's rows (a quick try: 0.01)")
    args = parser.parse_args()
    n = max(1, args.repeat)
    for k in SQL_ROWS:
        SQL_ROWS[k] = max(10, int(SQL_ROWS[k] * args.scale))
    global JSON_ROWS
    JSON_ROWS = max(100, int(JSON_ROWS * args.scale))
    if not os.access(SERVE, os.X_OK):
        sys.exit(f"{SERVE} is missing: run scripts/build release first")
    work = tempfile.mkdtemp(prefix="ostrel-bench-import-")
    os.chmod(work, 0o755)
    servers = os.path.join(work, "servers")
    env = dict(os.environ, OSTREL_PORT_POSTGRES=str(free_port()),
               OSTREL_PORT_MYSQL=str(free_port()), OSTREL_PORT_SSH=str(free_port()),
               OSTREL_PORT_ECHO=str(free_port()), OSTREL_PORT_REDIS=str(free_port()),
               OSTREL_PORT_REDIS_TLS=str(free_port()), OSTREL_PORT_REDIS_RESP2=str(free_port()),
               OSTREL_SSH_USER=f"ostrelbench{os.getpid()}")
    results = []  # (part, server, size, leg, figures)
    checks = []
    started = False

    def check(what, a, b):
        checks.append(f"{what}: {b} " + ("(same)" if a == b else f"DIFFERENT from {a}"))

    print(f"load average at the start: {' '.join(open('/proc/loadavg').read().split()[:3])}",
          flush=True)
    try:
        print("starting servers (scripts/test-servers) ...", flush=True)
        srv = start_servers(servers, env, quiet=True)
        started = True
        host, port = srv["OSTREL_TEST_MYSQL"].rsplit(":", 1)
        user, pw = srv["OSTREL_TEST_MYSQL_USER"], srv["OSTREL_TEST_MYSQL_PASSWORD"]
        root_sql = ["mariadb", "--no-defaults", f"--socket={srv['OSTREL_TEST_MYSQL_SOCKET']}",
                    "-uroot"]
        my_client = ["mariadb", "--no-defaults", "-h", host, "-P", port, "-u", user, f"-p{pw}",
                     "--ssl", f"--ssl-ca={srv['OSTREL_TEST_MYSQL_CA']}",
                     "--ssl-verify-server-cert"]
        my_conn = {"name": "bench maria", "type": "mariadb", "host": host, "port": int(port),
                   "username": user, "password": pw, "useSSL": True,
                   "caCert": srv["OSTREL_TEST_MYSQL_CA"]}
        pg_host, pg_port = srv["OSTREL_TEST_POSTGRES"].rsplit(":", 1)
        pg_user, pg_pw = srv["OSTREL_TEST_POSTGRES_USER"], srv["OSTREL_TEST_POSTGRES_PASSWORD"]
        pg_admin = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                    srv["OSTREL_TEST_POSTGRES_SOCKET"], "-p", pg_port, "-U", "postgres"]
        pg_env = dict(os.environ, PGPASSWORD=pg_pw, PGSSLMODE="verify-full",
                      PGSSLROOTCERT=srv["OSTREL_TEST_POSTGRES_CA"])
        pg_client = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg_host, "-p", pg_port,
                     "-U", pg_user]
        pg_conn = {"name": "bench pg", "type": "postgresql", "host": pg_host,
                   "port": int(pg_port), "username": pg_user, "password": pg_pw,
                   "database": "postgres", "useSSL": True,
                   "caCert": srv["OSTREL_TEST_POSTGRES_CA"]}

        def my_fresh(db):
            run(root_sql + ["-e", f"DROP DATABASE IF EXISTS {db}; CREATE DATABASE {db}; "
                            f"GRANT ALL ON {db}.* TO '{user}'@'%'"])

        def my_sum(db, table):
            out = run(root_sql + ["-N", "-e", f"SELECT count(*) FROM {db}.{table}; "
                                  f"CHECKSUM TABLE {db}.{table}"]).split("\n")
            return f"{out[0].strip()} rows, CHECKSUM {out[1].split(chr(9))[1]}"

        def pg_fresh(db):
            run(pg_admin + ["-d", "postgres", "-c", f"DROP DATABASE IF EXISTS {db} WITH (FORCE)",
                            "-c", f"CREATE DATABASE {db} OWNER {pg_user}"])

        def pg_sum(db, table, key):
            return run(pg_admin + ["-At", "-d", db, "-c",
                                   f"SELECT count(*) || ' rows, md5 ' || md5(string_agg(t::text, "
                                   f"E'\\n' ORDER BY {key})) FROM {table} t"]).strip()

        if args.only in (None, "sql"):
            for size, rows in SQL_ROWS.items():
                fill_my = MY_FILL.replace(str(ROWS), str(rows))
                fill_pg = PG_FILL.replace(str(ROWS), str(rows))
                # --- MariaDB
                print(f"MariaDB: {rows:,} rows, this program's dump ...", flush=True)
                my_fresh("src")
                subprocess.run(root_sql + ["src"], input=fill_my.encode(), check=True)
                dump = os.path.join(work, "my.sql")
                with_serve(work, dict(my_conn, database="src"), dump,
                           lambda c, i: c.call("ExportDatabase", i, "src", EXPORT))
                mb = os.path.getsize(dump) / 1e6
                want = my_sum("src", "bench_rows")

                def ours_my():
                    my_fresh("dst")
                    r = with_serve(work, my_conn, dump, dialog_run("dst"))
                    check(f"MariaDB {size} through ostrel", want, my_sum("dst", "bench_rows"))
                    return r

                def client_my():
                    my_fresh("dst")
                    with open(dump, "rb") as f:
                        wall, peak = run_client(my_client + ["dst"], stdin=f)
                    check(f"MariaDB {size} through mariadb", want, my_sum("dst", "bench_rows"))
                    return {"wall": wall, "peak": peak}

                results.append(("sql", "MariaDB", f"{size} ({mb:.0f} MB)", "ostrel dialog run",
                                median([ours_my() for _ in range(n)])))
                results.append(("sql", "MariaDB", f"{size} ({mb:.0f} MB)", "mariadb db < file",
                                median([client_my() for _ in range(n)])))
                os.remove(dump)

                # --- PostgreSQL
                print(f"PostgreSQL: {rows:,} rows, this program's dump ...", flush=True)
                pg_fresh("src")
                subprocess.run(pg_admin + ["-d", "src"], input=fill_pg.encode(), check=True,
                               stdout=subprocess.DEVNULL)
                run(pg_admin + ["-d", "src", "-c", f"ALTER TABLE bench_rows OWNER TO {pg_user}"])
                dump = os.path.join(work, "pg.sql")
                with_serve(work, dict(pg_conn, database="src"), dump,
                           lambda c, i: c.call("ExportDatabase", i, "src", EXPORT))
                mb = os.path.getsize(dump) / 1e6
                want = pg_sum("src", "bench_rows", "id")

                def ours_pg():
                    pg_fresh("dst")
                    r = with_serve(work, pg_conn, dump, dialog_run("dst"))
                    check(f"PostgreSQL {size} through ostrel", want,
                          pg_sum("dst", "bench_rows", "id"))
                    return r

                def client_pg():
                    pg_fresh("dst")
                    wall, peak = run_client(pg_client + ["-d", "dst", "-f", dump], env=pg_env)
                    check(f"PostgreSQL {size} through psql", want,
                          pg_sum("dst", "bench_rows", "id"))
                    return {"wall": wall, "peak": peak}

                results.append(("sql", "PostgreSQL", f"{size} ({mb:.0f} MB)", "ostrel dialog run",
                                median([ours_pg() for _ in range(n)])))
                results.append(("sql", "PostgreSQL", f"{size} ({mb:.0f} MB)", "psql -f file",
                                median([client_pg() for _ in range(n)])))
                os.remove(dump)

            # --- SQLite, figures only, on the smaller file
            rows = SQL_ROWS["10 MB"]
            print(f"SQLite: {rows:,} rows, this program's dump ...", flush=True)
            src = os.path.join(work, "src.db")
            fill_sqlite_rows(src, rows)
            dump = os.path.join(work, "lite.sql")
            with_serve(work, {"name": "lite", "type": "sqlite", "filePath": src}, dump,
                       lambda c, i: c.call("ExportDatabase", i, "", EXPORT))
            mb = os.path.getsize(dump) / 1e6
            want = sqlite_digest(src, "bench_rows", "id")
            dst = os.path.join(work, "dst.db")

            def ours_lite():
                if os.path.exists(dst):
                    os.remove(dst)
                r = with_serve(work, {"name": "lite", "type": "sqlite", "filePath": dst}, dump,
                               dialog_run("main"))
                check("SQLite 10 MB through ostrel", want, sqlite_digest(dst, "bench_rows", "id"))
                return r

            def client_lite():
                if os.path.exists(dst):
                    os.remove(dst)
                with open(dump, "rb") as f:
                    wall, peak = run_client(["sqlite3", "-bail", dst], stdin=f)
                check("SQLite 10 MB through sqlite3", want, sqlite_digest(dst, "bench_rows", "id"))
                return {"wall": wall, "peak": peak}

            results.append(("sql", "SQLite", f"10 MB ({mb:.0f} MB)", "ostrel dialog run",
                            median([ours_lite() for _ in range(n)])))
            results.append(("sql", "SQLite", f"10 MB ({mb:.0f} MB)", "sqlite3 db < file",
                            median([client_lite() for _ in range(n)])))
            os.remove(dump)

        if args.only in (None, "rows"):
            mapping = {c: c for c in ROW_COLUMNS}
            for count in (JSON_ROWS, JSON_ROWS // 10):
                print(f"writing {count:,} rows as JSON and CSV, {count // 10:,} as a workbook ...",
                      flush=True)
                files = write_rows(work, count)
                for kind, path, bulk_csv, rows in (("JSON", files["json"], files["csv"], count),
                                                   ("workbook", files["xlsx"], files["xlsx.csv"],
                                                    count // 10)):
                    label = f"{kind} {rows:,} rows ({os.path.getsize(path) / 1e6:.0f} MB)"
                    # --- MariaDB
                    print(f"MariaDB: {label} ...", flush=True)
                    my_fresh("imp")
                    table_my = ("CREATE TABLE t (id BIGINT PRIMARY KEY, qty INT, price "
                                "DECIMAL(12,2), ratio DOUBLE, name VARCHAR(40) NOT NULL, note "
                                "VARCHAR(60), created DATETIME NOT NULL, shipped DATETIME, active "
                                "BOOLEAN, flagged BOOLEAN) ENGINE=InnoDB")
                    run(root_sql + ["imp", "-e", table_my])

                    def bulk_my():
                        run(root_sql + ["imp", "-e", "TRUNCATE t"])
                        wall, peak = run_client(my_client + [
                            "--local-infile=1", "imp", "-e",
                            f"LOAD DATA LOCAL INFILE '{bulk_csv}' INTO TABLE t FIELDS "
                            "TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' LINES TERMINATED BY "
                            "'\\n'"])
                        return {"wall": wall, "peak": peak}

                    def ours_my_rows():
                        run(root_sql + ["imp", "-e", "TRUNCATE t"])
                        leg = row_import("imp", "t", path, mapping)
                        return with_serve(work, my_conn, "", leg, total_rows(path))

                    wants = []
                    ours, bulk = in_turns(
                        n, bulk_my, ours_my_rows, lambda: wants.append(my_sum("imp", "t")),
                        lambda: check(f"MariaDB {label} through ostrel", wants[-1],
                                      my_sum("imp", "t")))
                    check(f"{label}: totalRows", rows, ours["totalRows"])
                    results.append(("rows", "MariaDB", label, "ostrel ImportDataToTable", ours))
                    results.append(("rows", "MariaDB", label, "LOAD DATA LOCAL INFILE", bulk))
                    # --- PostgreSQL
                    print(f"PostgreSQL: {label} ...", flush=True)
                    pg_fresh("imp")
                    run(pg_client + ["-d", "imp", "-c",
                                     "CREATE TABLE t (id bigint PRIMARY KEY, qty integer, price "
                                     "numeric(12,2), ratio double precision, name text NOT NULL, "
                                     "note text, created timestamp NOT NULL, shipped timestamp, "
                                     "active boolean, flagged boolean)"], env=pg_env)

                    def bulk_pg():
                        run(pg_client + ["-d", "imp", "-c", "TRUNCATE t"], env=pg_env)
                        wall, peak = run_client(pg_client + [
                            "-d", "imp", "-c",
                            f"\\copy t FROM '{bulk_csv}' WITH (FORMAT csv, NULL '\\N')"],
                            env=pg_env)
                        return {"wall": wall, "peak": peak}

                    def ours_pg_rows():
                        run(pg_client + ["-d", "imp", "-c", "TRUNCATE t"], env=pg_env)
                        leg = row_import("imp", "t", path, mapping)
                        return with_serve(work, pg_conn, "", leg, total_rows(path))

                    wants = []
                    ours, bulk = in_turns(
                        n, bulk_pg, ours_pg_rows, lambda: wants.append(pg_sum("imp", "t", "id")),
                        lambda: check(f"PostgreSQL {label} through ostrel", wants[-1],
                                      pg_sum("imp", "t", "id")))
                    results.append(("rows", "PostgreSQL", label, "ostrel ImportDataToTable", ours))
                    results.append(("rows", "PostgreSQL", label, "psql \\copy", bulk))
                    # --- SQLite
                    print(f"SQLite: {label} ...", flush=True)
                    lite = os.path.join(work, "rows.db")
                    if os.path.exists(lite):
                        os.remove(lite)
                    db = sqlite3.connect(lite)
                    db.execute("PRAGMA journal_mode = WAL")
                    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, price NUMERIC, "
                               "ratio REAL, name TEXT NOT NULL, note TEXT, created TEXT NOT NULL, "
                               "shipped TEXT, active BOOLEAN, flagged BOOLEAN)")
                    db.commit()
                    db.close()

                    def empty_lite():
                        db = sqlite3.connect(lite)
                        db.execute("DELETE FROM t")
                        db.commit()
                        db.close()

                    def bulk_lite():
                        empty_lite()
                        wall, peak = run_client(["sqlite3", lite, ".mode csv",
                                                 f".import {bulk_csv} t"])
                        return {"wall": wall, "peak": peak}

                    def ours_lite_rows():
                        empty_lite()
                        leg = row_import("main", "t", path, mapping)
                        return with_serve(work, {"name": "lite", "type": "sqlite",
                                                 "filePath": lite}, "", leg, total_rows(path))

                    wants = []
                    def lite_nulls():
                        # .import has no NULL: its \N texts become NULL (untimed).
                        db = sqlite3.connect(lite)
                        for c in ("note", "shipped"):
                            db.execute(f"UPDATE t SET {c} = NULL WHERE {c} = '\\N'")
                        db.commit()
                        db.close()
                        return sqlite_digest(lite, "t", "id")

                    ours, bulk = in_turns(
                        n, bulk_lite, ours_lite_rows,
                        lambda: wants.append(lite_nulls()),
                        lambda: check(f"SQLite {label} through ostrel", wants[-1],
                                      sqlite_digest(lite, "t", "id")))
                    results.append(("rows", "SQLite", label, "ostrel ImportDataToTable", ours))
                    results.append(("rows", "SQLite", label, "sqlite3 .import", bulk))
                for p in files.values():
                    os.remove(p)
    finally:
        if started:
            stop_servers(servers, env, quiet=True)
        shutil.rmtree(work, ignore_errors=True)
    report(results, checks, n)


def fill_sqlite_rows(path, rows):
    """The result-path table in a SQLite file, with rows rows."""
    db = sqlite3.connect(path)
    db.execute(
        "CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, qty INTEGER, name TEXT NOT NULL, "
        "note TEXT, amount NUMERIC NOT NULL, ratio REAL NOT NULL, created_at TEXT NOT NULL, "
        "shipped_at TEXT, active BOOLEAN NOT NULL, flagged BOOLEAN)")
    db.execute(
        "WITH RECURSIVE seq(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM seq WHERE g < ?) "
        "INSERT INTO bench_rows SELECT g, CASE WHEN g % 7 = 0 THEN NULL ELSE (g * 37) % 100000 END, "
        "'customer ' || g, CASE WHEN g % 3 = 0 THEN NULL ELSE hex(randomblob(16)) END, "
        "(g % 100000) / 100.0 + 0.25, g / 7.0, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 1704067200 + g * 1.000123, 'unixepoch'), "
        "CASE WHEN g % 5 = 0 THEN NULL ELSE datetime(1717243200 + g * 60, 'unixepoch') END, "
        "g % 2 = 0, CASE WHEN g % 4 = 0 THEN NULL ELSE g % 3 = 0 END FROM seq", (rows,))
    db.commit()
    db.close()


def report(results, checks, n):
    mib = lambda kib: kib / 1024.0
    for part, title in (("sql", "SQL file into an empty database"),
                        ("rows", "Rows into an empty table (ostrel with truncateFirst)")):
        rows = [r for r in results if r[0] == part]
        if not rows:
            continue
        print()
        print(title)
        print(f"{'server':<12}{'file':<30}{'leg':<28}{'wall s':>9}{'peak MiB':>10}"
              f"{'ostrel / it':>13}  runs (s)")
        ours = {}
        for _, server, size, leg, r in rows:
            if leg.startswith("ostrel"):
                ours[(server, size)] = r
            mine = ours.get((server, size))
            ratio = (f"{mine['wall'] / r['wall']:12.2f}x" if mine is not None and mine is not r
                     else f"{'':>13}")
            extra = ""
            if "calls" in r:
                extra = f"; {r['calls']:,} calls, {r['wall'] / max(1, r['calls']) * 1e3:.3f} ms each"
                if r.get("failures"):
                    extra += f", {r['failures']} FAILED"
            runs = " ".join(f"{w:.2f}" for w in r["walls"])
            print(f"{server:<12}{size:<30}{leg:<28}{r['wall']:9.2f}{mib(r['peak']):10.1f}"
                  f"{ratio}  {runs}{extra}")
            if part == "rows" and mine is not None and mine is not r and "ratios" in mine:
                per = sorted(mine["ratios"])
                mid = per[len(per) // 2]
                print(f"{'':<12}{'':<30}{'  ratio per round':<28}"
                      + " ".join(f"{x:.2f}x" for x in mine["ratios"])
                      + f"; target <= {ROW_TARGET:.1f}x "
                      + ("met" if mid <= ROW_TARGET else "NOT met"))
        if part == "sql":
            # The targets: the dialog's calls against the servers' own clients.
            for _, server, size, leg, r in rows:
                mine = ours.get((server, size))
                target = SQL_TARGETS.get(server)
                if mine is None or mine is r or target is None:
                    continue
                ratio = mine["wall"] / r["wall"]
                print(f"  target {server} {size}: {ratio:.2f}x {leg} (at most {target}x): "
                      + ("met" if ratio <= target else "NOT met"))
        # The peaks of ostrel-serve: under the limit, and big and small files close.
        peaks = {}
        for (server, size), r in ours.items():
            peaks.setdefault(server, []).append((size, mib(r["peak"])))
        for server, ps in peaks.items():
            top = max(p for _, p in ps)
            spread = top - min(p for _, p in ps)
            print(f"  {server}: ostrel-serve peak at most {top:.1f} MiB ("
                  + ("under" if top < PEAK_LIMIT_MIB else "OVER") + f" {PEAK_LIMIT_MIB} MiB), "
                  f"spread between file sizes {spread:.1f} MiB ("
                  + ("within" if spread <= PEAK_SPREAD_MIB else "OVER") + f" {PEAK_SPREAD_MIB})")
    print()
    print("ostrel / it = ostrel's wall time over that leg's (below 1: ostrel is faster)")
    for c in checks:
        print(f"  {c}")
    print(f"wall = median of {n} runs; peak = the largest of them. "
          f"load average now: {' '.join(open('/proc/loadavg').read().split()[:3])}")


if __name__ == "__main__":
    main()
