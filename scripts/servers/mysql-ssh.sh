# MariaDB (with TLS) and OpenSSH (with a loopback echo server) for the MySQL
# driver's and the SSH tunnel's tests. Sourced by scripts/test-servers, which
# defines wait_for. Ports can be moved with OSTREL_PORT_MYSQL, OSTREL_PORT_SSH
# and OSTREL_PORT_ECHO.

OSTREL_SSH_USER=${OSTREL_SSH_USER:-ostreltest}

start_mysql_ssh() {
  local BASE=$1
  local mport=${OSTREL_PORT_MYSQL:-13306} sport=${OSTREL_PORT_SSH:-12222} eport=${OSTREL_PORT_ECHO:-17007}
  local M=$BASE/mariadb S=$BASE/ssh
  mkdir -p "$M" "$S"

  # --- TLS: a test CA and a server certificate for localhost and 127.0.0.1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ostrel Test CA" \
    -keyout "$M/ca-key.pem" -out "$M/ca.pem" > "$M/openssl.log" 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$M/server-key.pem" -out "$M/server.csr" >> "$M/openssl.log" 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$M/ext.cnf"
  openssl x509 -req -in "$M/server.csr" -CA "$M/ca.pem" -CAkey "$M/ca-key.pem" -CAcreateserial \
    -days 2 -extfile "$M/ext.cnf" -out "$M/server-cert.pem" >> "$M/openssl.log" 2>&1
  # a client certificate for the account that logs in with one
  openssl req -newkey rsa:2048 -nodes -subj "/CN=x509user" \
    -keyout "$M/client-key.pem" -out "$M/client.csr" >> "$M/openssl.log" 2>&1
  openssl x509 -req -in "$M/client.csr" -CA "$M/ca.pem" -CAkey "$M/ca-key.pem" -CAcreateserial \
    -days 2 -out "$M/client-cert.pem" >> "$M/openssl.log" 2>&1

  # --- MariaDB
  mariadb-install-db --no-defaults --user=root --datadir="$M/data" --auth-root-authentication-method=normal \
    --skip-test-db --skip-name-resolve > "$M/install.log" 2>&1
  mariadbd --no-defaults --user=root --datadir="$M/data" --port="$mport" --bind-address=127.0.0.1 \
    --skip-networking=0 --socket="$M/mysqld.sock" --pid-file="$M/mysqld.pid" --log-error="$M/error.log" \
    --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 \
    --ssl-ca="$M/ca.pem" --ssl-cert="$M/server-cert.pem" --ssl-key="$M/server-key.pem" \
    &> "$M/stdout.log" &
  wait_for mariadb-admin --no-defaults --socket="$M/mysqld.sock" -uroot ping || {
    echo "mariadb did not start; see $M/error.log" >&2; return 1; }
  mariadb --no-defaults --socket="$M/mysqld.sock" -uroot -e "
    CREATE USER test@'%' IDENTIFIED BY 'testpw'; GRANT ALL ON *.* TO test@'%' WITH GRANT OPTION;
    CREATE USER tlsonly@'%' IDENTIFIED BY 'tlspw' REQUIRE SSL; GRANT ALL ON *.* TO tlsonly@'%';
    CREATE USER x509user@'%' IDENTIFIED BY 'x509pw' REQUIRE X509; GRANT SELECT ON *.* TO x509user@'%';
    "
  local fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/fixtures"
  # The script creates and fills the database Chinook.
  mariadb --no-defaults --socket="$M/mysqld.sock" -uroot < "$fixtures/chinook/Chinook_MySql.sql" \
    > "$M/chinook.log" 2>&1 || { echo "loading Chinook failed; see $M/chinook.log" >&2; return 1; }

  # --- echo server, reachable from the SSH server
  socat TCP-LISTEN:"$eport",bind=127.0.0.1,reuseaddr,fork PIPE > "$S/echo.log" 2>&1 &
  echo $! > "$S/echo.pid"

  # --- OpenSSH: password and key login for the test user
  id "$OSTREL_SSH_USER" &>"$S/id.log" || { useradd -M -d "$S/home" -s /bin/bash "$OSTREL_SSH_USER"; echo "$OSTREL_SSH_USER" > "$S/made-user"; }
  usermod -d "$S/home" "$OSTREL_SSH_USER" &>"$S/id.log"
  echo "$OSTREL_SSH_USER:sshpw" | chpasswd
  install -d -o "$OSTREL_SSH_USER" -m 755 "$S/home"; install -d -o "$OSTREL_SSH_USER" -m 700 "$S/home/.ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$S/ssh_host_ed25519_key"
  ssh-keygen -q -t ed25519 -N '' -f "$S/client_key"
  ssh-keygen -q -t ed25519 -N '' -f "$S/other_key"
  ssh-keygen -q -t ed25519 -N 'secret' -f "$S/locked_key"
  install -o "$OSTREL_SSH_USER" -m 600 "$S/client_key.pub" "$S/home/.ssh/authorized_keys"
  cat > "$S/sshd_config" <<CFG
Port $sport
ListenAddress 127.0.0.1
HostKey $S/ssh_host_ed25519_key
PidFile $S/sshd.pid
AuthorizedKeysFile .ssh/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
AllowUsers $OSTREL_SSH_USER
AllowTcpForwarding yes
MaxSessions 64
MaxStartups 64
LogLevel VERBOSE
CFG
  # Shared by every sshd on the machine: made when missing, never removed,
  # since another test server set may be running from it.
  mkdir -p /run/sshd
  /usr/sbin/sshd -t -f "$S/sshd_config" && /usr/sbin/sshd -f "$S/sshd_config" -E "$S/sshd.log" || {
    echo "sshd did not start; see $S/sshd.log" >&2; return 1; }
  wait_for ssh-keyscan -T 1 -p "$sport" 127.0.0.1 || { echo "sshd does not answer" >&2; return 1; }
  ssh-keyscan -T 2 -t ed25519 -p "$sport" 127.0.0.1 > "$S/known_hosts" 2>/dev/null
  [[ -s "$S/known_hosts" ]] || { echo "ssh-keyscan gave no host key" >&2; return 1; }
  wait_for bash -c "echo ping | socat -T1 - TCP:127.0.0.1:$eport | grep -q ping" || {
    echo "echo server did not start" >&2; return 1; }

  cat >> "$BASE/env" <<ENV
OSTREL_TEST_MYSQL=127.0.0.1:$mport
OSTREL_TEST_MYSQL_USER=test
OSTREL_TEST_MYSQL_PASSWORD=testpw
OSTREL_TEST_MYSQL_CA=$M/ca.pem
OSTREL_TEST_MYSQL_CLIENT_CERT=$M/client-cert.pem
OSTREL_TEST_MYSQL_CLIENT_KEY=$M/client-key.pem
OSTREL_TEST_MYSQL_SOCKET=$M/mysqld.sock
OSTREL_TEST_SSH=127.0.0.1:$sport
OSTREL_TEST_SSH_USER=$OSTREL_SSH_USER
OSTREL_TEST_SSH_PASSWORD=sshpw
OSTREL_TEST_SSH_KEY=$S/client_key
OSTREL_TEST_SSH_OTHER_KEY=$S/other_key
OSTREL_TEST_SSH_LOCKED_KEY=$S/locked_key
OSTREL_TEST_SSH_KNOWN_HOSTS=$S/known_hosts
OSTREL_TEST_SSH_LOG=$S/sshd.log
OSTREL_TEST_ECHO=127.0.0.1:$eport
ENV
}

stop_mysql_ssh() {
  local BASE=$1 M=$1/mariadb S=$1/ssh f pid
  for f in "$M/mysqld.pid" "$S/sshd.pid" "$S/echo.pid"; do
    [[ -f "$f" ]] || continue
    pid=$(cat "$f")
    # The echo server forks one process per connection: end those first, or
    # they outlive the listener.
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      st=$(ps -o stat= -p "$pid" 2>/dev/null || true)
      [[ -z "$st" || "$st" == Z* ]] && break
      sleep 0.1
    done
  done
  # The account this set made, whatever OSTREL_SSH_USER says at stop time.
  if [[ -s "$S/made-user" ]]; then userdel "$(cat "$S/made-user")" 2>/dev/null || true; fi
}
