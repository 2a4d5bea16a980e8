#!/usr/bin/env bash
# run.sh [NAME...]: builds the project optimised into bench/out/build and runs the
# named benchmarks (all of them by default), each against its peer in the same run.
# Inputs are made once under bench/out/data and reused.
#
#   bench/run.sh             every benchmark
#   bench/run.sh hash_file   only bench_hash_file
#
# A benchmark is a function bench_NAME listed in `benchmarks`; it prints one line of
# figures with the ratio to its peer. Nothing here is a pass/fail test, but a
# benchmark whose program fails is named and makes the script exit non-zero.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/bench/out
build=$out/build
data=$out/data
rounds=${BENCH_ROUNDS:-3}

benchmarks=(hash_file strict_reader scan state http transfers update eta page_start idle)

log() { echo "bench: $*" >&2; }

# The benchmark programs that start whole programs run each in a session of
# its own (in_session); on every way out of this script, whatever is left in
# those sessions (a program, its web processes, its X server) is killed.
sessions=()
end_sessions() {
  local sid pid
  for sid in "${sessions[@]}"; do
    for pid in $(ps -s "$sid" -o pid= 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  done
}
trap end_sessions EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# in_session OUT CMD...: runs CMD in a new session, its standard output into
# the file OUT; its exit status.
in_session() {
  local out=$1 pid status=0
  shift
  # A background job of this script leads no process group, so setsid makes
  # the session in the same process: its id is the job's.
  setsid "$@" >"$out" &
  pid=$!
  sessions+=("$pid")
  wait "$pid" || status=$?
  return $status
}

# Optimised build of the whole tree. The machine is shared: the build's jobs
# are capped (BENCH_BUILD_JOBS, 5 by default).
build_project() {
  log "building (Release) in ${build#"$root"/}"
  bash "$root/scripts/build.sh" -j "${BENCH_BUILD_JOBS:-5}" "$build" -DCMAKE_BUILD_TYPE=Release >&2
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
    "$(awk -v a="$best_peer" -v b="$best_ours" 'BEGIN { printf "%.2f", a / b }') (target >= 1.0)"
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

# bench_scan: the scan of installed files on a generated installation of 20,000
# files (about 2 GiB, 1 KiB to 256 MiB, most small), warm cache. Full check (every
# file hashed on 4 threads) against openssl dgst in 4 processes of about equal
# bytes; a state vouching for every file against a find walk printing sizes and
# times; and the scan's peak memory beyond the loaded list and state. Our times
# are the scan's own, measured in the program (the list and the state are loaded
# first); the peers' are those of their whole processes.
bench_scan() {
  local prog=$build/bench/scan_bench tree=$data/scan-tree lists=$data/scan-lists
  if [[ ! -f $tree.list ]]; then
    log "making the installation of 20,000 files (about 2 GiB) in ${tree#"$root"/}"
    rm -rf "$tree" "$lists"
    mkdir -p "$tree"
    "$prog" gen "$tree"
  fi
  if [[ ! -f $lists/3 ]]; then
    # Biggest first, each file to the list with the fewest bytes so far.
    mkdir -p "$lists"
    sort -k2,2nr "$tree.list" | awk -v dir="$lists" '{
      k = 0; for (i = 1; i < 4; i++) if (load[i] < load[k]) k = i
      load[k] += $2; print $1 > (dir "/" k) }'
  fi
  local files bytes
  files=$(wc -l <"$tree.list")
  bytes=$(awk '{ n += $2 } END { printf "%.0f", n }' "$tree.list")
  log "scan: warming the page cache ($bytes bytes)"
  (cd "$tree" && awk '{ print $1 }' "$tree.list" | xargs -d '\n' cat >/dev/null)

  # openssl must agree with the list before its time means anything.
  local k mismatches
  mismatches=$(cd "$tree" && for k in 0 1 2 3; do xargs -d '\n' -s 1000000 openssl dgst -sha256 -r <"$lists/$k"; done |
    awk 'NR == FNR { want[$1] = $3; next } { p = $2; sub(/^\*/, "", p); if (want[p] != $1) bad++ } END { print bad + 0 }' \
      "$tree.list" -)
  if [[ $mismatches != 0 ]]; then
    log "scan: openssl disagrees with the list on $mismatches files"
    return 1
  fi

  scan_openssl_peer() {
    local k
    for k in 0 1 2 3; do
      (cd "$tree" && xargs -d '\n' -s 1000000 openssl dgst -sha256 <"$lists/$k" >/dev/null) &
    done
    wait
  }

  local best_full=1e30 best_ssl=1e30 best_vouched=1e30 best_find=1e30
  local peak_full=0 peak_vouched=0 line t p read_bytes i
  for ((i = 0; i < rounds; i++)); do
    line=$("$prog" full "$tree") || { log "scan: full scan found needed files: $line"; return 1; }
    read -r t _ _ p _ <<<"$line"
    best_full=$(min "$t" "$best_full")
    ((p > peak_full)) && peak_full=$p
    t=$(seconds scan_openssl_peer)
    best_ssl=$(min "$t" "$best_ssl")
    line=$("$prog" vouched "$tree") || { log "scan: vouched scan found needed files: $line"; return 1; }
    read -r t read_bytes _ p _ <<<"$line"
    if [[ $read_bytes != 0 ]]; then
      log "scan: the vouched scan read $read_bytes bytes"
      return 1
    fi
    best_vouched=$(min "$t" "$best_vouched")
    ((p > peak_vouched)) && peak_vouched=$p
    t=$(seconds find "$tree/game" -printf '%s %T@\n')
    best_find=$(min "$t" "$best_find")
  done

  echo "scan, full check ($files files, $(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 2^30 }') GiB, 4 threads):" \
    "$(awk -v s="$best_full" 'BEGIN { printf "%.3f", s }') s ($(rate "$bytes" "$best_full") GB/s)," \
    "openssl dgst in 4 processes $(awk -v s="$best_ssl" 'BEGIN { printf "%.3f", s }') s, ratio" \
    "$(awk -v a="$best_full" -v b="$best_ssl" 'BEGIN { printf "%.2f", a / b }') (targets >= 5 GB/s, ratio <= 0.8)"
  echo "scan, state vouching for every file: $(awk -v s="$best_vouched" 'BEGIN { printf "%.1f", s * 1000 }') ms," \
    "find -printf '%s %T@' $(awk -v s="$best_find" 'BEGIN { printf "%.1f", s * 1000 }') ms, ratio" \
    "$(awk -v a="$best_vouched" -v b="$best_find" 'BEGIN { printf "%.2f", a / b }') (target <= 1.5)"
  echo "scan, peak memory beyond the loaded list and state: full check" \
    "$(awk -v k="$peak_full" 'BEGIN { printf "%.1f", k / 1024 }') MiB, vouched" \
    "$(awk -v k="$peak_vouched" 'BEGIN { printf "%.1f", k / 1024 }') MiB (target < 100 MiB)"
}

# bench_page_start: from exec to the page's first answered overview call, for
# the launcher and for a bare WebKitGTK program of ours on the same embedded page
# with the page tests' stand-in bridge (bench/page_start_peer.cpp), under one
# private Xvfb, best of the rounds; and the resident memory of each and of its
# web processes at that moment.
bench_page_start() {
  local ours peer own_kib web_kib peer_kib peer_web_kib figures=$out/page_start.out
  mkdir -p "$out"
  if ! in_session "$figures" "$build/bench/page_start_bench" \
    "$build/launcher/src/core/avorane-launcher" "$build/bench/page_start_peer" "$((rounds + 2))"; then
    log "page_start: the benchmark program failed (no figures)"
    return 1
  fi
  read -r ours peer own_kib web_kib peer_kib peer_web_kib <"$figures"
  if [[ -z $peer_web_kib ]]; then
    log "page_start: the benchmark program printed no figures"
    return 1
  fi
  mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
  echo "page start-up to the first overview reply: launcher $ours ms, bare WebKitGTK program $peer ms, ratio" \
    "$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }') (target <= 1.2)"
  echo "page start-up, resident memory: launcher $(mib "$own_kib") MiB + web processes $(mib "$web_kib") MiB;" \
    "bare program $(mib "$peer_kib") MiB + web processes $(mib "$peer_web_kib") MiB"
}

# bench_idle: the window at rest. The processor share (CPU time over wall
# time, in % of one core) of the launcher and of every process it started,
# over BENCH_IDLE_SECONDS (20 by default) once the page has settled, on the
# sign-in screen, on the demo player's home screen with the demo site's music
# playing (into a PulseAudio null sink, which takes it at a sound card's
# pace), and on that screen with the window unmapped (minimised, as a
# window manager does it), beside the bare WebKitGTK program of bench_page_start
# on the same page (bench/idle_bench.cpp).
bench_idle() {
  local figures=$out/idle.out screen ours peer label target
  mkdir -p "$out"
  # The sound goes to a PulseAudio server of the benchmark's own (a device
  # paced like a sound card); the server and GStreamer's client for it are
  # installed here if missing, as nothing else needs them.
  if ! command -v pulseaudio >/dev/null || ! compgen -G "/usr/lib/*/gstreamer-1.0/libgstpulseaudio.so" >/dev/null; then
    log "idle: installing pulseaudio and GStreamer's pulseaudio plugin"
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends pulseaudio \
      gstreamer1.0-pulseaudio >&2; then
      log "idle: pulseaudio could not be installed"
      return 1
    fi
  fi
  if ! in_session "$figures" "$build/bench/idle_bench" "$build/launcher/src/core/avorane-launcher" \
    "$build/bench/page_start_peer" "$build/demo/avorane-demo-site" "${BENCH_IDLE_SECONDS:-20}"; then
    log "idle: the benchmark program failed (no figures)"
    return 1
  fi
  if [[ $(wc -l <"$figures") -ne 3 ]]; then
    log "idle: the benchmark program printed no figures"
    return 1
  fi
  while read -r screen ours peer; do
    case $screen in
      sign-in) label="sign-in screen" target="<= 15 %" ;;
      home) label="home screen, music playing" target="<= 15 %" ;;
      hidden) label="home screen, window minimised" target="<= 2 %" ;;
    esac
    echo "idle, $label: launcher $ours % of one core, bare WebKitGTK program $peer %, ratio" \
      "$(awk -v a="$ours" -v b="$peer" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }') (target $target)"
  done <"$figures"
}

# bench_state: saving and loading an installation state of 100,000 records
# (etat.json, written whole and read by the strict reader), best of 5 rounds;
# nlohmann::json writing and parsing the same document as a yardstick.
bench_state() {
  local prog=$build/bench/state_bench dir=$data/state save load bytes dump parse
  mkdir -p "$dir"
  read -r save load bytes dump parse < <("$prog" "$dir" 100000)
  echo "state, 100,000 records ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 2^20 }') MiB):" \
    "save $(awk -v s="$save" 'BEGIN { printf "%.1f", s * 1000 }') ms, load $(awk -v s="$load" 'BEGIN { printf "%.1f", s * 1000 }') ms;" \
    "nlohmann::json dump $(awk -v s="$dump" 'BEGIN { printf "%.1f", s * 1000 }') ms," \
    "parse $(awk -v s="$parse" 'BEGIN { printf "%.1f", s * 1000 }') ms; ratios save/dump" \
    "$(awk -v a="$save" -v b="$dump" 'BEGIN { printf "%.2f", a / b }'), load/parse" \
    "$(awk -v a="$load" -v b="$parse" 'BEGIN { printf "%.2f", a / b }')"
}

# bench_http: 5,000 objects of 1 to 64 KiB from a local nginx (TLS 1.3, HTTP/2),
# 48 in flight, through our transport and through curl's parallel mode; the
# program runs both, rounds alternating, and prints the line.
bench_http() {
  "$build/bench/http_bench" --rounds "$rounds" --objects 5000 --parallel 48
}

# The update engine's downloads against nginx (TLS 1.3, HTTP/2): single objects
# fetched, checked and placed against curl's parallel mode merely downloading
# them, then the same small contents through lots against single objects (on
# nginx, and on the test distribution server with a delay before every reply).
# The release (about 360 MiB) is made once under $data/transfers.
bench_transfers() {
  command -v curl >/dev/null || { log "transfers: curl is missing"; return 1; }
  "$build/bench/transfers_bench" "$data/transfers" "$rounds"
}

# bench_update: a whole update run of the 20,000-file release (about 2 GiB, the
# installation of bench_scan published without lots) from nginx (TLS 1.3,
# HTTP/2) into an empty folder, against curl's parallel mode merely downloading
# the same objects into a folder (curl writing them to /dev/null and our
# transport alone are printed beside it); then a second run with nothing to do
# against a find walk of the tree; and the run's peak memory. The release is
# made once under $data/update.
bench_update() {
  command -v curl >/dev/null || { log "update: curl is missing"; return 1; }
  local prog=$build/bench/update_bench tree=$data/scan-tree
  if [[ ! -f $tree.list ]]; then
    log "making the installation of 20,000 files (about 2 GiB) in ${tree#"$root"/}"
    rm -rf "$tree" "$data/scan-lists"
    mkdir -p "$tree"
    "$build/bench/scan_bench" gen "$tree"
  fi
  if [[ ! -f $data/update/objects.list || $data/update/objects.list -ot $tree.list ]]; then
    log "publishing ${tree#"$root"/} in ${data#"$root"/}/update"
    mkdir -p "$data/update"
    "$prog" gen "$tree" "$data/update"
  fi
  "$prog" run "$data/update" "$rounds"
}

# bench_eta: the time left shown during a fresh update from nginx sending each
# reply at a fixed rate, against the time that really remained; the worst error
# once the first 10 s of downloading are past. The release (48 files of 8 MiB,
# all sent at once) is made once under $data/eta.
bench_eta() {
  mkdir -p "$data/eta"
  "$build/bench/update_bench" eta "$data/eta"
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
    if ! "bench_$name"; then
      log "$name: FAILED"
      status=1
    fi
  done
  exit $status
}

main "$@"
