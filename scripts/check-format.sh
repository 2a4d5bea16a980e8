#!/usr/bin/env bash
# check-format.sh [FILE...]: fails, naming them, when C++ sources (every
# tracked one by default) differ from what scripts/format.sh makes of them.
set -euo pipefail
source "$(dirname "$0")/clang-format.inc.sh"
((${#sources[@]})) || exit 0
unformatted=()
for file in "${sources[@]}"; do
  if ! "$formatter" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("${file#"$root"/}")
  fi
done
if ((${#unformatted[@]})); then
  echo "check-format: not formatted (bash scripts/format.sh ${unformatted[*]}):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} files formatted"
