#!/usr/bin/env python3
"""The structure comparison of two schemas of 1,000 tables each, through
ostrel-serve, beside the mariadb client reading the same catalogue.

Started by bench/sync (which builds build/release first). It starts its own
servers (scripts/test-servers in a temporary folder; the ports and SSH login
of the environment when set, else free ones), builds two schemas of 1,000
tables (5 columns, a primary key, an index, a foreign key on every tenth
table; 1% of the tables differ) on MariaDB and in two SQLite files, and
measures, N times each (--repeat, default 3), the median shown with every
run:

- CompareStructure, then GenerateStructureSyncScript, through a fresh
  ostrel-serve per run: wall time, the back end's own CPU time (utime+stime
  of ostrel-serve over the two calls) and its peak memory (VmHWM);
- on MariaDB, `mariadb --batch` running the catalogue queries the driver
  sends (tables, columns, indexes, foreign keys, triggers, views) for both
  schemas, to /dev/null.

Prints each figure beside the targets: back-end CPU under 1 s (and, on
SQLite, wall time too); on MariaDB wall time at most 1.5x the client's;
peak under 64 MiB.

Then the data comparison (--part data runs only it, --part structure only the
above): two tables of 1,000,000 rows of the result-path shape (bigint key) and
again of 100,000 rows, on MariaDB and in two SQLite files, 1% of the rows
differing (a third missing on the target, a third extra there, a third
changed). Per size and server, N fresh ostrel-serve runs of CompareData and
then GenerateDataSyncScript for the table, each call timed, with the back
end's peak memory; beside them the server's client reading both tables once
in key order to /dev/null (`mariadb --batch`, `sqlite3 -batch`, the two times
summed). Targets: each call at most 1.2x the two reads; the peak under 64 MiB
at both sizes, the two sizes' peaks within 8 MiB. The script of the last run
is applied through ExecuteSyncScript and the target checked equal to the
source (CHECKSUM TABLE; an ordered digest of the rows on SQLite).
"""
import argparse
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_path import (MY_FILL, Serve, fill_sqlite, peak_kib, run_client,  # noqa: E402
                         servers_env, start_servers, stop_servers)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLES = 1000
ROWS = 1_000_000
SIZES = ((1_000_000, "bench_rows"), (100_000, "bench_small"))


def median(values):
    s = sorted(values)
    return s[len(s) // 2]


def cpu_seconds(pid):
    """utime + stime of a process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def schema_sql(differ, sqlite):
    """The statements of one schema; differ: whether 1% of its tables differ."""
    out = []
    for i in range(1, TABLES + 1):
        name = f"t{i:04d}"
        cols = ["id INTEGER PRIMARY KEY" if sqlite else "id int NOT NULL PRIMARY KEY",
                "a int", "b varchar(40)", "c datetime", "d text"]
        if differ and i % 100 == 0:
            cols[2] = "b varchar(80)"  # a modified column
            cols.append("e int")        # and a missing one
        if i % 10 == 0 and i > 1:
            cols.append(f"CONSTRAINT fk_{name} FOREIGN KEY (a) REFERENCES t{i - 1:04d} (id)")
        out.append(f"CREATE TABLE {name} ({', '.join(cols)})")
        out.append(f"CREATE INDEX ix_{name}_a ON {name} (a)")
    return out


def catalogue_queries(schema):
    """The queries the MySQL driver sends for one side of a comparison."""
    s = f"'{schema}'"
    return [
        "SELECT TABLE_NAME, TABLE_ROWS, DATA_LENGTH, ENGINE, TABLE_COMMENT FROM "
        f"information_schema.TABLES WHERE TABLE_SCHEMA = {s} AND TABLE_TYPE IN "
        "('BASE TABLE', 'SYSTEM VERSIONED')",
        "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLUMN_KEY, "
        "EXTRA, COLUMN_COMMENT, IS_GENERATED, GENERATION_EXPRESSION FROM "
        f"information_schema.COLUMNS WHERE TABLE_SCHEMA = {s} ORDER BY TABLE_NAME, "
        "ORDINAL_POSITION",
        "SELECT TABLE_NAME, INDEX_NAME, COLUMN_NAME, NON_UNIQUE, INDEX_TYPE, SEQ_IN_INDEX FROM "
        f"information_schema.STATISTICS WHERE TABLE_SCHEMA = {s}",
        "SELECT k.TABLE_NAME, k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, "
        "k.REFERENCED_COLUMN_NAME, r.UPDATE_RULE, r.DELETE_RULE FROM "
        "information_schema.KEY_COLUMN_USAGE k JOIN information_schema.REFERENTIAL_CONSTRAINTS r "
        "ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.TABLE_NAME = k.TABLE_NAME AND "
        f"r.CONSTRAINT_NAME = k.CONSTRAINT_NAME WHERE k.TABLE_SCHEMA = {s} AND "
        "k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY k.TABLE_NAME, k.CONSTRAINT_NAME, "
        "k.ORDINAL_POSITION",
        "SELECT EVENT_OBJECT_TABLE, TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING, "
        f"ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = {s} "
        "ORDER BY EVENT_OBJECT_TABLE, TRIGGER_NAME",
        f"SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS WHERE TABLE_SCHEMA = {s}",
    ]


def structure_leg(work, config, source_db, target_db):
    serve = Serve(work)
    try:
        conn = serve.call("SaveConnection", config)
        serve.call("Connect", conn)
        opts = serve.call("GetDefaultStructureOptions")
        cpu0 = cpu_seconds(serve.proc.pid)
        start = time.monotonic()
        result = serve.call("CompareStructure", conn, source_db, conn, target_db, opts)
        script = serve.call("GenerateStructureSyncScript", conn, source_db, conn, target_db, opts)
        wall = time.monotonic() - start
        cpu = cpu_seconds(serve.proc.pid) - cpu0
        peak = peak_kib(serve.proc.pid)
        diffs = len(result.get("structureDiffs") or [])
        if result.get("tablesCompared") != TABLES or diffs != 20 or not script:
            raise RuntimeError(f"unexpected comparison: {result.get('tablesCompared')} tables, "
                               f"{diffs} differences")
        return {"wall": wall, "cpu": cpu, "peak": peak}
    finally:
        serve.close()


def sqlite_leg(work, source, target):
    # One connection per file: the two are compared across two connections.
    serve = Serve(work)
    try:
        ids = []
        for name, path in (("src", source), ("dst", target)):
            ids.append(serve.call("SaveConnection", {"name": name, "type": "sqlite",
                                                     "filePath": path}))
            serve.call("Connect", ids[-1])
        opts = serve.call("GetDefaultStructureOptions")
        cpu0 = cpu_seconds(serve.proc.pid)
        start = time.monotonic()
        result = serve.call("CompareStructure", ids[0], "", ids[1], "", opts)
        script = serve.call("GenerateStructureSyncScript", ids[0], "", ids[1], "", opts)
        wall = time.monotonic() - start
        cpu = cpu_seconds(serve.proc.pid) - cpu0
        peak = peak_kib(serve.proc.pid)
        diffs = len(result.get("structureDiffs") or [])
        # Each differing table is rebuilt (a changed column): one difference.
        if result.get("tablesCompared") != TABLES or diffs != 10 or not script:
            raise RuntimeError(f"unexpected comparison: {result.get('tablesCompared')} tables, "
                               f"{diffs} differences")
        return {"wall": wall, "cpu": cpu, "peak": peak}
    finally:
        serve.close()


def structure_part(work, srv, n):
    """The structure comparison on both servers; the legs by name."""
    legs = {}
    print(f"SQLite: two files of {TABLES:,} tables ...", flush=True)
    files = []
    for name, differ in (("src", False), ("dst", True)):
        path = os.path.join(work, f"{name}.sqlite")
        db = sqlite3.connect(path)
        for sql in schema_sql(differ, True):
            db.execute(sql)
        db.commit()
        db.close()
        os.chmod(path, 0o644)
        files.append(path)
    print("SQLite: CompareStructure + GenerateStructureSyncScript ...", flush=True)
    legs["sqlite"] = [sqlite_leg(work, files[0], files[1]) for _ in range(n)]

    my_host, my_port = srv["OSTREL_TEST_MYSQL"].rsplit(":", 1)
    sock = srv.get("OSTREL_TEST_MYSQL_SOCKET", "")
    root = ["mariadb", "--no-defaults", f"--socket={sock}", "-uroot"]
    print(f"MariaDB: two schemas of {TABLES:,} tables ...", flush=True)
    for name, differ in (("sync_src", False), ("sync_dst", True)):
        subprocess.run(root + ["-e", f"CREATE DATABASE {name}"], check=True)
        text = ";\n".join(["SET foreign_key_checks = 0"] + schema_sql(differ, False)) + ";\n"
        subprocess.run(root + [name], input=text.encode(), check=True)
    user, pw = srv["OSTREL_TEST_MYSQL_USER"], srv["OSTREL_TEST_MYSQL_PASSWORD"]
    client = ["mariadb", "--no-defaults", "--batch", "-h", my_host, "-P", my_port, "-u", user,
              f"-p{pw}", "--ssl", f"--ssl-ca={srv['OSTREL_TEST_MYSQL_CA']}",
              "--ssl-verify-server-cert"]
    queries = ";\n".join(catalogue_queries("sync_src") + catalogue_queries("sync_dst")) + ";\n"
    qfile = os.path.join(work, "catalogue.sql")
    with open(qfile, "w") as f:
        f.write(queries)
    print("MariaDB: mariadb --batch, the catalogue queries of both schemas ...", flush=True)
    legs["client"] = []
    for _ in range(n):
        with open(qfile, "rb") as stdin:
            legs["client"].append(run_client(client, stdin=stdin))
    config = {"name": "bench maria", "type": "mariadb", "host": my_host, "port": int(my_port),
              "username": user, "password": pw, "useSSL": True,
              "caCert": srv["OSTREL_TEST_MYSQL_CA"]}
    print("MariaDB: CompareStructure + GenerateStructureSyncScript ...", flush=True)
    legs["mariadb"] = [structure_leg(work, config, "sync_src", "sync_dst") for _ in range(n)]
    return legs


def report_structure(legs, n):
    runs = lambda values: ", ".join(f"{v:.2f}" for v in values)
    verdict = lambda ok: "met" if ok else "MISSED"
    print()
    print(f"Structure comparison of two schemas of {TABLES:,} tables (median of {n}; runs in "
          "brackets)")
    client_wall = median([w for w, _ in legs["client"]])
    print(f"mariadb --batch, the catalogue of both: {client_wall:6.2f} s  "
          f"({runs(w for w, _ in legs['client'])})")
    for key, label in (("mariadb", "MariaDB"), ("sqlite", "SQLite")):
        r = legs[key]
        wall = median([x["wall"] for x in r])
        cpu = median([x["cpu"] for x in r])
        peak = max(x["peak"] for x in r) / 1024
        print(f"{label}: compare + script wall {wall:6.2f} s ({runs(x['wall'] for x in r)}), "
              f"back-end CPU {cpu:5.2f} s ({runs(x['cpu'] for x in r)}) target < 1 s: "
              f"{verdict(cpu < 1)}; peak {peak:.0f} MiB target < 64 MiB: {verdict(peak < 64)}")
        if key == "mariadb":
            ratio = wall / client_wall
            print(f"  wall against the client: {ratio:.2f}x  target <= 1.5x: {verdict(ratio <= 1.5)}")
        else:
            print(f"  wall target < 1 s: {verdict(wall < 1)}")


def differ_sql(table, rows, sqlite):
    """Makes 1% of a copied table differ: a third of those rows deleted (the
    source's to insert), a third added past the source's last key (to
    delete) and a third changed (to update)."""
    third = rows // 300
    concat = "name || ' changed'" if sqlite else "CONCAT(name, ' changed')"
    return [
        f"DELETE FROM {table} WHERE id % 300 = 0",
        f"UPDATE {table} SET name = {concat}, qty = NULL WHERE id % 300 = 150",
        f"INSERT INTO {table} SELECT id + {rows}, qty, name, note, amount, ratio, created_at, "
        f"shipped_at, active, flagged FROM {table} WHERE id <= {third}",
    ]


def data_options(serve, table):
    opts = serve.call("GetDefaultDataOptions")
    opts.update({"deleteExtra": True, "includeTables": [table]})
    return opts


def data_leg(work, configs, databases, table):
    """One fresh ostrel-serve: CompareData, then GenerateDataSyncScript of the
    table, each timed; the back end's peak over both; the script."""
    serve = Serve(work)
    try:
        ids = []
        for config in configs:
            ids.append(serve.call("SaveConnection", config))
            serve.call("Connect", ids[-1])
        target = ids[-1]
        source = ids[0]
        opts = data_options(serve, table)
        args = (source, databases[0], target, databases[1])
        start = time.monotonic()
        result = serve.call("CompareData", *args, opts)
        compare = time.monotonic() - start
        start = time.monotonic()
        script = serve.call("GenerateDataSyncScript", *args, table, opts)
        generate = time.monotonic() - start
        peak = peak_kib(serve.proc.pid)
        counts = (result.get("rowsToInsert"), result.get("rowsToUpdate"),
                  result.get("rowsToDelete"))
        return {"compare": compare, "script": generate, "peak": peak, "counts": counts,
                "text": script}
    finally:
        serve.close()


def apply_script(work, configs, database, script):
    serve = Serve(work)
    try:
        target = serve.call("SaveConnection", configs[-1])
        serve.call("Connect", target)
        result = serve.call("ExecuteSyncScript", target, database, script, False)
        return result
    finally:
        serve.close()


def sqlite_digest(path, table):
    db = sqlite3.connect(path)
    h = hashlib.sha256()
    for row in db.execute(f"SELECT * FROM {table} ORDER BY id"):
        h.update(repr(row).encode())
    db.close()
    return h.hexdigest()


def data_part(work, srv, n):
    """The data comparison on both servers at both sizes; a list of results."""
    results = []
    # SQLite: the source file holds both sizes; the target is its copy, made
    # to differ.
    src = os.path.join(work, "data_src.sqlite")
    dst = os.path.join(work, "data_dst.sqlite")
    print(f"SQLite: two files of {ROWS:,} and 100,000 rows ...", flush=True)
    fill_sqlite(src)
    db = sqlite3.connect(src)
    ddl = db.execute("SELECT sql FROM sqlite_master WHERE name = 'bench_rows'").fetchone()[0]
    db.execute(ddl.replace("bench_rows", "bench_small", 1))
    db.execute("INSERT INTO bench_small SELECT * FROM bench_rows WHERE id <= 100000")
    db.commit()
    db.close()
    shutil.copy(src, dst)
    db = sqlite3.connect(dst)
    for rows, table in SIZES:
        for sql in differ_sql(table, rows, True):
            db.execute(sql)
    db.commit()
    db.close()
    for path in (src, dst):
        os.chmod(path, 0o644)
    sqlite_configs = [{"name": "src", "type": "sqlite", "filePath": src},
                      {"name": "dst", "type": "sqlite", "filePath": dst}]

    my_host, my_port = srv["OSTREL_TEST_MYSQL"].rsplit(":", 1)
    sock = srv.get("OSTREL_TEST_MYSQL_SOCKET", "")
    root = ["mariadb", "--no-defaults", f"--socket={sock}", "-uroot"]
    print(f"MariaDB: two databases of {ROWS:,} and 100,000 rows ...", flush=True)
    setup = ["CREATE DATABASE data_src", "USE data_src", MY_FILL.strip().rstrip(";"),
             "CREATE TABLE bench_small LIKE bench_rows",
             "INSERT INTO bench_small SELECT * FROM bench_rows WHERE id <= 100000",
             "CREATE DATABASE data_dst", "USE data_dst",
             "CREATE TABLE bench_rows LIKE data_src.bench_rows",
             "INSERT INTO bench_rows SELECT * FROM data_src.bench_rows",
             "CREATE TABLE bench_small LIKE data_src.bench_small",
             "INSERT INTO bench_small SELECT * FROM data_src.bench_small"]
    for rows, table in SIZES:
        setup += differ_sql(table, rows, False)
    subprocess.run(root, input=(";\n".join(setup) + ";\n").encode(), check=True)
    user, pw = srv["OSTREL_TEST_MYSQL_USER"], srv["OSTREL_TEST_MYSQL_PASSWORD"]
    subprocess.run(root + ["-e", f"GRANT ALL ON data_src.* TO '{user}'@'%'; "
                           f"GRANT ALL ON data_dst.* TO '{user}'@'%'"], check=True)
    maria = {"name": "bench maria", "type": "mariadb", "host": my_host, "port": int(my_port),
             "username": user, "password": pw, "useSSL": True, "caCert": srv["OSTREL_TEST_MYSQL_CA"]}
    client = ["mariadb", "--no-defaults", "--batch", "-h", my_host, "-P", my_port, "-u", user,
              f"-p{pw}", "--ssl", f"--ssl-ca={srv['OSTREL_TEST_MYSQL_CA']}",
              "--ssl-verify-server-cert"]

    for rows, table in SIZES:
        sides = (
            ("MariaDB", [maria], ("data_src", "data_dst"),
             lambda db: client + ["-e", f"SELECT * FROM {db}.{table} ORDER BY id"]),
            ("SQLite", sqlite_configs, ("", ""),
             lambda db: ["sqlite3", "-batch", src if db == "src" else dst,
                         f"SELECT * FROM {table} ORDER BY id"]),
        )
        for label, configs, databases, read in sides:
            names = databases if label == "MariaDB" else ("src", "dst")
            print(f"{label}, {rows:,} rows: the client's two reads ...", flush=True)
            reads = []
            for _ in range(n):
                reads.append(sum(run_client(read(name))[0] for name in names))
            print(f"{label}, {rows:,} rows: CompareData + GenerateDataSyncScript ...", flush=True)
            legs = [data_leg(work, configs, databases, table) for _ in range(n)]
            script = legs[-1]["text"]
            applied = apply_script(work, configs, databases[1], script)
            if label == "MariaDB":
                out = subprocess.run(root + ["-N", "-e", f"CHECKSUM TABLE data_src.{table}, "
                                             f"data_dst.{table}"],
                                     check=True, capture_output=True, text=True).stdout.split("\n")
                sums = [line.split("\t")[-1] for line in out if line.strip()]
                equal = len(sums) == 2 and sums[0] == sums[1]
            else:
                equal = sqlite_digest(src, table) == sqlite_digest(dst, table)
            results.append({"label": label, "rows": rows, "reads": reads, "legs": legs,
                            "script_bytes": len(script.encode()), "equal": equal,
                            "applied": applied})
    return results


def report_data(results, n):
    runs = lambda values: ", ".join(f"{v:.2f}" for v in values)
    verdict = lambda ok: "met" if ok else "MISSED"
    print()
    print(f"Data comparison, 1% of the rows differing (median of {n}; runs in brackets)")
    peaks = {}
    for r in results:
        read = median(r["reads"])
        legs = r["legs"]
        compare = median([x["compare"] for x in legs])
        script = median([x["script"] for x in legs])
        peak = max(x["peak"] for x in legs) / 1024
        peaks.setdefault(r["label"], []).append(peak)
        ins, _, dele = legs[-1]["counts"]
        print(f"{r['label']}, {r['rows']:,} rows: client's two reads {read:6.2f} s "
              f"({runs(r['reads'])})")
        print(f"  CompareData           {compare:6.2f} s ({runs(x['compare'] for x in legs)}) "
              f"{compare / read:.2f}x  target <= 1.2x: {verdict(compare <= 1.2 * read)}")
        print(f"  GenerateDataSyncScript {script:5.2f} s ({runs(x['script'] for x in legs)}) "
              f"{script / read:.2f}x  target <= 1.2x: {verdict(script <= 1.2 * read)}")
        print(f"  peak {peak:.0f} MiB target < 64 MiB: {verdict(peak < 64)}; {ins:,} keys to "
              f"insert, {dele:,} to delete; script {r['script_bytes'] / 1e6:.1f} MB; "
              f"applied: {r['applied'].get('statementsRun')} statements, "
              f"target equals source: {verdict(r['equal'])}")
    for label, values in peaks.items():
        spread = max(values) - min(values)
        print(f"{label}: peaks at the two sizes {spread:.1f} MiB apart  target within 8 MiB: "
              f"{verdict(spread <= 8)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--part", choices=("all", "structure", "data"), default="all")
    args = parser.parse_args()
    n = max(1, args.repeat)
    data_results = None
    work = tempfile.mkdtemp(prefix="ostrel-bench-sync-")
    os.chmod(work, 0o755)
    servers = os.path.join(work, "servers")
    env = servers_env()
    started = False
    legs = {}
    try:
        print("starting servers (scripts/test-servers) ...", flush=True)
        srv = start_servers(servers, env)
        started = True

        if args.part in ("all", "structure"):
            legs = structure_part(work, srv, n)
        if args.part in ("all", "data"):
            data_results = data_part(work, srv, n)
    finally:
        if started:
            stop_servers(servers, env)
        shutil.rmtree(work, ignore_errors=True)

    if legs:
        report_structure(legs, n)
    if data_results:
        report_data(data_results, n)


if __name__ == "__main__":
    main()
