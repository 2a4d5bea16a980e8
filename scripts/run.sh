#!/usr/bin/env bash
# run.sh [launcher arguments...]: installs what is missing, builds, starts the
# local demo distribution server (scripts/demo-server.sh) and the demo site
# (avorane-demo-site, http://127.0.0.1:5590) and runs the launcher against them
# until its window is closed or it is interrupted; the servers stop with it.
#
# It builds only what it runs (the launcher, the demo site, the stand-in game
# client and the release generator) into build-demo, a folder of its own
# that the tests' builds (build, build-rel, build-asan) leave alone
# (AVORANE_BUILD_DIR names another). The launcher installs the demo game into
# AVORANE_INSTALL, by default build-demo/demo/install. Without a display
# (DISPLAY and WAYLAND_DISPLAY unset)
# the window opens on a private virtual display (Xvfb), whose number is
# printed with the command that takes a screenshot of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# What the demo runs, as ninja targets; what they need comes with them.
targets=(avorane-launcher avorane-demo-site avorane-stand-in-client release_gen)

echo "run: installing what is missing (Debian packages)"
bash scripts/install-deps.sh --run
build=${AVORANE_BUILD_DIR:-build-demo}
[[ $build == /* ]] || build=$root/$build
if [[ ! -f $build/build.ninja ]]; then
  echo "run: configuring $build"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "run: building ${#targets[@]} targets and what they need (${targets[*]}) in $build"
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

launcher=$build/launcher/src/core/avorane-launcher
[[ -x $launcher ]] || { echo "run: launcher not built: $launcher" >&2; exit 1; }

server_dir=$(mktemp -d "${TMPDIR:-/tmp}/avorane-demo-server.XXXXXX")
site_bin=$build/demo/avorane-demo-site
[[ -x $site_bin ]] || { echo "run: demo site not built: $site_bin" >&2; exit 1; }
client_bin=$build/demo/avorane-stand-in-client
[[ -x $client_bin ]] || { echo "run: stand-in game client not built: $client_bin" >&2; exit 1; }

launcher_pid=
site_pid=
xvfb_pid=
xvfb_dir=
# Ends what this script started: the launcher (when a signal came first),
# the demo server and the virtual display.
finish() {
  trap - EXIT INT TERM
  if [[ -n $launcher_pid ]]; then
    kill -TERM "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
  bash scripts/demo-server.sh stop --dir "$server_dir" || true
  if [[ -n $site_pid ]]; then
    kill -TERM "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb_pid ]]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ -n $xvfb_dir ]]; then rm -rf "$xvfb_dir"; fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "run: publishing the demo release and starting its server"
url=$(bash scripts/demo-server.sh start --build "$build" --out "$build/demo" --dir "$server_dir")

echo "run: starting the demo site"

# The demo site prints its address once it listens; it says why when it cannot.
"$site_bin" >"$server_dir/site.url" </dev/null &
site_pid=$!
until [[ -s $server_dir/site.url ]]; do
  if ! kill -0 "$site_pid" 2>/dev/null; then
    wait "$site_pid" 2>/dev/null || true
    site_pid=
    echo "run: the demo site did not start" >&2
    exit 1
  fi
  sleep 0.05
done
site_url=$(head -n 1 "$server_dir/site.url")

export AVORANE_SITE=$site_url
export AVORANE_JEU=$url
# "Jouer" starts the stand-in game client, which shows a small window saying
# how it was opened and whether a ticket arrived.
export AVORANE_CLIENT=${AVORANE_CLIENT:-$client_bin}
export STAND_IN_CLIENT_WINDOW=1
export AVORANE_INSTALL=${AVORANE_INSTALL:-$build/demo/install}
echo "run: demo distribution server at $url"
echo "run: demo site at $site_url (accounts: Demo / avorane-demo, Modo / avorane-modo; news, music, shop, world and voters)"
echo "run: the demo game is installed into $AVORANE_INSTALL"

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  xvfb_dir=$(mktemp -d "${TMPDIR:-/tmp}/avorane-xvfb.XXXXXX")
  # Xvfb picks a free display number and writes it on descriptor 3 once it
  # accepts connections.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$xvfb_dir/display" </dev/null >"$xvfb_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=
  for ((i = 0; i < 400; i++)); do
    if [[ -s $xvfb_dir/display ]]; then
      display=$(tr -dc 0-9 <"$xvfb_dir/display")
      [[ -z $display ]] || break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$xvfb_dir/xvfb.log" >&2; echo "run: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
  done
  [[ -n $display ]] || { echo "run: Xvfb gave no display number" >&2; exit 1; }
  export DISPLAY=:$display
  # The X11 backend, no accessibility bus and in-memory settings: no desktop
  # session runs on this display.
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset): the launcher runs on the virtual display $DISPLAY (Xvfb)"
  echo "run: to look at it: import -window root -display $DISPLAY shot.png"
fi

echo "run: starting the launcher (close its window or press Ctrl-C to stop)"
# Waited for in the background, so that a signal to this script reaches its
# trap at once (and the trap ends the launcher).
"$launcher" "$@" &
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
exit "$status"
