#!/usr/bin/env python3
"""How fast a big result reaches the page, against the servers' own clients.

Runs SELECT of 1,000,000 rows x 10 mixed columns (integers, text, numeric,
timestamptz, boolean, NULLs) through the bound operation ExecuteQuery of
ostrel-serve (HTTP, JSON included) for PostgreSQL, MariaDB and SQLite, and the
same query through `psql -At` and `mariadb --batch` to /dev/null. Prints wall
time and peak memory of each leg and the ratios. Started by bench/run.

It starts its own servers (scripts/test-servers with a temporary folder, on
free ports) and, per leg, its own ostrel-serve with a throwaway
XDG_CONFIG_HOME/XDG_DATA_HOME, so that each leg's peak memory is its own.
"""
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVE = os.path.join(ROOT, "build", "release", "src", "shell", "ostrel-serve")
STUDIO = os.path.join(ROOT, "build", "release", "src", "shell", "ostrel-studio")
ROWS = 1_000_000
QUERY = "SELECT * FROM bench_rows ORDER BY id"

# Ten columns: id, a nullable integer, two texts (one nullable), numeric,
# double, two timestamps (one nullable), two booleans (one nullable).
PG_FILL = f"""
CREATE TABLE bench_rows (
  id bigint PRIMARY KEY, qty integer, name text NOT NULL, note text,
  amount numeric(12,2) NOT NULL, ratio double precision NOT NULL,
  created_at timestamptz NOT NULL, shipped_at timestamptz,
  active boolean NOT NULL, flagged boolean);
INSERT INTO bench_rows
SELECT g, CASE WHEN g % 7 = 0 THEN NULL ELSE (g * 37) % 100000 END,
       'customer ' || g, CASE WHEN g % 3 = 0 THEN NULL ELSE md5(g::text) END,
       (g % 100000) / 100.0 + 0.25, g / 7.0,
       timestamptz '2024-01-01 00:00:00+00' + g * interval '1.000123 second',
       CASE WHEN g % 5 = 0 THEN NULL ELSE timestamptz '2024-06-01 12:00:00+00' + g * interval '1 minute' END,
       g % 2 = 0, CASE WHEN g % 4 = 0 THEN NULL ELSE g % 3 = 0 END
FROM generate_series(1, {ROWS}) AS g;
ANALYZE bench_rows;
"""

MY_FILL = f"""
CREATE TABLE bench_rows (
  id bigint PRIMARY KEY, qty int, name varchar(40) NOT NULL, note varchar(40),
  amount decimal(12,2) NOT NULL, ratio double NOT NULL,
  created_at timestamp(6) NOT NULL, shipped_at timestamp(6) NULL,
  active boolean NOT NULL, flagged boolean);
INSERT INTO bench_rows
SELECT g, IF(g % 7 = 0, NULL, (g * 37) % 100000), CONCAT('customer ', g),
       IF(g % 3 = 0, NULL, MD5(g)), (g % 100000) / 100.0 + 0.25, g / 7.0,
       TIMESTAMP '2024-01-01 00:00:00' + INTERVAL g * 1000123 MICROSECOND,
       IF(g % 5 = 0, NULL, TIMESTAMP '2024-06-01 12:00:00' + INTERVAL g MINUTE),
       g % 2 = 0, IF(g % 4 = 0, NULL, g % 3 = 0)
FROM (SELECT seq AS g FROM seq_1_to_{ROWS}) AS s;
"""

# The same ten columns on Oracle, filled by sqlplus where a developer has a
# server (OSTREL_TEST_ORACLE); 0/1 numbers stand for the booleans.
ORA_FILL = """
WHENEVER SQLERROR CONTINUE
DROP TABLE bench_rows PURGE;
WHENEVER SQLERROR EXIT FAILURE
CREATE TABLE bench_rows (
  id NUMBER(19) PRIMARY KEY, qty NUMBER(10), name VARCHAR2(40) NOT NULL, note VARCHAR2(40),
  amount NUMBER(12,2) NOT NULL, ratio BINARY_DOUBLE NOT NULL,
  created_at TIMESTAMP(6) WITH TIME ZONE NOT NULL, shipped_at TIMESTAMP(6) WITH TIME ZONE,
  active NUMBER(1) NOT NULL, flagged NUMBER(1));
INSERT /*+ APPEND */ INTO bench_rows
SELECT g, CASE WHEN MOD(g, 7) = 0 THEN NULL ELSE MOD(g * 37, 100000) END, 'customer ' || g,
       CASE WHEN MOD(g, 3) = 0 THEN NULL ELSE RAWTOHEX(STANDARD_HASH(TO_CHAR(g), 'MD5')) END,
       MOD(g, 100000) / 100 + 0.25, g / 7,
       TIMESTAMP '2024-01-01 00:00:00 +00:00' + NUMTODSINTERVAL(g * 1.000123, 'SECOND'),
       CASE WHEN MOD(g, 5) = 0 THEN NULL
            ELSE TIMESTAMP '2024-06-01 12:00:00 +00:00' + NUMTODSINTERVAL(g, 'MINUTE') END,
       MOD(g, 2), CASE WHEN MOD(g, 4) = 0 THEN NULL ELSE CASE WHEN MOD(g, 3) = 0 THEN 1 ELSE 0 END END
FROM (SELECT (a.n - 1) * 1000 + b.n AS g
      FROM (SELECT level AS n FROM dual CONNECT BY level <= 1000) a,
           (SELECT level AS n FROM dual CONNECT BY level <= 1000) b)
WHERE g <= %d;
COMMIT;
""" % ROWS


def oracle_login(addr):
    """The sqlplus CONNECT line for the developer's server: the password goes
    in a script on sqlplus's standard input, never on its command line."""
    user = os.environ["OSTREL_TEST_ORACLE_USER"]
    password = os.environ["OSTREL_TEST_ORACLE_PASSWORD"]
    return f'CONNECT {user}/"{password}"@//{addr}\n'


def sqlplus(work, addr, script, time_it=False):
    path = os.path.join(work, "sqlplus.sql")
    with open(path, "w") as f:
        f.write(oracle_login(addr) + script + "\nEXIT\n")
    with open(path) as stdin:
        if time_it:
            return run_client(["sqlplus", "-S", "-L", "/nolog"], stdin=stdin)
        subprocess.run(["sqlplus", "-S", "-L", "/nolog"], stdin=stdin, check=True,
                       stdout=subprocess.DEVNULL)


def oracle_legs(work, addr, n):
    """sqlplus -S with SET ARRAYSIZE 1000 spooling to /dev/null beside
    ostrel-serve's ExecuteQuery, on the developer's Oracle server."""
    print("filling Oracle table bench_rows ...", flush=True)
    sqlplus(work, addr, ORA_FILL)
    results = {}
    print("Oracle: sqlplus -S ...", flush=True)
    results["sqlplus"] = repeated(n, lambda: as_leg(sqlplus(
        work, addr, "SET ARRAYSIZE 1000 PAGESIZE 0 FEEDBACK OFF HEADING OFF LINESIZE 400\n"
        "SET TERMOUT OFF\nSPOOL /dev/null\n" + QUERY + ";\nSPOOL OFF", time_it=True)))
    host_port, _, service = addr.partition("/")
    host, _, port = host_port.rpartition(":")
    conn = {"name": "bench oracle", "type": "oracle", "host": host, "port": int(port),
            "username": os.environ["OSTREL_TEST_ORACLE_USER"],
            "password": os.environ["OSTREL_TEST_ORACLE_PASSWORD"], "database": service}
    print("Oracle: ostrel-serve ExecuteQuery ...", flush=True)
    results["ostrel Oracle"] = repeated(n, lambda: ostrel_leg(work, conn, ""))
    sqlplus(work, addr, "DROP TABLE bench_rows PURGE;")
    return results


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def servers_env():
    """The environment for scripts/test-servers: the ports and the SSH login
    given in the environment, else free ports and a login of its own (the
    default one's home would be moved away from another run's)."""
    env = dict(os.environ)
    for key in ("OSTREL_PORT_POSTGRES", "OSTREL_PORT_MYSQL", "OSTREL_PORT_SSH", "OSTREL_PORT_ECHO",
                "OSTREL_PORT_REDIS", "OSTREL_PORT_REDIS_TLS", "OSTREL_PORT_REDIS_RESP2"):
        env.setdefault(key, str(free_port()))
    env.setdefault("OSTREL_SSH_USER", f"ostrelbench{os.getpid()}")
    return env


def start_servers(servers, env, quiet=False):
    """Starts the test servers in the folder servers and gives the variables
    of the env file they write (addresses, logins, sockets, CAs)."""
    subprocess.run([os.path.join(ROOT, "scripts", "test-servers"), "start", servers],
                   check=True, cwd=ROOT, env=env,
                   stdout=subprocess.DEVNULL if quiet else None)
    srv = {}
    with open(os.path.join(servers, "env")) as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            if k:
                srv[k] = v
    return srv


def stop_servers(servers, env, quiet=False):
    subprocess.run([os.path.join(ROOT, "scripts", "test-servers"), "stop", servers],
                   cwd=ROOT, env=env, stdout=subprocess.DEVNULL if quiet else None)


def fill_sqlite(path):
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
        "g % 2 = 0, CASE WHEN g % 4 = 0 THEN NULL ELSE g % 3 = 0 END FROM seq", (ROWS,))
    db.commit()
    db.close()


def peak_kib(pid):
    """The peak resident set (VmHWM) of a running process, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_client(argv, env=None, stdin=None):
    """Runs a command-line client with its output to /dev/null (its input from
    stdin when given); wall seconds and its own peak RSS (KiB). GNU time forks the client from its own small
    process: a client spawned straight from this one would be charged this
    process's peak (Linux carries the pre-exec high-water mark into
    ru_maxrss)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as fig, open(os.devnull, "wb") as null:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", fig.name, "-f", "%M"] + argv, stdout=null,
                              stderr=subprocess.PIPE, env=env, stdin=stdin)
        wall = time.monotonic() - start
        if proc.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({proc.returncode}): "
                               f"{proc.stderr.decode(errors='replace').strip()}")
        return wall, int(fig.read().split()[-1])


class Serve:
    """One ostrel-serve with a throwaway configuration and data folder;
    extra_env adds variables (a save dialog's answer, say), timeout bounds
    each call in seconds."""

    def __init__(self, work, extra_env=None, timeout=600):
        self.home = tempfile.mkdtemp(prefix="serve-", dir=work)
        self.timeout = timeout
        # The maker's addresses point at a closed loopback port: the start-up
        # update check sends nothing off the machine.
        nowhere = "http://127.0.0.1:9"
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", TMPDIR=self.home, OSTREL_SERVICE_URL=nowhere,
                   OSTREL_SERVICE_DEV_URL=nowhere, OSTREL_SITE_URL=nowhere,
                   OSTREL_SITE_DEV_URL=nowhere, **(extra_env or {}))
        self.proc = subprocess.Popen([SERVE, "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        line = self.proc.stdout.readline().decode()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=(\S+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError(f"ostrel-serve did not start: {line!r}")
        self.base = f"http://127.0.0.1:{m.group(1)}"
        self.token = m.group(2)

    def call_raw(self, op, args):
        req = urllib.request.Request(f"{self.base}/rpc/{op}", data=json.dumps(args).encode(),
                                     headers={"X-Ostrel-Token": self.token,
                                              "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as r:
                return r.read()
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{op}: {e.code} {e.read().decode(errors='replace')}") from None

    def call(self, op, *args):
        body = self.call_raw(op, list(args))
        return json.loads(body) if body else None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def timed_call(serve, work, op, args):
    """POSTs one bound call with curl, the reply going to a file: wall seconds to
    the last byte and to the first, and the file's path. curl reads at the
    speed the server sends; Python's own HTTP client would add a second of
    its own to a 130 MB reply."""
    body = os.path.join(work, "args.json")
    with open(body, "w") as f:
        json.dump(args, f)
    reply = os.path.join(work, "reply.json")
    start = time.monotonic()
    proc = subprocess.run(
        ["curl", "-sS", "--fail-with-body", "-o", reply, "-w", "%{http_code} %{time_starttransfer}",
         "-H", f"X-Ostrel-Token: {serve.token}", "-H", "Content-Type: application/json",
         "--data-binary", f"@{body}", f"{serve.base}/rpc/{op}"],
        capture_output=True, text=True, timeout=900)
    wall = time.monotonic() - start
    if proc.returncode != 0:
        with open(reply, errors="replace") as f:
            raise RuntimeError(f"{op}: curl {proc.returncode} {proc.stdout} {f.read(2000)}")
    _, first = proc.stdout.split()
    return wall, float(first), reply


def ostrel_leg(work, config, database, prepare=None):
    """Saves and opens the connection, then times ExecuteQuery of the whole
    result (read to the last byte of the JSON reply). The reply is checked
    afterwards, outside the timing. prepare(home), when given, readies the
    fresh ostrel-serve's home folder first."""
    serve = Serve(work)
    try:
        if prepare:
            prepare(serve.home)
        conn_id = serve.call("SaveConnection", config)
        serve.call("Connect", conn_id)
        idle = peak_kib(serve.proc.pid)
        wall, first, reply = timed_call(serve, work, "ExecuteQuery",
                                        [conn_id, database, QUERY, ROWS])
        peak = peak_kib(serve.proc.pid)
        size = os.path.getsize(reply)
        with open(reply, "rb") as f:
            result = json.load(f)
        os.remove(reply)
        if result.get("error"):
            raise RuntimeError(f"ExecuteQuery: {result['error']}")
        got = len(result.get("rows") or [])
        if got != ROWS or len(result.get("columns") or []) != 10:
            raise RuntimeError(f"ExecuteQuery gave {got} rows, "
                               f"{len(result.get('columns') or [])} columns")
        return {"wall": wall, "first": first, "peak": peak, "idle": idle, "bytes": size}
    finally:
        serve.close()


# The same ten columns on SQL Server, the rows numbered by a cross join of a
# catalogue view with itself.
MS_FILL = f"""
DROP TABLE IF EXISTS bench_rows;
CREATE TABLE bench_rows (
  id bigint PRIMARY KEY, qty int, name nvarchar(40) NOT NULL, note nvarchar(40),
  amount decimal(12,2) NOT NULL, ratio float NOT NULL,
  created_at datetime2(6) NOT NULL, shipped_at datetime2(6) NULL,
  active bit NOT NULL, flagged bit);
WITH n AS (SELECT TOP ({ROWS}) CAST(ROW_NUMBER() OVER (ORDER BY (SELECT NULL)) AS bigint) AS g
           FROM sys.all_objects a CROSS JOIN sys.all_objects b CROSS JOIN sys.all_objects c)
INSERT INTO bench_rows
SELECT g, CASE WHEN g % 7 = 0 THEN NULL ELSE (g * 37) % 100000 END, CONCAT(N'customer ', g),
       CASE WHEN g % 3 = 0 THEN NULL
            ELSE LOWER(CONVERT(nvarchar(32), HASHBYTES('MD5', CAST(g AS varchar(20))), 2)) END,
       (g % 100000) / 100.0 + 0.25, g / 7.0,
       DATEADD(MICROSECOND, (g * 123) % 1000000, DATEADD(SECOND, g, CAST('2024-01-01' AS datetime2(6)))),
       CASE WHEN g % 5 = 0 THEN NULL ELSE DATEADD(MINUTE, g, CAST('2024-06-01 12:00' AS datetime2(6))) END,
       CASE WHEN g % 2 = 0 THEN 1 ELSE 0 END,
       CASE WHEN g % 4 = 0 THEN NULL WHEN g % 3 = 0 THEN 1 ELSE 0 END
FROM n;
"""


def mssql_legs(work, n, results, notes):
    """SQL Server, only where OSTREL_TEST_MSSQL (with _USER and _PASSWORD)
    names a server: bsqldb to /dev/null beside a fresh ostrel-serve. Returns
    the saved connection and its database for the tunnel legs, or None."""
    addr = os.environ.get("OSTREL_TEST_MSSQL")
    if not addr:
        notes.append("SQL Server legs skipped: set OSTREL_TEST_MSSQL=host:port, "
                     "OSTREL_TEST_MSSQL_USER and OSTREL_TEST_MSSQL_PASSWORD")
        return None
    host, port = addr.rsplit(":", 1)
    user = os.environ["OSTREL_TEST_MSSQL_USER"]
    password = os.environ["OSTREL_TEST_MSSQL_PASSWORD"]
    client = ["bsqldb", "-q", "-S", host, "-U", user, "-P", password]
    client_env = dict(os.environ, TDSPORT=port)
    print("filling SQL Server table bench_rows ...", flush=True)
    subprocess.run(client, input="IF DB_ID('ostrel_bench') IS NULL CREATE DATABASE ostrel_bench",
                   text=True, env=client_env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(client + ["-D", "ostrel_bench"], input=MS_FILL, text=True, env=client_env,
                   check=True, stdout=subprocess.DEVNULL)
    query = os.path.join(work, "query.sql")
    with open(query, "w") as f:
        f.write(QUERY + "\n")
    print("SQL Server: bsqldb ...", flush=True)
    results["bsqldb"] = repeated(n, lambda: as_leg(run_client(
        client + ["-D", "ostrel_bench", "-i", query], env=client_env)))
    conn = {"name": "bench mssql", "type": "mssql", "host": host, "port": int(port),
            "username": user, "password": password, "database": "ostrel_bench"}
    print("SQL Server: ostrel-serve ExecuteQuery ...", flush=True)
    results["ostrel SQL Server"] = repeated(n, lambda: ostrel_leg(work, conn, "ostrel_bench"))
    return conn


def tunnel_legs(work, srv, n, direct):
    """The legs of `direct` (name -> saved connection) again, each connection
    saved with SSH to the test sshd, which forwards to the same server: the
    result then travels through the tunnel the connection manager opens.
    Returns name -> figures, the names suffixed " via SSH"."""
    ssh_host, ssh_port = srv["OSTREL_TEST_SSH"].rsplit(":", 1)

    def known_hosts(home):
        os.makedirs(os.path.join(home, ".ssh"), mode=0o700, exist_ok=True)
        shutil.copy(srv["OSTREL_TEST_SSH_KNOWN_HOSTS"], os.path.join(home, ".ssh", "known_hosts"))

    out = {}
    for name, (config, database) in direct.items():
        tunnelled = dict(config, useSSH=True, sshHost=ssh_host, sshPort=int(ssh_port),
                         sshUser=srv["OSTREL_TEST_SSH_USER"], sshKeyFile=srv["OSTREL_TEST_SSH_KEY"])
        print(f"{name} via SSH: ostrel-serve ExecuteQuery ...", flush=True)
        out[f"{name} via SSH"] = repeated(
            n, lambda: ostrel_leg(work, tunnelled, database, prepare=known_hosts))
    return out


def print_tunnel_ratios(results):
    tunnelled = [k for k in results if k.endswith(" via SSH")]
    if not tunnelled:
        return
    print("ratios (through the SSH tunnel / direct)")
    for name in tunnelled:
        a, b = results[name], results[name[: -len(" via SSH")]]
        print(f"  {name}: wall {a['wall'] / b['wall']:.2f}x, peak memory {a['peak'] / b['peak']:.2f}x")


class Display:
    """A private Xvfb for the window legs, on the first free display."""

    def __init__(self, work):
        self.proc = None
        self.name = None
        if not shutil.which("Xvfb"):
            return
        read, write = os.pipe()
        # OSTREL_DISPLAY (a number) takes that display instead of the first free one.
        where = [f":{os.environ['OSTREL_DISPLAY']}"] if os.environ.get("OSTREL_DISPLAY") else []
        self.proc = subprocess.Popen(["Xvfb", *where, "-displayfd", str(write), "-noreset",
                                      "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if number:
            self.name = f":{number}"

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


def descendants(pid):
    """Every process below pid."""
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    out.append(int(child))
                    out.extend(descendants(int(child)))
    except OSError:
        pass
    return out


# What the window and Chromium legs time: the query tab runs the query as a
# user runs it (the page's diagnostics panel opens the tab and clicks Run)
# until the grid shows its first screenful of the whole result: the status
# says 1,000,000 rows and a cell of the first row reads FIRST_CELL. The tab
# says "Running query..." until then (running=yes in the page's report).
FIRST_CELL = "customer 1"


def tab_spec(config, database):
    # The tab's query carries its own LIMIT: the tab's limit is the
    # pageSize setting.
    return {"connection": config, "database": database, "query": f"{QUERY} LIMIT {ROWS}",
            "wait": 1500, "tab": True, "rows": ROWS, "first": FIRST_CELL}


def shown_fields(line, leg):
    """The fields of the page's "bench: shown ..." line, checked."""
    fields = dict(part.split("=", 1) for part in line[len("bench: "):].split(" ") if "=" in part)
    if not line.startswith("bench: shown") or int(fields.get("rows", 0)) != ROWS \
            or int(fields.get("columns", 0)) != 10:
        raise RuntimeError(f"{leg}: {line}")
    if fields.get("running") != "yes":
        raise RuntimeError(f"{leg}: the tab never said it was running the query: {line}")
    return fields


def longest_task(fields):
    """The longest task the browser reported (Chromium's long tasks, 50 ms
    and more; 0 when none was), else the page's longest stall (WebKit
    reports none), in seconds."""
    task = int(fields.get("longtask", -1))
    return task / 1000.0 if task >= 0 else int(fields["longest"]) / 1000.0


def main_thread_seconds(pid):
    """CPU time of a process's main thread (user and system), in seconds."""
    with open(f"/proc/{pid}/task/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def web_process(pid):
    """WebKit's web process below the window's process (the page's)."""
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return child
        except OSError:
            pass
    return None


def window_leg(work, display, config, database):
    """The query tab's first screenful in ostrel-studio's window (tab_spec).
    Main thread: CPU time of the web process's main thread from a moment
    before the click on Run until the grid is shown; longest: the page's
    longest stall meanwhile (the greatest lateness of a 5 ms timer, which
    the machine's scheduling adds to; WebKit reports no long tasks). Peak
    memory: VmHWM of ostrel-studio (the back end and the window) and of its
    web process, read once the page has reported."""
    home = tempfile.mkdtemp(prefix="studio-", dir=work)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config",
               XDG_DATA_HOME=home + "/data", DISPLAY=display.name, GSETTINGS_BACKEND="memory",
               NO_AT_BRIDGE="1", OSTREL_PAGE_BENCH=json.dumps(tab_spec(config, database)))
    log = os.path.join(home, "output.log")
    with open(log, "w") as out:
        proc = subprocess.Popen([STUDIO], stdout=out, stderr=subprocess.STDOUT, env=env)
    try:
        line = None
        idle = None
        web = None
        busy = None
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and proc.poll() is None and line is None:
            time.sleep(0.02)
            with open(log, errors="replace") as f:
                for text in f:
                    if "bench: connected" in text:
                        if idle is None:
                            idle = peak_kib(proc.pid)  # connected, before the query
                    elif "bench: started" in text:
                        if busy is None:
                            web = web_process(proc.pid)
                            busy = main_thread_seconds(web) if web else 0.0
                    elif "bench: " in text:
                        line = text[text.index("bench: "):].strip()
                        if web:
                            busy = main_thread_seconds(web) - busy
                        break
        if line is None:
            with open(log, errors="replace") as f:
                raise RuntimeError(f"the window reported no time: {f.read()[-2000:]}")
        peak = peak_kib(proc.pid)
        web_peak = max([peak_kib(p) for p in descendants(proc.pid)] or [0])
        fields = shown_fields(line, "window")
        return {"wall": int(fields["ms"]) / 1000.0, "peak": peak, "web": web_peak,
                "idle": idle or 0, "main": busy if web else None,
                "longest": int(fields["longest"]) / 1000.0, "task": longest_task(fields)}
    finally:
        proc.terminate()
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def chromium_leg(work, config, database):
    """The same as window_leg in headless Chromium against a fresh
    ostrel-serve (bench/page_leg.mjs). Main thread: the renderer main
    thread's tasks (the DevTools protocol's TaskDuration) over the same
    span; peak of ostrel-serve (idle: connected, before the query) and the
    largest peak among Chromium's processes (web)."""
    env = dict(os.environ, OSTREL_BUILD_DIR=os.path.join(ROOT, "build", "release"))
    proc = subprocess.run(["node", os.path.join(ROOT, "bench", "page_leg.mjs"),
                           json.dumps(tab_spec(config, database))],
                          capture_output=True, text=True, env=env, timeout=600, cwd=work)
    out = [line for line in proc.stdout.splitlines() if line.startswith("{")]
    if proc.returncode != 0 or not out:
        raise RuntimeError(f"chromium leg: {proc.stdout[-1000:]} {proc.stderr[-1500:]}")
    r = json.loads(out[-1])
    fields = shown_fields(r["line"], "chromium")
    return {"wall": int(fields["ms"]) / 1000.0, "peak": r["serve"], "web": r["web"],
            "idle": r.get("idle", 0), "main": r.get("main"),
            "longest": int(fields["longest"]) / 1000.0, "task": longest_task(fields)}


def load_average():
    return os.getloadavg()[0]


def page_rounds(n, client, legs):
    """Runs the legs in turns, n rounds: client (the command-line client's
    (wall, peak)) then each of legs (name -> leg); prints each round with the
    load average before it and each leg's ratio to the client's wall of the
    same round. Returns name -> the legs' repeated() form, the client's under
    "client", and the rounds."""
    runs = {"client": [], **{name: [] for name in legs}}
    rounds = []
    for i in range(n):
        load = load_average()
        got = {"client": as_leg(client())}
        for name, leg in legs.items():
            got[name] = leg()
        got["load"] = load
        rounds.append(got)
        for name in runs:
            runs[name].append(got[name])
        parts = [f"psql -At {got['client']['wall']:.2f} s"]
        for name in legs:
            r = got[name]
            extra = ""
            if r.get("main") is not None:
                extra = (f", main thread {r['main']:.2f} s, longest task "
                         f"{r['task'] * 1000:.0f} ms, stall {r['longest'] * 1000:.0f} ms")
            parts.append(f"{name} {r['wall']:.2f} s ({r['wall'] / got['client']['wall']:.2f}x"
                         f"{extra})")
        names = list(legs)
        if len(names) == 2:
            a, b = got[names[0]], got[names[1]]
            parts.append(f"{names[0]} / {names[1]} {a['wall'] / b['wall']:.2f}x")
        print(f"  round {i + 1} (load average {load:.1f}): " + "; ".join(parts), flush=True)
    out = {name: summary(r) for name, r in runs.items()}
    out["rounds"] = rounds
    return out


def summary(runs):
    """The median wall time (and main thread, longest stall), the largest peaks."""
    med = lambda values: sorted(values)[len(values) // 2]
    out = dict(max(runs, key=lambda r: r["peak"]))
    out["wall"] = med([r["wall"] for r in runs])
    for key in ("main", "longest", "task"):
        values = [r[key] for r in runs if r.get(key) is not None]
        if values:
            out[key] = med(values)
    for key in ("web",):
        if key in out:
            out[key] = max(r[key] for r in runs)
    out["walls"] = [r["wall"] for r in runs]
    return out


# The targets of the page legs: the first screenful against psql -At's whole
# read, the window against Chromium, the main thread's busy time, the
# longest stall, the web process's peak in the window.
PAGE_TARGETS = {"Chromium": 0.9, "window": 1.0, "window / Chromium": 1.1,
                "main Chromium": 0.5, "main window": 0.7, "longest": 0.050,
                "web window MiB": 736}


def verdict(ok):
    return "met" if ok else "NOT met"


def print_page_table(results, pairs):
    """The window beside ostrel-serve + Chromium and the command-line client,
    each figure with its target."""
    print()
    print("the page: 1,000,000 rows x 10 columns, from the click on Run until the query tab's "
          "grid shows its first screenful of the whole result")
    for window, browser, client in pairs:
        if window not in results or browser not in results:
            continue
        w, b = results[window], results[browser]
        c = results.get(client)
        for name, r, kind in ((window, w, "window"), (browser, b, "Chromium")):
            goal = PAGE_TARGETS[kind]
            print(f"  {name}: {r['wall']:.2f} s (runs {', '.join(f'{x:.2f}' for x in r['walls'])})",
                  end="")
            if c:
                ratio = r["wall"] / c["wall"]
                print(f", {ratio:.2f}x {client} [{verdict(ratio <= goal)}: <= {goal:.1f}x]", end="")
            print()
            if r.get("main") is not None:
                goal = PAGE_TARGETS[f"main {kind}"]
                print(f"    main thread busy {r['main']:.2f} s [{verdict(r['main'] <= goal)}: "
                      f"<= {goal:.1f} s], longest task {r['task'] * 1000:.0f} ms "
                      f"[{verdict(r['task'] <= PAGE_TARGETS['longest'])}: <= 50 ms] ("
                      + ("the long tasks Chromium reports" if kind == "Chromium" else
                         "WebKit reports none: the page's longest stall")
                      + f"; longest stall of a 5 ms timer {r['longest'] * 1000:.0f} ms)")
        print(f"  {window}: UI process peak {mib(w['peak']):.1f} MiB (idle {mib(w['idle']):.1f}, "
              f"above idle {mib(w['peak'] - w['idle']):.1f}), web process peak "
              f"{mib(w['web']):.1f} MiB [{verdict(mib(w['web']) <= PAGE_TARGETS['web window MiB'])}"
              f": <= {PAGE_TARGETS['web window MiB']} MiB]")
        print(f"  {browser}: ostrel-serve peak {mib(b['peak']):.1f} MiB (idle {mib(b['idle']):.1f}), "
              f"Chromium's largest process {mib(b['web']):.1f} MiB")
        if c:
            print(f"  {client}: {c['wall']:.2f} s (runs {', '.join(f'{x:.2f}' for x in c['walls'])}), "
                  f"peak {mib(c['peak']):.1f} MiB")
        ratio = w["wall"] / b["wall"]
        goal = PAGE_TARGETS["window / Chromium"]
        print(f"  window / Chromium: wall {ratio:.2f}x [{verdict(ratio <= goal)}: <= {goal:.1f}x], "
              f"UI peak {w['peak'] / b['peak']:.2f}x of ostrel-serve's, web process "
              f"{w['web'] / b['web']:.2f}x of Chromium's")
        rounds = results.get("page rounds")
        if rounds:
            print("  per round (load average before it): "
                  + "; ".join(f"{r[window]['wall'] / r['client']['wall']:.2f}x / "
                              f"{r[browser]['wall'] / r['client']['wall']:.2f}x / "
                              f"{r[window]['wall'] / r[browser]['wall']:.2f}x ({r['load']:.1f})"
                              for r in rounds)
                  + "  (window / psql -At, Chromium / psql -At, window / Chromium)")


def repeated(n, leg):
    """Runs a leg n times: the median wall time (and first byte), the largest peak."""
    runs = [leg() for _ in range(n)]
    def shown(k, v):
        if k in ("wall", "first"):
            return f"{k} {v:.2f} s"
        if k == "bytes":
            return f"reply {v / 1048576:.1f} MiB"
        return f"{k} {mib(v):.1f} MiB"
    print("  " + "; ".join(", ".join(shown(k, v) for k, v in r.items()) for r in runs), flush=True)
    walls = sorted(r["wall"] for r in runs)
    out = dict(max(runs, key=lambda r: r["peak"]))
    out["wall"] = walls[len(walls) // 2]
    if "first" in out:
        firsts = sorted(r["first"] for r in runs)
        out["first"] = firsts[len(firsts) // 2]
    out["walls"] = [r["wall"] for r in runs]
    return out


def as_leg(wall_peak):
    wall, peak = wall_peak
    return {"wall": wall, "peak": peak}


def mib(kib):
    return kib / 1024.0


def main():
    results, notes, n = measure()
    report(results, notes, n)


def measure():
    import argparse
    parser = argparse.ArgumentParser(description="A million rows to the page, against the clients.")
    parser.add_argument("--repeat", type=int, default=None,
                        help="runs of each timed leg; the median wall time is shown (default 3; "
                        "5 rounds of the page legs)")
    parser.add_argument("--page-only", action="store_true",
                        help="only PostgreSQL: psql -At, the window and ostrel-serve + Chromium")
    options = parser.parse_args()
    n = max(1, options.repeat or 3)
    page_n = max(1, options.repeat or 5)
    page_only = options.page_only
    if not os.access(SERVE, os.X_OK):
        sys.exit(f"{SERVE} is missing: run scripts/build release first")
    work = tempfile.mkdtemp(prefix="ostrel-bench-")
    os.chmod(work, 0o755)
    servers = os.path.join(work, "servers")
    env = servers_env()
    results = {}
    notes = []
    started = False
    display = Display(work)
    window = bool(display.name) and os.access(STUDIO, os.X_OK)
    if not window:
        notes.append("window legs skipped: no Xvfb or no build/release ostrel-studio")
    try:
        print("starting servers (scripts/test-servers) ...", flush=True)
        srv = start_servers(servers, env)
        started = True

        # --- PostgreSQL
        pg_host, pg_port = srv["OSTREL_TEST_POSTGRES"].rsplit(":", 1)
        sock = srv["OSTREL_TEST_POSTGRES_SOCKET"]
        print("filling PostgreSQL table bench_rows ...", flush=True)
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", sock, "-p", pg_port,
                        "-U", "postgres", "-d", "postgres", "-c", "CREATE DATABASE bench"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", sock, "-p", pg_port,
                        "-U", "postgres", "-d", "bench"], input=PG_FILL.encode(), check=True,
                       stdout=subprocess.DEVNULL)
        # Both clients log in over TCP with TLS verified against the test CA.
        pg_env = dict(os.environ, PGPASSWORD=srv["OSTREL_TEST_POSTGRES_PASSWORD"],
                      PGSSLMODE="verify-full", PGSSLROOTCERT=srv["OSTREL_TEST_POSTGRES_CA"])
        psql_client = lambda: run_client(
            ["psql", "-X", "-At", "-h", pg_host, "-p", pg_port, "-U",
             srv["OSTREL_TEST_POSTGRES_USER"], "-d", "bench", "-c", QUERY], env=pg_env)
        pg_conn = {
            "name": "bench pg", "type": "postgresql", "host": pg_host, "port": int(pg_port),
            "username": srv["OSTREL_TEST_POSTGRES_USER"],
            "password": srv["OSTREL_TEST_POSTGRES_PASSWORD"], "database": "bench",
            "useSSL": True, "caCert": srv["OSTREL_TEST_POSTGRES_CA"]}
        page_legs = {}
        if window:
            page_legs["window PostgreSQL"] = lambda: window_leg(work, display, pg_conn, "bench")
        page_legs["Chromium PostgreSQL"] = lambda: chromium_leg(work, pg_conn, "bench")
        print(f"PostgreSQL: psql -At, {', '.join(page_legs)} in turns, {page_n} rounds ...",
              flush=True)
        rounds = page_rounds(page_n, psql_client, page_legs)
        results["psql -At"] = rounds.pop("client")
        results["page rounds"] = rounds.pop("rounds")
        results.update(rounds)
        if not page_only:
            print("PostgreSQL: ostrel-serve ExecuteQuery ...", flush=True)
            results["ostrel PostgreSQL"] = repeated(n, lambda: ostrel_leg(work, pg_conn, "bench"))
        if page_only:
            return results, notes, n

        # --- MariaDB: needs the MySQL/MariaDB driver in this build and its test server.
        have_driver = os.path.isdir(os.path.join(ROOT, "src", "driver", "mysql"))
        if not have_driver:
            notes.append("MariaDB legs skipped: the MySQL/MariaDB driver is not in this build "
                         "(no src/driver/mysql), so there is no ostrel leg to compare and "
                         "scripts/test-servers starts no MariaDB")
        elif "OSTREL_TEST_MYSQL" not in srv:
            notes.append("MariaDB legs skipped: scripts/test-servers started no MariaDB "
                         "(no OSTREL_TEST_MYSQL in its env file)")
        else:
            my_host, my_port = srv["OSTREL_TEST_MYSQL"].rsplit(":", 1)
            my_sock = srv.get("OSTREL_TEST_MYSQL_SOCKET", "")
            print("filling MariaDB table bench_rows ...", flush=True)
            subprocess.run(["mariadb", "--no-defaults", f"--socket={my_sock}", "-uroot", "-e",
                            "CREATE DATABASE bench"], check=True)
            subprocess.run(["mariadb", "--no-defaults", f"--socket={my_sock}", "-uroot", "bench"],
                           input=MY_FILL.encode(), check=True)
            my_user = srv["OSTREL_TEST_MYSQL_USER"]
            my_pw = srv["OSTREL_TEST_MYSQL_PASSWORD"]
            print("MariaDB: mariadb --batch ...", flush=True)
            results["mariadb --batch"] = repeated(n, lambda: as_leg(run_client(
                ["mariadb", "--no-defaults", "--batch", "-h", my_host, "-P", my_port, "-u",
                 my_user, f"-p{my_pw}", "--ssl", f"--ssl-ca={srv['OSTREL_TEST_MYSQL_CA']}",
                 "--ssl-verify-server-cert", "bench", "-e", QUERY])))
            print("MariaDB: ostrel-serve ExecuteQuery ...", flush=True)
            my_conn = {
                "name": "bench maria", "type": "mariadb", "host": my_host, "port": int(my_port),
                "username": my_user, "password": my_pw, "database": "bench", "useSSL": True,
                "caCert": srv["OSTREL_TEST_MYSQL_CA"]}
            results["ostrel MariaDB"] = repeated(n, lambda: ostrel_leg(work, my_conn, "bench"))
            if window:
                print("MariaDB: ostrel-studio window ...", flush=True)
                results["window MariaDB"] = repeated(
                    n, lambda: window_leg(work, display, my_conn, "bench"))

        # --- SQLite: a file of the same shape; the reference client is sqlite3 when present.
        print("filling SQLite file ...", flush=True)
        lite = os.path.join(work, "bench.db")
        fill_sqlite(lite)
        if shutil.which("sqlite3"):
            print("SQLite: sqlite3 -batch ...", flush=True)
            results["sqlite3 -batch"] = repeated(
                n, lambda: as_leg(run_client(["sqlite3", "-batch", lite, QUERY])))
        else:
            notes.append("sqlite3 command-line client not installed: the SQLite leg has no reference")
        print("SQLite: ostrel-serve ExecuteQuery ...", flush=True)
        lite_conn = {"name": "bench lite", "type": "sqlite", "filePath": lite}
        results["ostrel SQLite"] = repeated(n, lambda: ostrel_leg(work, lite_conn, ""))
        if window:
            print("SQLite: ostrel-studio window ...", flush=True)
            results["window SQLite"] = repeated(n, lambda: window_leg(work, display, lite_conn, ""))

        ms_conn = mssql_legs(work, n, results, notes)

        # --- Oracle: only where a developer has a server and sqlplus.
        ora = os.environ.get("OSTREL_TEST_ORACLE", "")
        if ora and shutil.which("sqlplus"):
            results.update(oracle_legs(work, ora, n))
        else:
            notes.append("Oracle legs skipped: they need OSTREL_TEST_ORACLE (host:port/service, "
                         "with OSTREL_TEST_ORACLE_USER and OSTREL_TEST_ORACLE_PASSWORD) and "
                         "sqlplus on the PATH")

        # --- the TCP legs again through the SSH tunnel, beside the direct ones
        if "OSTREL_TEST_SSH" in srv:
            direct = {"ostrel PostgreSQL": (pg_conn, "bench")}
            if "ostrel MariaDB" in results:
                direct["ostrel MariaDB"] = (my_conn, "bench")
            if ms_conn:
                direct["ostrel SQL Server"] = (ms_conn, "ostrel_bench")
            results.update(tunnel_legs(work, srv, n, direct))
        else:
            notes.append("SSH legs skipped: scripts/test-servers started no sshd")
    finally:
        if started:
            stop_servers(servers, env)
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    return results, notes, n


def report(results, notes, n):
    print()
    print(f"SELECT of {ROWS:,} rows x 10 columns ({QUERY})")
    print(f"{'leg':<27}{'wall s':>9}{'first s':>9}{'peak MiB':>11}{'idle MiB':>11}"
          f"{'reply MiB':>11}{'web MiB':>10}  runs (s)")
    for name, r in results.items():
        if name == "page rounds":
            continue
        first = f"{r['first']:9.2f}" if "first" in r else f"{'':>9}"
        idle = f"{mib(r['idle']):11.1f}" if "idle" in r else f"{'':>11}"
        size = f"{r['bytes'] / 1048576:11.1f}" if "bytes" in r else f"{'':>11}"
        web = f"{mib(r['web']):10.1f}" if "web" in r else f"{'':>10}"
        runs = " ".join(f"{w:.2f}" for w in r["walls"])
        print(f"{name:<27}{r['wall']:9.2f}{first}{mib(r['peak']):11.1f}{idle}{size}{web}  {runs}")
    print()
    if any(name.startswith("ostrel ") for name in results):
        print("ratios (ostrel-serve / command-line client) and the targets")
    # Wall time at most the client's (1.5x sqlite3's and sqlplus's); peak
    # memory at most the client's, or 64 MB for SQLite and Oracle.
    targets = (("ostrel PostgreSQL", "psql -At", 1.0, None),
               ("ostrel MariaDB", "mariadb --batch", 1.0, None),
               ("ostrel SQLite", "sqlite3 -batch", 1.5, 64 * 1024),
               ("ostrel SQL Server", "bsqldb", 1.5, 64 * 1024),
               ("ostrel Oracle", "sqlplus", 1.5, 64 * 1024))
    for ours, theirs, wall_limit, peak_limit_kib in targets:
        if ours in results and theirs in results:
            a, b = results[ours], results[theirs]
            wall_ratio = a["wall"] / b["wall"]
            peak_ratio = a["peak"] / b["peak"]
            peak_ok = a["peak"] <= (peak_limit_kib if peak_limit_kib else b["peak"])
            peak_goal = f"<= {peak_limit_kib // 1024} MiB" if peak_limit_kib else "<= 1.00x"
            print(f"  {ours} / {theirs}: wall {wall_ratio:.2f}x "
                  f"[{'met' if wall_ratio <= wall_limit else 'NOT met'}: <= {wall_limit:.2f}x], "
                  f"peak memory {peak_ratio:.2f}x ({mib(a['peak']):.1f} MiB) "
                  f"[{'met' if peak_ok else 'NOT met'}: {peak_goal}]")
    print_tunnel_ratios(results)
    print_page_table(results, [("window PostgreSQL", "Chromium PostgreSQL", "psql -At")])
    for note in notes:
        print(f"note: {note}")
    legend = []
    if any(name.startswith("ostrel ") for name in results):
        legend.append(f"wall = median of {n} runs, to the last byte of the reply (curl into a "
                      "file); first = to its first byte; peak = the largest of the runs: VmHWM "
                      "of ostrel-serve (fresh process per leg, after the call); maximum RSS of "
                      "the client (/usr/bin/time). idle = ostrel-serve's peak before the query.")
    if "page rounds" in results:
        legend.append("window = ostrel-studio under Xvfb, Chromium = headless Chromium on a "
                      "fresh ostrel-serve: wall from the click on Run until the query tab's grid "
                      "shows its first screenful of the whole result (median of the rounds, taken "
                      "in turns with psql -At, whose wall is its median there and whose peak is "
                      "its maximum RSS); peak of ostrel-studio (back end and window), web = peak "
                      "of its web process (Chromium's largest process).")
    print(" ".join(legend))

if __name__ == "__main__":
    main()
