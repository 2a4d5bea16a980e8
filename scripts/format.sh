#!/usr/bin/env bash
# format.sh [FILE...]: formats the C++ sources in place (every tracked one by
# default) with the project's .clang-format.
set -euo pipefail
source "$(dirname "$0")/clang-format.inc.sh"
((${#sources[@]})) || exit 0
"$formatter" -i --style=file "${sources[@]}"
