# Shared settings of the build scripts; sourced, never run.
# QORVIN_CACHE holds what is expensive to rebuild and outlives a clone: the Debian source
# packages and the cross-built libraries, keyed by the release, the recipe in build-deps.sh and the toolchain files.
QORVIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QORVIN_CACHE=${QORVIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qorvin}
_qorvin_key=$( { . /etc/os-release; echo "$VERSION_CODENAME"; cat "$QORVIN_ROOT/scripts/build-deps.sh" \
  "$QORVIN_ROOT"/cmake/toolchain-*.cmake; } | sha1sum | cut -c1-12)
QORVIN_DEPS_PREFIX=${QORVIN_DEPS_PREFIX:-$QORVIN_CACHE/deps-$_qorvin_key}
QORVIN_BUILD=${QORVIN_BUILD:-$QORVIN_ROOT/build}
export QORVIN_ROOT QORVIN_CACHE QORVIN_DEPS_PREFIX QORVIN_BUILD
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}

# Which build this machine can run under Wine: the shipping i686 build when the kernel runs
# 32-bit code, else the x86_64 build of the same sources (some virtual machines have no IA-32
# emulation, and then a 32-bit Wine cannot start at all). The probe is a 93-byte i386 ELF
# program that only exits.
qorvin_probe_ia32() {
  local probe; probe=$(mktemp)
  printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\x31\xdb\xb8\x01\x00\x00\x00\xcd\x80' >"$probe"
  chmod +x "$probe"
  local rc=0
  "$probe" 2>/dev/null || rc=1
  rm -f "$probe"
  return $rc
}
if [ -z "${QORVIN_RUN_TRIPLE:-}" ]; then
  if qorvin_probe_ia32; then QORVIN_RUN_TRIPLE=i686-w64-mingw32; else QORVIN_RUN_TRIPLE=x86_64-w64-mingw32; fi
fi
export QORVIN_RUN_TRIPLE

# Steps run when the calling shell exits, the last added first.
_qorvin_exit_steps=()
qorvin_at_exit() {
  _qorvin_exit_steps=("$1" "${_qorvin_exit_steps[@]}")
  trap '_qorvin_run_exit_steps' EXIT
}
_qorvin_run_exit_steps() {
  local step
  for step in "${_qorvin_exit_steps[@]}"; do eval "$step" || true; done
}

# Starts a private X server when there is no display, for programs that need real windows.
# Sets DISPLAY; the server ends with the calling shell.
qorvin_ensure_display() {
  [ -n "${DISPLAY:-}" ] && return
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    _qorvin_xvfb=$!
    local i
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$_qorvin_xvfb" 2>/dev/null; then
      export DISPLAY=":$n"
      qorvin_at_exit "kill $_qorvin_xvfb 2>/dev/null"
      return
    fi
  done
  echo "no free X display for Xvfb" >&2
  return 1
}
