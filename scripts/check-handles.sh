#!/usr/bin/env bash
# Checks that the program code closes no handle by hand: every kernel, registry and WinINet
# handle is owned by the types of common/win/unique_handle.h, which alone call the close
# functions. Tests, test support and benchmarks are left out.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"
files() { git ls-files -- '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'; }
found=$(files | grep -Ev '(^|/)(tests|bench|testing)/|^common/win/unique_handle\.h$' |
  xargs -r grep -nE '\b(CloseHandle|InternetCloseHandle|RegCloseKey)[[:space:]]*\(' || true)
if [ -n "$found" ]; then
  echo "handles closed by hand (own them with common/win/unique_handle.h instead):"
  echo "$found"
  exit 1
fi
echo "no handle is closed by hand"
