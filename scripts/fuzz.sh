#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ into build-fuzz/ (clang, libFuzzer, AddressSanitizer, LeakSanitizer
# and UBSan) and runs each for SECONDS (default 60), seeded from fuzz/corpus/<target>/. Exits non-zero
# when any target crashes, leaks, hangs or runs out of memory; the input that did it is kept under
# build-fuzz/artifacts/<target>/. Not part of the test suite.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     FUZZ_JOBS=N runs N targets at once (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-1}"

./scripts/setup.sh
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "fuzz: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTESSARO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cc; do targets+=("$(basename "$source" .cc)"); done
fi

# One run: its own temporary folder (the target's machine root lives there: in memory where the
# machine has /dev/shm, since the product syncs what it writes), its growing corpus beside the
# committed seeds, its artifacts, its log.
run() {
  local name="$1" work="$PWD/$build/fuzz-runs/$1" tmp status=0
  rm -rf "$work/artifacts"
  mkdir -p "$work/corpus" "$work/artifacts"
  tmp=$(mktemp -d "$([ -w /dev/shm ] && echo /dev/shm || echo "$work")/tessaro-fuzz-$name.XXXXXX")
  if TMPDIR="$tmp" \
     ASAN_OPTIONS="detect_leaks=1:handle_abort=1" \
     LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0" \
     UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
     "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" "fuzz/corpus/$name" >"$work/log" 2>&1; then
    echo "fuzz $name: ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs," \
         "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -1), corpus $(ls "$work/corpus" | wc -l)"
  else
    echo "fuzz $name: FAILED (log: $work/log, input: $(ls -t "$work/artifacts" | head -1))"
    status=1
  fi
  rm -rf "$tmp"
  return $status
}
export -f run
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$@"' _ {}
