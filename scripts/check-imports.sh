#!/usr/bin/env bash
# Checks that each shipping deliverable (and each stand-in of an outside component) in the given folder imports only Windows system DLLs and
# the sibling DLLs it is meant to use, so that it runs on a bare Windows machine, and that none
# of them holds the name of a test or demo switch (those are compiled only into test builds).
set -euo pipefail
bin=${1:?folder of the shipping build}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

system='^(kernel32|user32|gdi32|gdiplus|advapi32|ole32|oleaut32|olepro32|shell32|shlwapi|comctl32|comdlg32|wininet|urlmon|ws2_32|wsock32|version|winmm|psapi|crypt32|bcrypt|rpcrt4|imm32|secur32|userenv|mpr|msvcrt|winspool\.drv|mmdevapi|dbghelp|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
# The uninstaller's second stage runs elevated for a machine-wide install: it imports only the
# system's known DLLs, which the loader always takes from the system folder, never from beside
# the program; anything else it loads at run time from the system folder.
known='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|shlwapi|comdlg32|msvcrt|ws2_32|rpcrt4|imm32|psapi|ntdll)\.dll$'
declare -A known_only=([UninstallQorvinia.exe]=1)
declare -A siblings=(
  [Lumora.dll]='Fetchor.dll' [Deskara.dll]='Fetchor.dll' [Swiftel.dll]='Fetchor.dll'
)
deliverables=(Qorvin.exe QorvinPlay.exe NimbraSetup.exe Lumora.dll Deskara.dll Swiftel.dll zkdata.dll
              tabrix.dll Pipero.dll Fetchor.dll LumoraUpdate.exe UninstallQorvinia.exe QorvinBugReport.exe
              Velum.dll ExceptionHandler.dll download_interface.dll dl_peer_id.dll content_server.exe)
switches='QORVIN_DEPLOY_INI|QORVIN_BUGREPORT_CONSENT|QORVIN_UNINSTALL_ANSWERS|QORVIN_DEMO_DROP_FOLDER|QORVIN_DEMO_TIPS_FIRST_MS'
strings_tool=${objdump%objdump}strings
failed=0 checked=0
for d in "${deliverables[@]}"; do
  f="$bin/$d"
  [ -f "$f" ] || continue   # not built yet
  checked=$((checked + 1))
  while read -r dll; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    if [ -n "${known_only[$d]:-}" ] && ! [[ $lower =~ $known ]]; then
      echo "$d imports $dll, which the loader may take from beside the program"; failed=1; continue
    fi
    if [[ $lower =~ $system ]]; then continue; fi
    ok=0
    for s in ${siblings[$d]:-}; do [ "$lower" = "$(echo "$s" | tr 'A-Z' 'a-z')" ] && ok=1; done
    if [ $ok = 0 ]; then echo "$d imports $dll"; failed=1; fi
  done < <("$objdump" -p "$f" | awk '/DLL Name:/ { print $3 }')
  # Narrow and UTF-16 texts alike.
  found=$( { "$strings_tool" -a "$f"; "$strings_tool" -a -el "$f"; } | grep -Eo "$switches" | sort -u | tr '\n' ' ' || true)
  if [ -n "$found" ]; then echo "$d holds test switches: $found"; failed=1; fi
done
echo "$checked deliverables checked"
[ "$checked" -gt 0 ] && [ $failed = 0 ]
