#!/usr/bin/env bash
# build.sh [-j N] DIR [extra cmake args...]: configures (once) and builds the
# tree into DIR with N jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
case ${1:-} in
  -j | --jobs) jobs=${2:?"build.sh: -j needs a job count"}; shift 2 ;;
  -j*) jobs=${1#-j}; shift ;;
esac
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "build.sh: invalid job count: $jobs" >&2; exit 2; }
dir=${1:?"usage: build.sh [-j N] DIR [extra cmake args...]"}; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
