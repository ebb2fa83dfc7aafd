#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each of them for
# SECONDS seconds (default 60), starting from its committed seed corpus in
# fuzz/corpus/TARGET. Every committed input is run first, so a short run
# (e.g. `scripts/fuzz.sh 10`) also replays the regression inputs.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# New inputs the fuzzer finds go to build-fuzz/corpus/TARGET (the committed
# corpus is left alone); a failing input is written to
# build-fuzz/artifacts/TARGET-crash-... and the script exits non-zero after
# running the other targets. To keep a finding as a regression input, copy
# it into fuzz/corpus/TARGET once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz

cxx=
for c in clang++-14 clang++; do
  if command -v "$c" >/dev/null; then cxx=$(command -v "$c"); break; fi
done
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found (Debian packages clang-14 and libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
ninja -C "$build" -j"${JOBS:-2}" >/dev/null

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

# The symbolizer that goes with this clang, for readable stack traces.
sym=$(dirname "$(readlink -f "$cxx")")/llvm-symbolizer
[ -x "$sym" ] && export ASAN_SYMBOLIZER_PATH=$sym
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  bin=$build/fuzz_$t
  if [ ! -x "$bin" ]; then
    echo "fuzz: no target $t" >&2
    failed+=("$t")
    continue
  fi
  work=$build/corpus/$t
  mkdir -p "$work"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  log=$build/$t.log
  echo "fuzz: $t for ${seconds}s"
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "${dict[@]}" \
      "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$log" | tr '\n' ' ' | sed 's/^/  /'
    echo
  else
    echo "fuzz: $t FAILED; its log:" >&2
    tail -n 60 "$log" >&2
    failed+=("$t")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
