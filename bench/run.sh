#!/usr/bin/env bash
# run.sh [NAME...]: builds the project optimised into bench/out/build and runs the
# named benchmarks (all of them by default), each against its peer in the same run.
# Inputs are made once under bench/out/data and reused.
#
#   bench/run.sh             every benchmark
#   bench/run.sh hash_file   only bench_hash_file
#
# A benchmark is a function bench_NAME listed in `benchmarks`; it prints one line of
# figures with the ratio to its peer. Nothing here is a pass/fail test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/bench/out
build=$out/build
data=$out/data
rounds=${BENCH_ROUNDS:-3}

benchmarks=(hash_file strict_reader)

log() { echo "bench: $*" >&2; }

# Optimised build of the whole tree. The machine is shared: scripts/build.sh uses
# nproc, which honours OMP_NUM_THREADS, so cap the build's jobs there.
build_project() {
  log "building (Release) in ${build#"$root"/}"
  OMP_NUM_THREADS=${BENCH_BUILD_JOBS:-8} bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release >&2
}

# random_file PATH BYTES: makes PATH with BYTES random bytes unless it already has
# that size.
random_file() {
  local path=$1 bytes=$2
  if [[ -f $path && $(stat -c %s "$path") -eq $bytes ]]; then return; fi
  log "making ${path#"$root"/} ($bytes bytes)"
  mkdir -p "$(dirname "$path")"
  head -c "$bytes" /dev/urandom >"$path.part"
  mv "$path.part" "$path"
}

# warm FILE...: reads the files once so that every run finds them in the page cache.
warm() { cat "$@" >/dev/null; }

# seconds CMD...: runs CMD (its output discarded) and prints its wall-clock time.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }'
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# rate BYTES SECONDS: decimal gigabytes per second.
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.2f", n / s / 1e9 }'; }

bench_hash_file() {
  local file=$data/random-1GiB.bin bytes=$((1 << 30))
  local ours=$build/bench/hash_file_bench
  random_file "$file" "$bytes"
  warm "$file"

  # Both must agree on the digest before their times mean anything.
  local our_digest peer_digest
  our_digest=$("$ours" "$file" | awk '{ print $2 }')
  peer_digest=$(openssl dgst -sha256 -r "$file" | awk '{ print $1 }')
  if [[ $our_digest != "$peer_digest" ]]; then
    log "hash_file: digest $our_digest differs from openssl's $peer_digest"
    return 1
  fi

  # Rounds alternate between the two so that both see the same machine.
  local best_ours=1e30 best_peer=1e30 t i
  for ((i = 0; i < rounds; i++)); do
    t=$(seconds "$ours" "$file")
    best_ours=$(min "$t" "$best_ours")
    t=$(seconds openssl dgst -sha256 "$file")
    best_peer=$(min "$t" "$best_peer")
  done

  local r_ours r_peer
  r_ours=$(rate "$bytes" "$best_ours")
  r_peer=$(rate "$bytes" "$best_peer")
  echo "hash_file 1 GiB: $r_ours GB/s, openssl $r_peer GB/s, ratio" \
    "$(awk -v a="$best_peer" -v b="$best_ours" 'BEGIN { printf "%.2f", a / b }') (target >= 0.95)"
}

bench_strict_reader() {
  local prog=$build/bench/strict_reader_bench
  if [[ ! -f $data/paquet.json || ! -f $data/version.json ]]; then
    log "making the manifest of 100,000 entries and the release of 20,000 client files"
    mkdir -p "$data"
    "$prog" gen "$data"
  fi
  local what file kind ours peer
  for what in "manifest:paquet.json:pack manifest, 100,000 entries" "release:version.json:release, 20,000 client files"; do
    kind=${what%%:*}
    file=${what#*:}; file=${file%%:*}
    read -r ours peer _ < <("$prog" "$data/$file" "$kind")
    echo "strict reader, ${what##*:}: ours $(awk -v s="$ours" 'BEGIN { printf "%.1f", s * 1000 }') ms," \
      "nlohmann::json::parse $(awk -v s="$peer" 'BEGIN { printf "%.1f", s * 1000 }') ms, ratio" \
      "$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }') (target <= 1.0)"
  done
}

main() {
  local selected=("$@") name
  ((${#selected[@]})) || selected=("${benchmarks[@]}")
  for name in "${selected[@]}"; do
    if ! declare -F "bench_$name" >/dev/null; then
      echo "bench: unknown benchmark '$name' (known: ${benchmarks[*]})" >&2
      exit 2
    fi
  done
  build_project
  local status=0
  for name in "${selected[@]}"; do
    "bench_$name" || status=1
  done
  exit $status
}

main "$@"
