#!/usr/bin/env bash
# scripts/run shows the build's progress and its errors on standard error,
# keeps standard output for the program, and stops when the build fails.
# Runs a copy of scripts/run in a scratch tree whose scripts/build and
# program are stand-ins.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/build/release/src/shell"
cp "$root/scripts/run" "$work/scripts/run"
cat >"$work/scripts/build" <<'EOF'
#!/usr/bin/env bash
echo "build: compiling in build/$1"
echo "[1/2] Building CXX object src/a.cpp.o"
if [[ -f fail ]]; then
  echo "src/a.cpp:1:1: error: 'boom' was not declared"
  echo "ninja: build stopped: subcommand failed."
  exit 1
fi
echo "[2/2] Linking CXX executable src/shell/ostrel-serve"
EOF
cat >"$work/build/release/src/shell/ostrel-serve" <<'EOF'
#!/usr/bin/env bash
echo "ostrel-serve $*"
EOF
chmod +x "$work/scripts/build" "$work/build/release/src/shell/ostrel-serve"

passes=0
failures=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then
    echo "ok - $what"
    passes=$((passes + 1))
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}
has() { grep -qF -- "$2" "$1"; }

"$work/scripts/run" serve --port 7 >"$work/out" 2>"$work/err"
rc=$?
check "a good build starts the program" test "$rc" -eq 0
check "the program's output alone on standard output" \
  test "$(cat "$work/out")" = "ostrel-serve --port 7"
check "the build's steps are shown" has "$work/err" "[1/2] Building CXX object"
check "the build's last step is shown" has "$work/err" "[2/2] Linking CXX executable"

touch "$work/fail"
"$work/scripts/run" serve >"$work/out" 2>"$work/err"
rc=$?
check "a failed build stops scripts/run" test "$rc" -ne 0
check "the program does not start after a failed build" test ! -s "$work/out"
check "the compiler's error is shown" has "$work/err" "error: 'boom' was not declared"

echo "scripts/run: $passes passed, $failures failed"
((failures == 0))
