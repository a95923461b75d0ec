# Shell helpers for the benchmark run scripts; source it after `set -euo pipefail`.
# Each run script takes the release build folder as $1 and runs from the repository root.

BUILD_DIR=${1:-build-release}
BIN_DIR=$BUILD_DIR/bin

bench_fail() {
  echo "bench: $*" >&2
  exit 1
}

# Fails unless every named command is installed (./dev deps installs them).
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || bench_fail "$tool is missing; run ./dev deps"
  done
}

# Fails unless every named program was built in the release build.
bench_need_bin() {
  local name
  for name in "$@"; do
    [ -x "$BIN_DIR/$name" ] || bench_fail "$BIN_DIR/$name is missing; build the release first"
  done
}

# The release build has no test hooks (shorter waits, a choice of web process model). A benchmark
# that needs one builds the named programs with the same optimisation plus the hooks, next to the
# release build ("<release>-hooks"), and finds them in HOOKS_BIN_DIR.
bench_hooks_build() {
  local dir="${BUILD_DIR%/}-hooks"
  tools/build-config release-hooks "$dir" "$@" >&2 || bench_fail "could not build $* in $dir"
  HOOKS_BIN_DIR=$dir/bin
}

# A scratch folder removed when the script ends; BENCH_WORK names it.
bench_workdir() {
  BENCH_WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-$1.XXXXXX")
  trap 'bench_cleanup' EXIT
}

# Processes to stop when the script ends, in addition to the scratch folder.
BENCH_PIDS=()
bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${BENCH_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${BENCH_WORK:-}" ] && rm -rf "$BENCH_WORK"
}

# A loopback TCP port nobody listens on right now.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Saves the body of a 200 answer from the address to a file, waiting up to 10 s for the server.
bench_fetch() {
  python3 - "$1" "$2" <<'PY' || bench_fail "no answer from $1"
import sys, time, urllib.error, urllib.request
url, out = sys.argv[1], sys.argv[2]
for _ in range(200):
    try:
        with urllib.request.urlopen(url, timeout=2) as answer:
            open(out, "wb").write(answer.read())
            sys.exit(0)
    except urllib.error.HTTPError as error:
        sys.exit(f"{url} answered {error.code}")
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

# The result line: name value unit reference [key=value ...]; the ratio is value / reference.
bench_result() {
  local name=$1 value=$2 unit=$3 reference=$4
  shift 4
  local ratio
  ratio=$(awk -v v="$value" -v r="$reference" 'BEGIN { if (r > 0) printf "%.3f", v / r; else print 0 }')
  echo "BENCH name=$name value=$value unit=$unit reference=$reference ratio=$ratio${*:+ $*}"
}
