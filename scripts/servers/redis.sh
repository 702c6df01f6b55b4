# Redis 7 three times on loopback, for the Redis client's and driver's tests.
# Sourced by scripts/test-servers, which defines wait_for. Ports can be moved
# with OSTREL_PORT_REDIS, OSTREL_PORT_REDIS_TLS and OSTREL_PORT_REDIS_RESP2.
#   plain: requirepass and an ACL user
#   TLS:   TLS only (no clear-text port), a test CA and a certificate for
#          localhost and 127.0.0.1
#   RESP2: HELLO renamed away, so that a client takes the protocol 2 path
# Each runs in the foreground of a background process whose PID file this
# script writes, and keeps nothing on disk.

start_redis() {
  local BASE=$1
  local port=${OSTREL_PORT_REDIS:-16379} tport=${OSTREL_PORT_REDIS_TLS:-16380} rport=${OSTREL_PORT_REDIS_RESP2:-16381}
  local R=$BASE/redis
  mkdir -p "$R"
  command -v redis-server >/dev/null || { echo "redis-server is not installed (scripts/setup installs it)" >&2; return 1; }

  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ostrel Redis Test CA" \
    -keyout "$R/ca.key" -out "$R/ca.crt" > "$R/openssl.log" 2>&1 || { echo "redis CA" >&2; return 1; }
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$R/server.key" -out "$R/server.csr" >> "$R/openssl.log" 2>&1 || { echo "redis key" >&2; return 1; }
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$R/ext.cnf"
  openssl x509 -req -in "$R/server.csr" -CA "$R/ca.crt" -CAkey "$R/ca.key" -CAcreateserial \
    -days 2 -extfile "$R/ext.cnf" -out "$R/server.crt" >> "$R/openssl.log" 2>&1 || { echo "redis certificate" >&2; return 1; }
  chmod 644 "$R/ca.crt"

  local common=(--bind 127.0.0.1 --protected-mode no --save "" --appendonly no --dir "$R"
                --daemonize no --requirepass redispw --enable-debug-command local
                --user ostrelacl on ">aclpw" "~*" "&*" "+@all")
  local name p
  redis-server "${common[@]}" --port "$port" --logfile "$R/plain.log" &> "$R/plain.stdout" &
  echo $! > "$R/plain.pid"
  redis-server "${common[@]}" --port 0 --tls-port "$tport" --tls-cert-file "$R/server.crt" \
    --tls-key-file "$R/server.key" --tls-ca-cert-file "$R/ca.crt" --tls-auth-clients no \
    --logfile "$R/tls.log" &> "$R/tls.stdout" &
  echo $! > "$R/tls.pid"
  redis-server "${common[@]}" --port "$rport" --rename-command HELLO "" \
    --logfile "$R/resp2.log" &> "$R/resp2.stdout" &
  echo $! > "$R/resp2.pid"

  wait_for redis-cli -p "$port" --user ostrelacl --pass aclpw --no-auth-warning ping || {
    echo "redis did not start; see $R/plain.log" >&2; return 1; }
  wait_for redis-cli -p "$tport" --tls --cacert "$R/ca.crt" -a redispw --no-auth-warning ping || {
    echo "redis (TLS) did not start; see $R/tls.log" >&2; return 1; }
  wait_for redis-cli -p "$rport" -a redispw --no-auth-warning ping || {
    echo "redis (RESP2) did not start; see $R/resp2.log" >&2; return 1; }
  for p in "$port" "$rport"; do
    [[ $(redis-cli -p "$p" -a redispw --no-auth-warning ping) == PONG ]] || {
      echo "redis on $p does not answer PONG" >&2; return 1; }
  done

  cat >> "$BASE/env" <<ENV
OSTREL_TEST_REDIS=127.0.0.1:$port
OSTREL_TEST_REDIS_PASSWORD=redispw
OSTREL_TEST_REDIS_ACL_USER=ostrelacl
OSTREL_TEST_REDIS_ACL_PASSWORD=aclpw
OSTREL_TEST_REDIS_TLS=127.0.0.1:$tport
OSTREL_TEST_REDIS_CA=$R/ca.crt
OSTREL_TEST_REDIS_RESP2=127.0.0.1:$rport
ENV
}

stop_redis() {
  local R=$1/redis f pid st
  for f in "$R/plain.pid" "$R/tls.pid" "$R/resp2.pid"; do
    [[ -f "$f" ]] || continue
    pid=$(cat "$f")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      st=$(ps -o stat= -p "$pid" 2>/dev/null || true)
      [[ -z "$st" || "$st" == Z* ]] && break
      sleep 0.1
    done
  done
}
