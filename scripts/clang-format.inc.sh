# Sourced by format.sh and check-format.sh: `formatter` (clang-format 14, the
# version .clang-format is written for) and `sources` (the C++ files under
# version control, or the given ones).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $formatter ]]; then
  echo "clang-format is missing (bash scripts/install-deps.sh)" >&2
  exit 2
fi
if [[ $("$formatter" --version) != *"version 14."* ]]; then
  echo "warning: $("$formatter" --version) is not clang-format 14; its output may differ" >&2
fi
sources=()
if (($#)); then
  sources=("$@")
else
  mapfile -t sources < <(git -C "$root" ls-files '*.cpp' '*.hpp' '*.h' | sed "s|^|$root/|")
fi
