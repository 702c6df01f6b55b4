#!/usr/bin/env python3
"""How fast big exports are saved, and at what memory.

Its parts, started by bench/export:

- The SQL dump of a table of 1,000,000 rows x 10 columns (the result-path
  benchmark's table, filled by its functions) on each server kind, through
  the bound operation ExportDatabase of ostrel-serve (the save dialog
  answered through OSTREL_SERVE_DIALOG_ANSWER), beside the server's own dump
  client on the same data: `mariadb-dump`, `pg_dump` (its COPY form and its
  --inserts form, which writes INSERTs as ostrel does) and `sqlite3 .dump`;
  on SQL Server, where OSTREL_TEST_MSSQL names one, `freebcp … queryout -c`.
  Each file ostrel saved is loaded into a new database with the server's
  client (`mariadb`, `psql -v ON_ERROR_STOP=1`, `sqlite3 -bail`, `bsqldb`)
  and must give the same rows (CHECKSUM TABLE; md5 of the ordered rows;
  every value with its type; the row count and
  CHECKSUM_AGG(BINARY_CHECKSUM(*))). Peak memory of ostrel-serve is its VmHWM right after the
  call (a fresh process per run); of a client, its maximum RSS
  (/usr/bin/time).
- Where a developer has an Oracle server (OSTREL_TEST_ORACLE, with
  OSTREL_TEST_ORACLE_USER and OSTREL_TEST_ORACLE_PASSWORD of a user that may
  create users) and sqlplus on the PATH, the same dump of the Oracle table
  beside `sqlplus -S` spooling it as CSV (SET MARKUP CSV ON, SET ARRAYSIZE
  1000); the saved dump is run by sqlplus in a new schema and compared row by
  row (the count and a hash of the rows in key order, each row's
  STANDARD_HASH). Targets: wall at most 2.0x sqlplus's, VmHWM under 150 MB.
  Without them the leg is printed as skipped.
- The CSV and JSON export of a 1,000,000-row x 10-column result from the
  query tab in headless Chromium (bench/export_page.mjs), timed from the
  menu click until the file is written; the files are checked for 1,000,001
  lines and 1,000,000 objects.

It starts its own servers (scripts/test-servers in a temporary folder, on free
ports) and its own ostrel-serve processes with throwaway homes.
"""
import hashlib
import json
import os
import secrets
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The result-path benchmark's table (its fillings), its client timing and its
# ostrel-serve.
from result_path import (MS_FILL, MY_FILL, ORA_FILL, PG_FILL, ROWS, Serve,  # noqa: E402
                         fill_sqlite, free_port, oracle_login, peak_kib, run_client, sqlplus,
                         start_servers, stop_servers)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
SERVE = os.path.join(BUILD, "src", "shell", "ostrel-serve")
PEAK_LIMIT_MIB = 150
# SQL Server: ostrel's dump at most this many times freebcp's wall time.
MSSQL_WALL_LIMIT = 2.0
OPTIONS = {"tables": [], "includeData": True, "includeStructure": True, "addDropTable": False,
           "addCreateDatabase": False}


def median(runs):
    walls = sorted(r["wall"] for r in runs)
    out = dict(max(runs, key=lambda r: r["peak"]))
    out["wall"] = walls[len(walls) // 2]
    out["walls"] = [r["wall"] for r in runs]
    return out


def ostrel_dump(work, conn, database, dump_file, options=OPTIONS):
    """One ExportDatabase of the database (the whole of it under OPTIONS)
    through a fresh ostrel-serve, the save dialog answered with dump_file: wall
    seconds from the call to its answer (the file is then complete),
    ostrel-serve's peak, the file's size."""
    answer = os.path.join(work, "answer")
    with open(answer, "w") as f:
        f.write(dump_file + "\n")
    serve = Serve(work, {"OSTREL_SERVE_DIALOG_ANSWER": answer}, timeout=1200)
    try:
        conn_id = serve.call("SaveConnection", conn)
        serve.call("Connect", conn_id)
        start = time.monotonic()
        serve.call("ExportDatabase", conn_id, database, options)
        wall = time.monotonic() - start
        return {"wall": wall, "peak": peak_kib(serve.proc.pid), "bytes": os.path.getsize(dump_file)}
    finally:
        serve.close()


def client_dump(argv, out_file, env=None):
    """One run of a server's dump client writing out_file."""
    wall, peak = run_client(argv, env=env)
    return {"wall": wall, "peak": peak, "bytes": os.path.getsize(out_file)}


def sqlite_digest(path):
    """The rows of bench_rows in key order, every value with its type, hashed."""
    db = sqlite3.connect(path)
    digest = hashlib.sha256()
    count = 0
    for row in db.execute("SELECT * FROM bench_rows ORDER BY id"):
        digest.update(repr(row).encode())
        count += 1
    db.close()
    return digest.hexdigest(), count


def mssql_dump(work, n, dumps, check, loaded_back):
    """SQL Server, only where OSTREL_TEST_MSSQL (with _USER and _PASSWORD)
    names a server: ExportDatabase of ostrel_bench (its bench_rows alone)
    beside freebcp queryout -c of the same table; the saved dump loaded into
    a new database with bsqldb and compared by row count and
    CHECKSUM_AGG(BINARY_CHECKSUM(*)). Returns a note when skipped."""
    addr = os.environ.get("OSTREL_TEST_MSSQL")
    if not addr:
        return ("SQL Server leg skipped: set OSTREL_TEST_MSSQL=host:port, "
                "OSTREL_TEST_MSSQL_USER and OSTREL_TEST_MSSQL_PASSWORD")
    host, port = addr.rsplit(":", 1)
    user = os.environ["OSTREL_TEST_MSSQL_USER"]
    password = os.environ["OSTREL_TEST_MSSQL_PASSWORD"]
    client = ["bsqldb", "-q", "-S", host, "-U", user, "-P", password]
    env = dict(os.environ, TDSPORT=port)

    def run(sql, database="master"):
        return subprocess.run(client + ["-D", database], input=sql, text=True, env=env,
                              check=True, capture_output=True).stdout

    print(f"filling SQL Server table ostrel_bench.dbo.bench_rows ({ROWS:,} rows) ...", flush=True)
    run("IF DB_ID('ostrel_bench') IS NOT NULL BEGIN ALTER DATABASE ostrel_bench SET SINGLE_USER "
        "WITH ROLLBACK IMMEDIATE; DROP DATABASE ostrel_bench END\nGO\n"
        "CREATE DATABASE ostrel_bench\nGO\n")
    run(MS_FILL, "ostrel_bench")
    conn = {"name": "bench mssql", "type": "mssql", "host": host, "port": int(port),
            "username": user, "password": password, "database": "ostrel_bench"}
    dump_file = os.path.join(work, "mssql.sql")
    print("SQL Server: ostrel-serve ExportDatabase ...", flush=True)
    legs = dumps["SQL Server"] = {}
    legs["ostrel ExportDatabase"] = median(
        [ostrel_dump(work, conn, "ostrel_bench", dump_file) for _ in range(n)])
    print("SQL Server: loading the saved dump back with bsqldb ...", flush=True)
    run("IF DB_ID('ostrel_bench_copy') IS NOT NULL BEGIN ALTER DATABASE ostrel_bench_copy SET "
        "SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP DATABASE ostrel_bench_copy END\nGO\n"
        "CREATE DATABASE ostrel_bench_copy\nGO\n")
    try:
        if loaded_back("SQL Server", "bsqldb", client + ["-D", "ostrel_bench_copy"], dump_file,
                       env=env):
            sums = "SELECT COUNT(*), CHECKSUM_AGG(BINARY_CHECKSUM(*)) FROM dbo.bench_rows\n"
            a, b = (" ".join(run(sums, db).split()) for db in ("ostrel_bench", "ostrel_bench_copy"))
            check("SQL Server", a == b and a.startswith(f"{ROWS} "),
                  f"rows and CHECKSUM_AGG(BINARY_CHECKSUM(*)): original {a}, reloaded {b}")
    finally:
        os.remove(dump_file)
        run("ALTER DATABASE ostrel_bench_copy SET SINGLE_USER WITH ROLLBACK IMMEDIATE\nGO\n"
            "DROP DATABASE ostrel_bench_copy\nGO\n")
    bcp_file = os.path.join(work, "freebcp.txt")
    print("SQL Server: freebcp queryout -c ...", flush=True)
    legs["freebcp queryout -c"] = median([client_dump(
        ["freebcp", "SELECT * FROM ostrel_bench.dbo.bench_rows", "queryout", bcp_file, "-c",
         "-S", host, "-U", user, "-P", password], bcp_file, env=env) for _ in range(n)])
    os.remove(bcp_file)
    return None


# Each row of bench_rows as one text, every column with a mark for NULL, in
# the zone-carrying form of its type: what the ordered hash is made of.
ORA_ROW_TEXT = ("id || '|' || NVL(TO_CHAR(qty), '~') || '|' || name || '|' || NVL(note, '~') "
                "|| '|' || TO_CHAR(amount) || '|' || TO_CHAR(ratio) || '|' || "
                "TO_CHAR(created_at, 'YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM') || '|' || "
                "NVL(TO_CHAR(shipped_at, 'YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM'), '~') || '|' || "
                "active || '|' || NVL(TO_CHAR(flagged), '~')")


def sqlplus_lines(work, login, script):
    """Runs script in sqlplus -S after the login line and answers its output
    lines; fails on the first SQL error."""
    path = os.path.join(work, "sqlplus-out.sql")
    with open(path, "w") as f:
        f.write(login + "WHENEVER SQLERROR EXIT FAILURE\n" + script + "\nEXIT\n")
    with open(path) as stdin:
        proc = subprocess.run(["sqlplus", "-S", "-L", "/nolog"], stdin=stdin,
                              capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("sqlplus failed: " + proc.stdout.strip()[-500:])
    return proc.stdout.splitlines()


def oracle_digest(work, login):
    """The row count and a sha256 over each row's STANDARD_HASH in key order."""
    lines = sqlplus_lines(
        work, login, "SET PAGESIZE 0 FEEDBACK OFF HEADING OFF LINESIZE 100 ARRAYSIZE 1000\n"
        f"SELECT RAWTOHEX(STANDARD_HASH({ORA_ROW_TEXT}, 'SHA256')) FROM bench_rows ORDER BY id;")
    rows = [line.strip() for line in lines if line.strip()]
    return hashlib.sha256("\n".join(rows).encode()).hexdigest(), len(rows)


def oracle_dump_legs(work, n, check, checks):
    """The Oracle leg where a developer has a server and sqlplus: ostrel's
    ExportDatabase of bench_rows beside sqlplus spooling it as CSV, then the
    saved dump run in a new schema and compared. None when it cannot run."""
    addr = os.environ.get("OSTREL_TEST_ORACLE", "")
    if not addr or not shutil.which("sqlplus"):
        return None
    user = os.environ["OSTREL_TEST_ORACLE_USER"]
    admin = oracle_login(addr)
    print(f"filling Oracle table bench_rows ({ROWS:,} rows) ...", flush=True)
    sqlplus(work, addr, ORA_FILL)
    legs = {}
    host_port, _, service = addr.partition("/")
    host, _, port = host_port.rpartition(":")
    conn = {"name": "bench oracle", "type": "oracle", "host": host, "port": int(port),
            "username": user, "password": os.environ["OSTREL_TEST_ORACLE_PASSWORD"],
            "database": service}
    dump_file = os.path.join(work, "oracle.sql")
    copy_user = f"OSTREL_BENCH_{os.getpid()}"
    copy_pw = secrets.token_hex(12)
    try:
        print("Oracle: ostrel-serve ExportDatabase ...", flush=True)
        options = dict(OPTIONS, tables=["BENCH_ROWS"])

        legs["ostrel ExportDatabase"] = median(
            [ostrel_dump(work, conn, user.upper(), dump_file, options) for _ in range(n)])
        print("Oracle: sqlplus -S spooling CSV ...", flush=True)
        csv_file = os.path.join(work, "sqlplus.csv")

        def spool():
            wall, peak = sqlplus(work, addr, "SET MARKUP CSV ON\nSET ARRAYSIZE 1000\n"
                                 "SET FEEDBACK OFF\nSET TERMOUT OFF\n"
                                 f"SPOOL {csv_file}\nSELECT * FROM bench_rows;\nSPOOL OFF",
                                 time_it=True)
            return {"wall": wall, "peak": peak, "bytes": os.path.getsize(csv_file)}
        legs["sqlplus CSV"] = median([spool() for _ in range(n)])
        os.remove(csv_file)

        print(f"Oracle: running the saved dump with sqlplus in schema {copy_user} ...",
              flush=True)
        sqlplus_lines(work, admin, f'CREATE USER {copy_user} IDENTIFIED BY "{copy_pw}" '
                      "QUOTA UNLIMITED ON USERS;\n"
                      f"GRANT CREATE SESSION, CREATE TABLE, CREATE SEQUENCE TO {copy_user};")
        copy_login = f'CONNECT {copy_user}/"{copy_pw}"@//{addr}\n'
        try:
            sqlplus_lines(work, copy_login, "SET DEFINE OFF\nSET SQLBLANKLINES ON\n"
                          f"SET FEEDBACK OFF\nSET TERMOUT OFF\n@{dump_file}\nCOMMIT;")
        except RuntimeError as e:
            checks.append(f"Oracle: the saved dump did not run in sqlplus: {e}")
        else:
            (a, rows_a), (b, rows_b) = oracle_digest(work, admin), oracle_digest(work, copy_login)
            check("Oracle", a == b and rows_a == rows_b == ROWS,
                  f"{rows_b:,} rows reloaded, hash of the rows' STANDARD_HASH in key order")
    finally:
        if os.path.exists(dump_file):
            os.remove(dump_file)
        try:
            sqlplus_lines(work, admin, "WHENEVER SQLERROR CONTINUE\n"
                          f"DROP USER {copy_user} CASCADE;\nDROP TABLE bench_rows PURGE;")
        except RuntimeError:
            pass
    return legs


def main():
    import argparse
    parser = argparse.ArgumentParser(
        description="Big exports against mariadb-dump, pg_dump, sqlite3 .dump and sqlplus.")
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
               OSTREL_PORT_ECHO=str(free_port()), OSTREL_PORT_REDIS=str(free_port()),
               OSTREL_PORT_REDIS_TLS=str(free_port()), OSTREL_PORT_REDIS_RESP2=str(free_port()),
               OSTREL_SSH_USER=f"ostrelbench{os.getpid()}")
    # Per server: its legs (name -> figures) in order, ostrel's first, and the checks.
    dumps = {}
    checks = []
    skipped = []
    page = None
    started = False

    def check(what, ok, detail):
        checks.append(f"{what}: {detail}: " + ("same" if ok else "DIFFERENT"))

    def loaded_back(what, client, argv, dump_file, env=None):
        """Loads dump_file with a server's client; False (and the client's
        complaint among the checks) when it does not load."""
        with open(dump_file, "rb") as f:
            loaded = subprocess.run(argv, stdin=f, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, env=env)
        if loaded.returncode != 0:
            checks.append(f"{what}: the saved dump did not load with {client}: "
                          + loaded.stderr.decode(errors="replace").strip()[-500:])
        return loaded.returncode == 0

    try:
        print("starting servers (scripts/test-servers) ...", flush=True)
        srv = start_servers(servers, env)
        started = True

        # --- MariaDB
        host, port = srv["OSTREL_TEST_MYSQL"].rsplit(":", 1)
        root_sql = ["mariadb", "--no-defaults", f"--socket={srv['OSTREL_TEST_MYSQL_SOCKET']}",
                    "-uroot"]
        user, pw = srv["OSTREL_TEST_MYSQL_USER"], srv["OSTREL_TEST_MYSQL_PASSWORD"]
        tls = ["--ssl", f"--ssl-ca={srv['OSTREL_TEST_MYSQL_CA']}", "--ssl-verify-server-cert"]
        print(f"filling MariaDB table bench.bench_rows ({ROWS:,} rows) ...", flush=True)
        subprocess.run(root_sql + ["-e", "CREATE DATABASE bench"], check=True)
        subprocess.run(root_sql + ["bench"], input=MY_FILL.encode(), check=True)
        conn = {"name": "bench maria", "type": "mariadb", "host": host, "port": int(port),
                "username": user, "password": pw, "database": "bench", "useSSL": True,
                "caCert": srv["OSTREL_TEST_MYSQL_CA"]}
        dump_file = os.path.join(work, "mariadb.sql")
        print("MariaDB: ostrel-serve ExportDatabase ...", flush=True)
        legs = dumps["MariaDB"] = {}
        legs["ostrel ExportDatabase"] = median(
            [ostrel_dump(work, conn, "bench", dump_file) for _ in range(n)])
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
        check("MariaDB", a == b and copied == str(ROWS),
              f"CHECKSUM TABLE original {a}, reloaded {b}, {copied} rows reloaded")
        os.remove(dump_file)
        mdump_file = os.path.join(work, "mariadb-dump.sql")
        print("MariaDB: mariadb-dump ...", flush=True)
        legs["mariadb-dump"] = median([client_dump(
            ["mariadb-dump", "--no-defaults", "-h", host, "-P", port, "-u", user, f"-p{pw}"] +
            tls + [f"--result-file={mdump_file}", "bench", "bench_rows"], mdump_file)
            for _ in range(n)])
        os.remove(mdump_file)

        # --- PostgreSQL
        pg_host, pg_port = srv["OSTREL_TEST_POSTGRES"].rsplit(":", 1)
        psql = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                srv["OSTREL_TEST_POSTGRES_SOCKET"], "-p", pg_port, "-U", "postgres"]
        print(f"filling PostgreSQL table bench.bench_rows ({ROWS:,} rows) ...", flush=True)
        subprocess.run(psql + ["-d", "postgres", "-c", "CREATE DATABASE bench", "-c",
                               "CREATE DATABASE bench_copy"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(psql + ["-d", "bench"], input=PG_FILL.encode(), check=True,
                       stdout=subprocess.DEVNULL)
        pg_user, pg_pw = srv["OSTREL_TEST_POSTGRES_USER"], srv["OSTREL_TEST_POSTGRES_PASSWORD"]
        pg_conn = {"name": "bench pg", "type": "postgresql", "host": pg_host,
                   "port": int(pg_port), "username": pg_user, "password": pg_pw,
                   "database": "bench", "useSSL": True, "caCert": srv["OSTREL_TEST_POSTGRES_CA"]}
        dump_file = os.path.join(work, "postgres.sql")
        print("PostgreSQL: ostrel-serve ExportDatabase ...", flush=True)
        legs = dumps["PostgreSQL"] = {}
        legs["ostrel ExportDatabase"] = median(
            [ostrel_dump(work, pg_conn, "bench", dump_file) for _ in range(n)])
        print("PostgreSQL: loading the saved dump back with psql ...", flush=True)
        if loaded_back("PostgreSQL", "psql", psql + ["-d", "bench_copy"], dump_file):
            digest = "SELECT count(*) || ' ' || md5(string_agg(t::text, E'\\n' ORDER BY id)) " \
                     "FROM bench_rows t"
            a, b = (subprocess.run(psql + ["-At", "-d", db, "-c", digest], check=True,
                                   capture_output=True, text=True).stdout.strip()
                    for db in ("bench", "bench_copy"))
            check("PostgreSQL", a == b and a.startswith(f"{ROWS} "),
                  f"rows and md5 of the ordered rows: original {a}, reloaded {b}")
        os.remove(dump_file)
        # Both clients log in over TCP with TLS verified against the test CA.
        pg_env = dict(os.environ, PGPASSWORD=pg_pw, PGSSLMODE="verify-full",
                      PGSSLROOTCERT=srv["OSTREL_TEST_POSTGRES_CA"])
        pdump_file = os.path.join(work, "pg_dump.sql")
        for name, extra in (("pg_dump", []), ("pg_dump --inserts", ["--inserts"])):
            print(f"PostgreSQL: {name} ...", flush=True)
            legs[name] = median([client_dump(
                ["pg_dump", "-h", pg_host, "-p", pg_port, "-U", pg_user, "-d", "bench",
                 "-f", pdump_file] + extra, pdump_file, env=pg_env) for _ in range(n)])
        os.remove(pdump_file)

        # --- SQLite
        lite = os.path.join(work, "bench.db")
        print(f"filling SQLite file ({ROWS:,} rows) ...", flush=True)
        fill_sqlite(lite)
        lite_conn = {"name": "bench lite", "type": "sqlite", "filePath": lite}
        dump_file = os.path.join(work, "sqlite.sql")
        print("SQLite: ostrel-serve ExportDatabase ...", flush=True)
        legs = dumps["SQLite"] = {}
        legs["ostrel ExportDatabase"] = median(
            [ostrel_dump(work, lite_conn, "", dump_file) for _ in range(n)])
        print("SQLite: loading the saved dump back with sqlite3 ...", flush=True)
        copy = os.path.join(work, "copy.db")
        if loaded_back("SQLite", "sqlite3", ["sqlite3", "-bail", copy], dump_file):
            (a, rows_a), (b, rows_b) = sqlite_digest(lite), sqlite_digest(copy)
            check("SQLite", a == b and rows_b == ROWS,
                  f"every value with its type, {rows_b:,} rows reloaded")
        os.remove(dump_file)
        ldump_file = os.path.join(work, "sqlite3.sql")
        print("SQLite: sqlite3 .dump ...", flush=True)
        legs["sqlite3 .dump"] = median([client_dump(
            ["sqlite3", lite, f".output {ldump_file}", ".dump"], ldump_file) for _ in range(n)])
        os.remove(ldump_file)

        # --- SQL Server, where one is named
        note = mssql_dump(work, n, dumps, check, loaded_back)
        if note:
            skipped.append(note)

        # --- Oracle: only where a developer has a server and sqlplus.
        ora_legs = oracle_dump_legs(work, n, check, checks)
        if ora_legs:
            dumps["Oracle"] = ora_legs
        else:
            skipped.append("Oracle: skipped (it needs OSTREL_TEST_ORACLE host:port/service, with "
                           "OSTREL_TEST_ORACLE_USER and OSTREL_TEST_ORACLE_PASSWORD, and sqlplus "
                           "on the PATH)")

        # --- the page: CSV and JSON of a 1,000,000-row result from the query tab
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
            stop_servers(servers, env)
        shutil.rmtree(work, ignore_errors=True)

    mib = lambda kib: kib / 1024.0
    print()
    print(f"SQL dump of a table of {ROWS:,} rows x 10 columns, per server")
    print(f"{'server':<12}{'leg':<24}{'wall s':>9}{'peak MiB':>11}{'file MiB':>11}"
          f"{'ostrel / it':>13}  runs (s)")
    for server, legs in dumps.items():
        ours = legs["ostrel ExportDatabase"]
        for name, r in legs.items():
            runs = " ".join(f"{w:.2f}" for w in r["walls"])
            ratio = f"{ours['wall'] / r['wall']:12.2f}x" if r is not ours else f"{'':>13}"
            print(f"{server:<12}{name:<24}{r['wall']:9.2f}{mib(r['peak']):11.1f}"
                  f"{r['bytes'] / 1048576:11.1f}{ratio}  {runs}")
        peak = mib(ours["peak"])
        print(f"{'':<12}ostrel-serve peak {peak:.1f} MiB: "
              + (f"under {PEAK_LIMIT_MIB} MB" if peak * 1.048576 < PEAK_LIMIT_MIB else
                 f"OVER {PEAK_LIMIT_MIB} MB"))
        if "freebcp queryout -c" in legs:
            ratio = ours["wall"] / legs["freebcp queryout -c"]["wall"]
            print(f"{'':<12}wall {ratio:.2f}x freebcp's: "
                  + (f"within {MSSQL_WALL_LIMIT}x" if ratio <= MSSQL_WALL_LIMIT else
                     f"OVER {MSSQL_WALL_LIMIT}x"))
        if server == "Oracle":
            ratio = ours["wall"] / legs["sqlplus CSV"]["wall"]
            print(f"{'':<12}wall {ratio:.2f}x sqlplus's: "
                  + ("within the 2.0x target" if ratio <= 2.0 else "OVER the 2.0x target"))
    for line in skipped:
        print(line)
    print("ostrel / it = ostrel's wall time over that client's (below 1: ostrel is faster)")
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
