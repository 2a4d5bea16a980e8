#!/usr/bin/env bash
# demo-server.sh [run|start|stop|release] [options]
#
# The local demo distribution server: the demo game (demo/game, plus a few
# bigger files made here) published by the release generator, served over
# plain HTTP on the loopback interface by Debian's nginx.
#
#   run      (default) serves in the foreground until INT or TERM
#   start    serves in the background and returns; `stop` with the same --dir ends it
#   stop     stops the server that `start` left running
#   release  only (re)generates the release and prints its folder
#
# run and start print the base address ("http://127.0.0.1:PORT") as the only
# line on standard output once the server answers; everything else goes to
# standard error. The release is generated again only when its source, the
# generated files or the generator changed.
#
# Options:
#   --build DIR       the demo's build folder (default: build-demo); release_gen
#                     is built there (configured first when needed)
#   --release-gen P   the release generator to use instead (nothing is built)
#   --source DIR      the demo game's source (default: demo/game)
#   --out DIR         where the release is generated (default: build-demo/demo)
#   --dir DIR         the server's own folder: configuration, pid, logs and
#                     temporary files (default: a new temporary folder for run,
#                     OUT/server for start and stop); what the server put there
#                     is removed when it stops
#   --port N          first port tried (default 18080); the next ones are
#                     tried while they are taken, up to 100 of them
#   --socket-fd N     serves on this inherited listening socket, bound to
#                     127.0.0.1, instead of picking a port
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
me=demo-server

version=2026.12-demo
first_port=18080
port_tries=100
ready_limit=20   # seconds to wait for nginx to get ready
stop_limit=10    # seconds to wait for it to stop before killing it

# Bigger pack files made at generation time, "path size": pseudo-random bytes,
# the same on every run (AES-CTR keyed by the path over zeros).
generated_files=(
  "game/donnees/terrain.dat 3145728"
  "game/donnees/sons.dat 1048576"
  "game/donnees/textures.dat 524288"
)

say() { echo "$me: $*" >&2; }
die() { say "$*"; exit 1; }

usage() {
  sed -n '2,/^set -euo/p' "$script" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

command=run
case ${1:-} in
  run | start | stop | release) command=$1; shift ;;
  -h | --help) usage ;;
esac

build=$root/build-demo
release_gen=
source_dir=$root/demo/game
out=$root/build-demo/demo
dir=
socket_fd=
while (($#)); do
  case $1 in
    --build) build=${2:?}; shift 2 ;;
    --release-gen) release_gen=${2:?}; shift 2 ;;
    --source) source_dir=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --port) first_port=${2:?}; shift 2 ;;
    --socket-fd) socket_fd=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    *) say "unknown argument: $1"; usage ;;
  esac
done
if [[ ! $first_port =~ ^[0-9]+$ ]] || ((first_port == 0 || first_port > 65535)); then
  die "invalid port: $first_port"
fi
[[ -z $socket_fd || $socket_fd =~ ^[0-9]+$ ]] || die "invalid descriptor: $socket_fd"

absolute() { [[ $1 == /* ]] && printf '%s\n' "$1" || printf '%s\n' "$PWD/$1"; }
out=$(absolute "$out")
source_dir=$(absolute "$source_dir")
build=$(absolute "$build")

# ---- the release ----

find_release_gen() {
  if [[ -n $release_gen ]]; then
    [[ -x $release_gen ]] || die "release generator not found: $release_gen"
    return
  fi
  if [[ ! -f $build/build.ninja ]]; then
    say "configuring $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  fi
  cmake --build "$build" --target release_gen >&2
  release_gen=$build/testkit/release_gen
  [[ -x $release_gen ]] || die "release generator not built: $release_gen"
}

# Writes `size` bytes of pseudo-random data keyed by `name` to `file`.
make_file() {
  local file=$1 name=$2 size=$3 key
  key=$(printf '%s' "$name" | sha256sum | cut -c1-32)
  mkdir -p "$(dirname "$file")"
  head -c "$size" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K "$key" -iv 00000000000000000000000000000000 >"$file"
}

# A digest of a folder: every file's path, mode and content.
tree_digest() {
  (cd "$1" && find . -type f -printf '%m %P\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) | sha256sum | cut -d' ' -f1
}

# Assembles the source in OUT/source and publishes it in OUT/release, unless
# the same source was published by the same generator already.
make_release() {
  [[ -d $source_dir ]] || die "no demo source: $source_dir"
  command -v openssl >/dev/null || die "openssl is missing (bash scripts/install-deps.sh)"
  find_release_gen
  mkdir -p "$out"
  # One generation at a time in a folder.
  exec {lock}>"$out/.lock"
  flock "$lock"

  rm -rf "$out/source.new" "$out/release.new"
  mkdir -p "$out/source.new"
  cp -R --preserve=mode "$source_dir/." "$out/source.new/"
  local entry
  for entry in "${generated_files[@]}"; do
    make_file "$out/source.new/${entry% *}" "${entry% *}" "${entry##* }"
  done

  local key
  key="$(tree_digest "$out/source.new") $(sha256sum <"$release_gen" | cut -d' ' -f1) $version"
  if [[ -f $out/release/version.json && -f $out/release.key && $(<"$out/release.key") == "$key" ]]; then
    rm -rf "$out/source.new"
  else
    say "generating the demo release in $out/release"
    "$release_gen" "$out/source.new" "$out/release.new" --version "$version" >&2 ||
      die "the release generator failed"
    rm -rf "$out/source" "$out/release" "$out/release.key"
    mv "$out/source.new" "$out/source"
    mv "$out/release.new" "$out/release"
    printf '%s\n' "$key" >"$out/release.key"
  fi
  exec {lock}>&-
}

# ---- the server ----

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# The files and folders the server puts in its folder (and removes).
server_files=(nginx.conf nginx.pid master.pid url error.log access.log nginx.out)
server_folders=(client_body proxy fastcgi uwsgi scgi)

# nginx takes paths in its configuration as text: refuse what it would
# read differently (quotes, backslashes, variables, line ends).
check_config_path() {
  [[ $1 != *[\"\\\$\;$'\n']* ]] || die "unsupported character in path: $1"
}

write_config() {
  local port=$1 d=$dir
  {
    echo "daemon off;"
    echo "master_process on;"
    echo "worker_processes 1;"
    # As root the workers would take the rights of \"nobody\" and could not
    # read a private folder; they keep ours.
    if ((EUID == 0)); then echo "user root root;"; fi
    echo "pid \"$d/nginx.pid\";"
    echo "error_log \"$d/error.log\" notice;"
    echo "events { worker_connections 256; }"
    echo "http {"
    echo "  access_log \"$d/access.log\";"
    echo "  client_body_temp_path \"$d/client_body\";"
    echo "  proxy_temp_path \"$d/proxy\";"
    echo "  fastcgi_temp_path \"$d/fastcgi\";"
    echo "  uwsgi_temp_path \"$d/uwsgi\";"
    echo "  scgi_temp_path \"$d/scgi\";"
    echo "  types { application/json json; }"
    echo "  default_type application/octet-stream;"
    echo "  sendfile on;"
    echo "  server {"
    echo "    listen 127.0.0.1:$port;"
    echo "    server_name localhost;"
    echo "    root \"$out/release\";"
    echo "    location / { }"
    echo "  }"
    echo "}"
  } >"$d/nginx.conf"
}

alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }

# True when the process is the nginx master of this folder's configuration.
is_our_nginx() {
  local pid=$1 cmdline
  alive "$pid" || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ $cmdline == *nginx* && $cmdline == *"$dir/nginx.conf"* ]]
}

# Something accepts connections on the port (any local address).
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The port of an inherited listening socket, checked to be on 127.0.0.1.
socket_port() {
  local link inode entry
  link=$(readlink "/proc/$$/fd/$socket_fd") || die "descriptor $socket_fd is not open"
  [[ $link =~ ^socket:\[([0-9]+)\]$ ]] || die "descriptor $socket_fd is not a socket"
  inode=${BASH_REMATCH[1]}
  entry=$(awk -v inode="$inode" '$10 == inode && $4 == "0A" { print $2; exit }' /proc/net/tcp)
  [[ $entry =~ ^0100007F:([0-9A-F]{4})$ ]] ||
    die "descriptor $socket_fd is not a socket listening on 127.0.0.1"
  echo $((16#${BASH_REMATCH[1]}))
}

# Starts nginx on the port; sets nginx_pid. Status 0 once it answers, 3 when
# the port was taken, 1 on any other failure.
launch() {
  local port=$1 waited=0
  rm -f "$dir/nginx.pid" "$dir/error.log"
  write_config "$port"
  local -a exec_with=()
  # In the foreground the server goes when this script goes, even killed.
  if [[ $command == run ]] && command -v setpriv >/dev/null; then exec_with=(setpriv --pdeathsig TERM); fi
  if [[ -n $socket_fd ]]; then
    NGINX="$socket_fd;" "${exec_with[@]}" "$nginx_bin" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" \
      </dev/null >>"$dir/nginx.out" 2>&1 &
  else
    "${exec_with[@]}" "$nginx_bin" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" \
      </dev/null >>"$dir/nginx.out" 2>&1 &
  fi
  nginx_pid=$!
  echo "$nginx_pid" >"$dir/master.pid"
  # Ready once it wrote its pid file, which it does after binding its socket.
  while [[ ! -s $dir/nginx.pid ]]; do
    if ! alive "$nginx_pid"; then
      wait "$nginx_pid" 2>/dev/null || true
      nginx_pid=
      if grep -q "Address already in use" "$dir/error.log" 2>/dev/null; then return 3; fi
      return 1
    fi
    if ((waited >= ready_limit * 20)); then
      stop_nginx "$nginx_pid"
      nginx_pid=
      say "nginx did not get ready in ${ready_limit} s"
      return 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  return 0
}

# Ends the nginx master (and its workers) and waits until it is gone.
stop_nginx() {
  local pid=$1 waited=0
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  while alive "$pid" && [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) != Z ]]; do
    if ((waited >= stop_limit * 20)); then
      say "nginx did not stop in ${stop_limit} s: killing it"
      local worker
      for worker in $(awk -v parent="$pid" '$4 == parent { print $1 }' /proc/[0-9]*/stat 2>/dev/null); do
        kill -KILL "$worker" 2>/dev/null || true
      done
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  wait "$pid" 2>/dev/null || true
}

clean_dir() {
  local name
  for name in "${server_files[@]}"; do rm -f "$dir/$name"; done
  for name in "${server_folders[@]}"; do rm -rf "${dir:?}/$name"; done
  rmdir "$dir" 2>/dev/null || true
}

# Starts nginx on a free port (or the given socket); prints the base address.
serve() {
  check_config_path "$dir"
  check_config_path "$out"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [[ -s $dir/master.pid ]]; then
    local previous
    previous=$(<"$dir/master.pid")
    if is_our_nginx "$previous"; then
      die "a demo server already runs from $dir (pid $previous, $(<"$dir/url")): $me stop --dir $dir"
    fi
  fi
  [[ -x $nginx_bin ]] || die "nginx is missing (bash scripts/install-deps.sh)"
  local port status
  if [[ -n $socket_fd ]]; then
    port=$(socket_port)
    status=0
    launch "$port" || status=$?
  else
    status=3
    for ((port = first_port; port < first_port + port_tries && port < 65536; port++)); do
      if port_taken "$port"; then continue; fi
      status=0
      launch "$port" || status=$?
      ((status == 3)) || break
    done
  fi
  if ((status == 3)); then
    clean_dir
    die "no free port from $first_port to $((port - 1)) on 127.0.0.1"
  elif ((status != 0)); then
    say "nginx did not start:"
    cat "$dir/error.log" "$dir/nginx.out" >&2 2>/dev/null || true
    clean_dir
    exit 1
  fi
  url=http://127.0.0.1:$port
  echo "$url" >"$dir/url"
  say "serving $out/release at $url (nginx pid $nginx_pid, folder $dir)"
  echo "$url"
}

case $command in
  release)
    make_release
    echo "$out/release"
    ;;
  run)
    make_release
    if [[ -z $dir ]]; then
      dir=$(mktemp -d "${TMPDIR:-/tmp}/avorane-demo-server.XXXXXX")
    fi
    nginx_pid=
    finish() {
      trap - INT TERM EXIT
      if [[ -n $nginx_pid ]]; then stop_nginx "$nginx_pid"; fi
      clean_dir
    }
    trap finish EXIT
    trap 'exit 0' INT TERM
    serve
    # Until a signal comes, or nginx ends by itself.
    status=0
    wait "$nginx_pid" || status=$?
    nginx_pid=
    say "nginx ended by itself (status $status):"
    cat "$dir/error.log" >&2 2>/dev/null || true
    exit 1
    ;;
  start)
    make_release
    dir=${dir:-$out/server}
    nginx_pid=
    trap '[[ -z $nginx_pid ]] || stop_nginx "$nginx_pid"; clean_dir' INT TERM
    serve
    trap - INT TERM
    ;;
  stop)
    dir=${dir:-$out/server}
    [[ -d $dir ]] || exit 0
    dir=$(cd "$dir" && pwd)
    pid=$(cat "$dir/master.pid" 2>/dev/null || true)
    if [[ -n $pid ]] && is_our_nginx "$pid"; then
      stop_nginx "$pid"
      say "demo server stopped (pid $pid)"
    fi
    clean_dir
    ;;
esac
