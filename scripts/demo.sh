#!/usr/bin/env bash
# Runs the game box on its built-in demo: sets the machine up, builds the programs this machine
# can run, lays out an install tree (Program\, Skin\, Config\Hall\), registers the components in
# the demo's own Wine prefix and starts Qorvin.exe with the demo skin.
# With a display the skin's window appears and the demo ends when it is closed. Without one (or
# with QORVIN_DEMO_SCRIPTED=1) it runs under Xvfb in the skin's scripted mode: the skin walks
# its path, prints what it saw, and this script exits non-zero unless every step went as
# expected.
#
#   bash scripts/demo.sh [--build <folder>] [--strict]
# --build takes the programs, skins and content from a build folder that is already built for
# this machine's Wine (the test command hands over its own this way); without it the demo builds
# a tree of its own under build/demo-<triple>.
# --strict (the test command's, or QORVIN_DEMO_STRICT=1) runs the scripted walk strict: a step
# the walk leaves out, or a wait marked optional that did not hold, fails it, unless the step
# names something this machine cannot provide (no audio device), which the walk prints; and the
# build must hold every part of the demo, where a person's run goes on without the missing ones.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh"

arch=${QORVIN_RUN_TRIPLE%%-*}
build=""
strict=0
case "${QORVIN_DEMO_STRICT:-0}" in 1|true|yes) strict=1 ;; esac
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || { echo "demo.sh: --build needs a folder" >&2; exit 2; }; build=$(cd "$2" && pwd); shift 2 ;;
    --strict) strict=1; shift ;;
    *) echo "demo.sh: unknown argument $1 (usage: demo.sh [--build <folder>] [--strict])" >&2; exit 2 ;;
  esac
done
# The engine hands the switch to the skins' walks as host.strict; a strict walk is a scripted one.
if [ $strict = 1 ]; then export QORVIN_DEMO_SCRIPTED=1 QORVIN_DEMO_STRICT=1; else unset QORVIN_DEMO_STRICT; fi
if [ -n "$build" ]; then
  for f in Qorvin.exe Velum.dll Lumora.dll content_server.exe; do
    [ -f "$build/bin/$f" ] || { echo "demo.sh: $build has no bin/$f: build it first" >&2; exit 2; }
  done
  [ -f "$build/skins/Lumora.fsp" ] || { echo "demo.sh: $build has no skins/Lumora.fsp: build it first" >&2; exit 2; }
else
  bash "$here/setup.sh"
  build="$QORVIN_BUILD/demo-$QORVIN_RUN_TRIPLE"
  cmake -S "$QORVIN_ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$QORVIN_ROOT/cmake/toolchain-$arch-mingw.cmake" \
    -DQORVIN_DEPS_PREFIX="$QORVIN_DEPS_PREFIX/$QORVIN_RUN_TRIPLE" -DBUILD_TESTING=OFF -DQORVIN_TEST_SWITCHES=ON >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi
echo "== the demo runs the programs of $build"

demo="$QORVIN_BUILD/demo"
root="$demo/install"
echo "== laying out $root"
rm -rf "$root"
mkdir -p "$root/Program" "$root/Skin" "$root/Config/Hall"
program_files=(Qorvin.exe QorvinPlay.exe NimbraSetup.exe Lumora.dll Deskara.dll Swiftel.dll zkdata.dll
         tabrix.dll Pipero.dll Fetchor.dll LumoraUpdate.exe UninstallQorvinia.exe QorvinBugReport.exe
         Velum.dll ExceptionHandler.dll download_interface.dll dl_peer_id.dll DataID.dat
         content_server.exe)
# A strict walk leaves nothing out, so the build must hold every part of the demo; a person's
# run goes on without the parts a partial build lacks.
if [ $strict = 1 ]; then
  missing=()
  for f in "${program_files[@]}" ShellLinkCreater.exe StandInHall.exe demo.crt document.pub; do
    [ -f "$build/bin/$f" ] || missing+=("bin/$f")
  done
  for f in skins/FlashGame.fsp skins/NimbraSetup.fsp publishers/document.der halls/HallList.xml \
           content/update/release.xml content/setup/listing.ini content/setup/QorvinBox.zip content/zkuu/ZKUU.exe; do
    [ -s "$build/$f" ] || missing+=("$f")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "demo.sh: the strict walk needs every part of the demo; $build lacks: ${missing[*]}" >&2
    exit 2
  fi
  echo "== a strict walk: nothing may be left out but what this machine cannot provide"
fi
for f in "${program_files[@]}"; do
  [ -f "$build/bin/$f" ] && cp "$build/bin/$f" "$root/Program/"
done
if [ -d "$build/skins" ]; then cp "$build"/skins/*.fsp "$root/Skin/" 2>/dev/null || true; fi

# Without a display the skin walks its scripted path. The display is settled before the first
# Wine process: Wine's desktop process lives as long as its server and keeps the display it
# started with.
if [ -z "${DISPLAY:-}" ]; then export QORVIN_DEMO_SCRIPTED=1; fi
qorvin_ensure_display

export WINEPREFIX="$demo/wineprefix"
if [ "$arch" = x86_64 ]; then
  export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
  wine=/usr/lib/wine/wine64
else
  export WINEARCH=win32
  wine=wine
fi
if [ ! -f "$WINEPREFIX/.qorvin-ready" ]; then
  echo "== creating the demo's Wine prefix"
  "$wine" wineboot -i >/dev/null 2>&1
  "${WINESERVER:-wineserver}" -w
  touch "$WINEPREFIX/.qorvin-ready"
fi
# Chinese game names: Wine's dialog font borrows the glyphs it lacks from "SimSun" (among
# others), which a Linux machine does not have; the prefix names Debian's WenQuanYi Micro Hei
# (fonts-wqy-microhei, installed by setup.sh) as that font.
if [ ! -f "$WINEPREFIX/.qorvin-cjk-font" ]; then
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1 \
    && touch "$WINEPREFIX/.qorvin-cjk-font"
fi

echo "== registering the components"
for dll in Lumora.dll Deskara.dll Swiftel.dll tabrix.dll Pipero.dll; do
  if [ -f "$root/Program/$dll" ]; then
    "$wine" regsvr32 /s "Z:${root//\//\\}\\Program\\$dll" \
      && echo "   $dll" || echo "   $dll: registration failed"
  fi
done

# The stand-in of the maker's servers, on a free port of 127.0.0.1; the install's Deploy.ini
# points every service host at it.
echo "== starting the content server"
winpath() { echo "Z:${1//\//\\}"; }
rm -f "$demo/content.ready" "$demo/content.stop" "$demo/statistics.log"
# The server signs the documents it serves with the demo's document key, which the build made.
signing=()
[ -f "$build/publishers/document.der" ] && signing=(--document-key "$(winpath "$build/publishers/document.der")")
"$wine" "$build/bin/content_server.exe" --root "$(winpath "$build/content")" --port 0 "${signing[@]}" \
  --log "$(winpath "$demo/statistics.log")" --data "$(winpath "$demo/content-data")" \
  --ready-file "$(winpath "$demo/content.ready")" --stop-file "$(winpath "$demo/content.stop")" \
  > "$demo/content_server.log" 2>&1 &
content_pid=$!
stop_content_server() {
  touch "$demo/content.stop"
  for _ in $(seq 1 100); do kill -0 "$content_pid" 2>/dev/null || break; sleep 0.2; done
  kill "$content_pid" 2>/dev/null || true
}
qorvin_at_exit stop_content_server
for _ in $(seq 1 600); do
  [ -s "$demo/content.ready" ] && break
  kill -0 "$content_pid" 2>/dev/null || break
  sleep 0.2
done
if [ ! -s "$demo/content.ready" ]; then
  echo "== the content server did not start:"; cat "$demo/content_server.log"
  stop_content_server
  exit 1
fi
port=$(tr -dc '0-9' < "$demo/content.ready")
host="127.0.0.1:$port"
printf '[Servers]\r\nDownloadServer=%s\r\nStatServer=%s\r\nStaticServer=%s\r\nPictureServer=%s\r\nUpdateServer=%s\r\nAdServer=%s\r\nDynamicServer=%s\r\nEmulatorServer=%s\r\nComakerFlashServer=%s\r\nMiniGameServer=%s\r\n' \
  "$host" "$host" "$host" "$host" "$host" "$host" "$host" "$host" "$host" "$host" > "$root/Program/Deploy.ini"
# The install trusts code signed by the demo publisher and documents signed with the demo's
# document key, which the build made.
if [ -f "$build/bin/demo.crt" ]; then
  printf '[Trust]\r\nPublishers=%s\r\n' "$(openssl x509 -in "$build/bin/demo.crt" -outform DER | sha256sum | cut -d' ' -f1)" \
    >> "$root/Program/Deploy.ini"
  if [ ${#signing[@]} -gt 0 ] && [ -s "$build/bin/document.pub" ]; then
    printf 'DocumentKey=%s\r\n' "$(cat "$build/bin/document.pub")" >> "$root/Program/Deploy.ini"
  fi
fi
echo "   serving $build/content on http://$host"

# ---- PC game hall (skins/Lumora/walk_pchall.js) ----------------------------------------------
# Each run starts the catalogue games afresh: the walk's store folder and the hall's records of
# those games are cleared, so the parts are downloaded, the game installed and the emulator
# fetched again. The download library counts as the co-maker's installed software: its registry
# value names the stand-in among the programs. The stand-in installer is paced like a real one,
# so the hall's once-a-second installation progress has something to show.
pchall_store="$WINEPREFIX/drive_c/QorvinDemoStore"
rm -rf "$pchall_store" "$demo/content-data/package_requests.log"
for id in 30001 30002 30003 30004 30005 60001 60002; do
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Qorvinia/GameManager/$id
done
"$wine" reg add 'HKCU\Software\Brambleworks\DS\Ver1' /v file_path /t REG_SZ \
  /d "$(winpath "$root/Program/download_interface.dll")" /f >/dev/null 2>&1 \
  || echo "   the download library's registry value could not be set"
export QORVIN_INSTALLER_BLOCK_DELAY_MS=200
# ---- end of the PC game hall's block ---------------------------------------------------------

# ---- hot games, advertisements, tips and the store move (skins/Lumora/walk_extras.js) --------
# The walk moves a small store folder of its own (laid out afresh here) and waits for one tip,
# which the box fetches this soon only when asked to.
extras_from="$WINEPREFIX/drive_c/QorvinDemoMoveFrom"
extras_to="$WINEPREFIX/drive_c/QorvinDemoMoveTo"
rm -rf "$extras_from" "$extras_to"
for g in 1 2 3; do
  mkdir -p "$extras_from/Games/Demo Game $g/data"
  for f in 1 2 3 4 5; do head -c $((g * 40000 + f * 1000)) /dev/zero | tr '\0' "$g" > "$extras_from/Games/Demo Game $g/data/part$f.bin"; done
done
export QORVIN_DEMO_TIPS_FIRST_MS=3000
# The walk has no mouse: its game item drags are dropped into this folder.
extras_drop="$WINEPREFIX/drive_c/QorvinDemoDrop"
rm -rf "$extras_drop"; mkdir -p "$extras_drop"
export QORVIN_DEMO_DROP_FOLDER='C:\QorvinDemoDrop'
# ---- end of the hot games, advertisements, tips and store move block -------------------------

# ---- halls (skins/Lumora/walk_halls.js) -----------------------------------------------------
# The install's hall list names the content server's installer of the hall that is missing
# until the walk installs it, and an installer the server does not publish (that installation
# fails on the Halls page); the stand-in hall program is laid down as the installed hall.
if [ -f "$build/halls/HallList.xml" ]; then
  sed "s/CONTENT_SERVER/$host/" "$build/halls/HallList.xml" > "$root/Config/Hall/HallList.xml"
fi
[ -f "$build/bin/StandInHall.exe" ] && cp "$build/bin/StandInHall.exe" "$root/Program/DemoHall1000007.exe"
rm -f "$root/Program/DemoHall1000008.exe" "$root/Program/DemoHall1000009.exe" "$root/Program/DemoHall1000010.exe"
# ---- end of the halls' block -----------------------------------------------------------------

# ---- module update, before the walk (skins/Lumora/walk_update.js) ----------------------------
# In scripted mode the content server answers the walk's first update check with a tampered
# release, which the Update page must show as refused before it installs the real one; a person
# at the window gets the real release at once.
mkdir -p "$demo/content-data"
if [ "${QORVIN_DEMO_SCRIPTED:-0}" = 1 ]; then : > "$demo/content-data/update-refuse-once"
else rm -f "$demo/content-data/update-refuse-once"; fi
# ---- end of module update, before the walk --------------------------------------------------

# ---- page snapshots (skins/Lumora/main.js): the walk saves a picture of each page here ------
snapshots="$demo/snapshots"
rm -rf "$snapshots"
mkdir -p "$snapshots"
export QORVIN_SNAPSHOT_DIR="Z:${snapshots//\//\\}"
# ---- end of page snapshots (checked after Qorvin.exe) ---------------------------------------

# ---- flash game window (skins/FlashGame/flash.js, skins/Lumora/walk_flash.js) -----------------
# A flash game window for catalogue game 2002 starts beside the game box, as the box's hall
# manager would start it: it fetches the game's information and flash file from the content
# server, plays it, changes its speed, pauses, mutes, takes a snapshot, makes the desktop
# shortcut and saves the game to the box. Each run starts the game afresh (no stored copy).
# It comes after the page snapshots' block, whose folder it saves its window's picture in.
cp "$build/bin/ShellLinkCreater.exe" "$root/Program/" 2>/dev/null || true
# The companion program's installer on the content server is the one the install trusts.
if [ -f "$build/content/zkuu/ZKUU.exe" ]; then
  printf '[Download]\r\nCompanionInstallerSha256=%s\r\n' "$(sha256sum "$build/content/zkuu/ZKUU.exe" | cut -d' ' -f1)" \
    >> "$root/Program/Deploy.ini"
fi
for d in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Qorvinia/GameManager; do
  rm -rf "$d/2002" "$d/Config/FlashInfo.ini"
done
flash_log="$demo/flash.log"
rm -f "$flash_log"
"$wine" "$root/Program/QorvinPlay.exe" -gameid 2002 -starttype demo -gamename "Snake Run" \
  -gameurl "http://$host/flashgame/swf/2002.swf" > "$flash_log" 2>&1 &
flash_pid=$!
# ---- end of the flash game window's block (its result is checked after Qorvin.exe) ----------

scripted=${QORVIN_DEMO_SCRIPTED:-0}
log="$demo/qorvin.log"
if [ "$scripted" = 1 ]; then mode="scripted walk"; else mode="close the window to end"; fi
echo "== starting Qorvin.exe (display $DISPLAY; $mode); what the skin sees:"
set +e
"$wine" "$root/Program/Qorvin.exe" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e

# ---- module update (skins/Lumora/walk_update.js) ------------------------------------------
# The walk installs the content server's demo release through LumoraUpdate.exe: the update
# program ends this Qorvin.exe, applies the files and starts Qorvin.exe again; that run checks
# its version, reports it as statistic 900 and ends. Follow it with the server still up, then
# check the applied files. In scripted mode a release that was not applied fails the demo.
update_ok=1
release="$build/content/update"
if [ "$scripted" = 1 ] && [ -s "$release/release.xml" ]; then
  if grep -q "^update: the tampered release was refused" "$log"; then
    echo "   the tampered release was refused on the Update page"
  else
    update_ok=0; echo "== the walk did not see the tampered release refused"
  fi
  if grep -q "^update: the game box hands over to LumoraUpdate.exe" "$log"; then
    echo "== waiting for the updated game box to come back (up to 3 minutes)"
    for _ in $(seq 1 900); do
      grep -q "^/gen_pgv_stat.fcg?u=900&" "$demo/statistics.log" 2>/dev/null && break
      sleep 0.2
    done
    reported=$(grep "^/gen_pgv_stat.fcg?u=900&" "$demo/statistics.log" 2>/dev/null | tail -n 1 || true)
    new_version=$(sed -n 's:.*<version>\([0-9.]*\)</version>.*:\1:p' "$release/release.xml")
    echo "   the restarted game box reported: ${reported:-nothing}"
    case "$reported" in
      *"u2=$new_version&"*"u3=update-applied&u4=0&"*) ;;
      *) update_ok=0; echo "== the restarted game box did not report version $new_version with a clean walk" ;;
    esac
    # Its end statistic (the second 104 of the demo) means it has finished.
    for _ in $(seq 1 300); do
      [ "$(grep -c "^/gen_pgv_stat.fcg?u=104&" "$demo/statistics.log" 2>/dev/null)" -ge 2 ] && break
      sleep 0.2
    done
  else
    update_ok=0; echo "== the walk did not hand a downloaded release to LumoraUpdate.exe"
  fi
  for f in Lumora.dll ReleaseNotes.txt demo_update_package.exe; do
    if cmp -s "$release/files/$f" "$root/Program/$f"; then echo "   applied: Program/$f"
    else update_ok=0; echo "== not applied: Program/$f"; fi
  done
  if [ -s "$snapshots/page_update.png" ]; then echo "== page snapshot: $snapshots/page_update.png"
  else update_ok=0; echo "== no snapshot of the update page in $snapshots"; fi
  if [ -s "$root/Program/update_package.marker" ]; then
    echo "   the package ran: $(head -n 1 "$root/Program/update_package.marker" | tr -d '\r')"
  else
    update_ok=0; echo "== the release's package left no marker"
  fi
fi
# ---- end of module update -------------------------------------------------------------------
echo "== Qorvin.exe ended with exit code $rc"

# ---- page snapshots: the walk's pictures of the library and log pages ----------------------
snapshots_ok=1
for page in library log; do
  if [ -s "$snapshots/page_$page.png" ]; then echo "== page snapshot: $snapshots/page_$page.png"
  else snapshots_ok=0; echo "== no snapshot of the $page page in $snapshots"; fi
done
# ---- end of page snapshots ------------------------------------------------------------------

# ---- flash game window: its walk's result --------------------------------------------------
flash_ok=1
for _ in $(seq 1 300); do kill -0 "$flash_pid" 2>/dev/null || break; sleep 0.2; done
kill "$flash_pid" 2>/dev/null || true
echo "== the flash game window's walk (QorvinPlay.exe):"
grep -E '^  (ok|FAIL|--) |^scripted walk' "$flash_log" 2>/dev/null | sed 's/^/   /' || true
if [ "$scripted" = 1 ] && ! grep -q "^scripted walk: everything went as expected" "$flash_log" 2>/dev/null; then
  flash_ok=0
fi
if [ -s "$snapshots/flash_window.png" ]; then echo "== window snapshot: $snapshots/flash_window.png"
elif [ "$scripted" = 1 ]; then flash_ok=0; echo "== no snapshot of the flash game window in $snapshots"; fi
# ---- end of the flash game window's result --------------------------------------------------

# ---- halls: what the walk left (skins/Lumora/walk_halls.js) ----------------------------------
# The walk installed the missing hall from the content server: its installer laid the hall
# program into the program folder.
halls_ok=1
if [ "$scripted" = 1 ] && [ -s "$root/Config/Hall/HallList.xml" ]; then
  if [ -f "$root/Program/DemoHall1000008.exe" ]; then
    echo "== the hall installer laid DemoHall1000008.exe into Program"
  else
    halls_ok=0; echo "== the missing hall (DemoHall1000008.exe) was not installed"
  fi
  [ -s "$snapshots/page_halls.png" ] || { halls_ok=0; echo "== no snapshot of the Halls page in $snapshots"; }
fi
# ---- end of the halls' result ----------------------------------------------------------------

# ---- the game library: the library the walk left is found again after Qorvin.exe ended ------
# The walk (skins/Lumora/walk_library.js) ends with games 1001, 1002 and 2003 in that order,
# game 1234 removed and a value of 1001 changed; UNINIT saved them in "games.xml" under the
# user's application data of the demo's prefix.
library_ok=1
games_xml=$(find "$WINEPREFIX/drive_c/users" -path '*/Qorvinia/GameManager/Config/games.xml' 2>/dev/null | head -n 1)
if [ -z "$games_xml" ]; then
  library_ok=0; echo "== the game library: no games.xml was saved"
else
  # One "order id" line per <Game> element, in order.
  library=$(tr -d '\r\n' < "$games_xml" | sed 's#</Game>#\n#g' | \
    sed -n 's#.*<id>\([^<]*\)</id>.*#&#p' | \
    sed 's#.*<order>\([0-9-]*\)</order>.*#\1 &#' | sed 's#^\([0-9-]*\) .*<id>\([^<]*\)</id>.*#\1 \2#' | sort -n | tr '\n' ' ')
  echo "== the game library saved in games.xml (order id): ${library:-(empty)}"
  [ "$library" = "0 1001 1 1002 2 2003 " ] || { library_ok=0; echo "== the game library: expected 0 1001 1 1002 2 2003"; }
  grep -q '<demoNote>kept</demoNote>' "$games_xml" || { library_ok=0; echo "== the game library: the changed value of 1001 was not saved"; }
fi

# ---- setup (skins/NimbraSetup/setup.js) ---------------------------------------------------
# An install bundle as the maker ships it: NimbraSetup.exe and its skin in Setup\, the engine and
# the install's deployment settings in Package\Program. In scripted mode its walk installs the
# game box from the content server (setup/listing.ini, setup/QorvinBox.zip) into
# C:\QorvinDemoSetup of the demo's prefix; the installed tree must then hold the server's
# package file for file, byte for byte, plus the bundle's Deploy.ini in Program; the installed
# copy's components must be the registered ones, and the user's Start menu must have the
# shortcut to its Qorvin.exe. Runs while the content server still listens.
# Registering the installed copy repoints the components' classes at C:\QorvinDemoSetup for
# every later run in this prefix (the crash run of Qorvin.exe below creates them by class). The
# demo tree's registration is therefore made again right after the check, as at the start, so
# the rest of the demo runs the programs it laid out; putting the setup last instead would leave
# the prefix pointing at the setup's copy for the next demo run.
setup_ok=1
bundle="$demo/setup-bundle"
setup_dir="$WINEPREFIX/drive_c/QorvinDemoSetup"
setup_link=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs)/"Qorvin game box.lnk"
rm -rf "$bundle" "$setup_dir" "$demo/setup-check"
rm -f "$setup_link"
mkdir -p "$bundle/Setup" "$bundle/Package/Program"
cp "$build/bin/NimbraSetup.exe" "$build/skins/NimbraSetup.fsp" "$bundle/Setup/" 2>/dev/null || true
cp "$build/bin/Velum.dll" "$root/Program/Deploy.ini" "$bundle/Package/Program/" 2>/dev/null || true
# The DLL the class of a ProgID is served from, as the prefix's registry says.
inproc_server() {
  local clsid
  clsid=$("$wine" reg query "HKCR\\$1\\CLSID" /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p' | head -n 1)
  [ -n "$clsid" ] || return 0
  "$wine" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p' | head -n 1
}
if [ "$scripted" = 1 ] && [ -s "$build/content/setup/listing.ini" ] && [ -f "$bundle/Setup/NimbraSetup.exe" ]; then
  echo "== setup: NimbraSetup.exe installs the game box into C:\QorvinDemoSetup"
  QORVIN_DEMO_SETUP_DIR='C:\QorvinDemoSetup' "$wine" "$bundle/Setup/NimbraSetup.exe" > "$demo/setup.log" 2>&1 || true
  grep -E '^  (ok|FAIL|--) |^scripted walk' "$demo/setup.log" | sed 's/^/   /' || true
  grep -q "^scripted walk: everything went as expected" "$demo/setup.log" || { setup_ok=0; echo "== the setup's walk failed"; }
  mkdir -p "$demo/setup-check"
  (cd "$demo/setup-check" && cmake -E tar xf "$build/content/setup/QorvinBox.zip") || true
  if diff -r -x Deploy.ini "$demo/setup-check" "$setup_dir" >/dev/null 2>&1 && [ ! -e "$demo/setup-check/Program/Deploy.ini" ]; then
    echo "== the installed tree holds the package's $(find "$demo/setup-check" -type f | wc -l) files unchanged"
  else
    setup_ok=0; echo "== the installed tree differs from the package:"; diff -rq -x Deploy.ini "$demo/setup-check" "$setup_dir" | sed 's/^/   /' || true
  fi
  if cmp -s "$bundle/Package/Program/Deploy.ini" "$setup_dir/Program/Deploy.ini"; then
    echo "== the installed tree has the bundle's deployment settings (Program/Deploy.ini)"
  else
    setup_ok=0; echo "== the installed Program/Deploy.ini is not the bundle's"
  fi
  for server in Lumora.LumoraCore=Lumora.dll Deskara.PCGameLogic=Deskara.dll Swiftel.SwiftelLogic=Swiftel.dll \
                Tabrix.Tabrix=tabrix.dll Pipero.PiperoPeer=Pipero.dll; do
    served=$(inproc_server "${server%%=*}")
    if [ "$(echo "$served" | tr 'A-Z' 'a-z')" = "$(echo "C:\\QorvinDemoSetup\\Program\\${server#*=}" | tr 'A-Z' 'a-z')" ]; then
      echo "   registered: ${server%%=*} from $served"
    else
      setup_ok=0; echo "== ${server%%=*} is served from ${served:-nowhere}, not the installed ${server#*=}"
    fi
  done
  if [ -s "$setup_link" ]; then echo "== Start-menu shortcut: $setup_link"
  else setup_ok=0; echo "== no Start-menu shortcut at $setup_link"; fi
  [ -s "$snapshots/setup_done.png" ] && echo "== window snapshot: $snapshots/setup_done.png" \
    || { setup_ok=0; echo "== no snapshot of the setup window in $snapshots"; }
  echo "== registering the demo tree's components again"
  for dll in Lumora.dll Deskara.dll Swiftel.dll tabrix.dll Pipero.dll; do
    if [ -f "$root/Program/$dll" ]; then
      "$wine" regsvr32 /s "Z:${root//\//\\}\\Program\\$dll" || { setup_ok=0; echo "   $dll: registration failed"; }
    fi
  done
else
  echo "== setup bundle laid out in $bundle (its walk runs in scripted mode)"
fi
# ---- end of the setup block -------------------------------------------------------------------

# ---- The end of the demo: a crash report and the uninstall ------------------------------------
# Runs while the content server still listens, so that the crash report upload and the uninstall
# statistics ("102") reach it. Each check prints ok/FAIL; in scripted mode a failure makes this
# script exit non-zero. Everything deleted lies under $demo: the install tree, the store folder
# made here and the application data of the demo's own Wine prefix.
end_ok=1
check() {  # condition text
  if eval "$1"; then echo "   ok    $2"; else echo "   FAIL  $2"; end_ok=0; fi
}
wait_for() {  # condition seconds
  local i
  for i in $(seq 1 $(( $2 * 5 ))); do eval "$1" && return 0; sleep 0.2; done
  return 1
}
stat_count() { grep -c "^/gen_pgv_stat.fcg?u=$1&" "$demo/statistics.log" 2>/dev/null || true; }

# The crash: a second, separate run of Qorvin.exe with the engine's crash switch on (the skin's
# walk_crash.js calls it before anything else). The launcher's crash handler writes the report
# and starts QorvinBugReport.exe, whose consent is answered "send" through its scripted seam.
echo "== demo crash: Qorvin.exe with the skin's crash switch on"
reports="$demo/content-data/crash_reports"
rm -rf "$reports"
# A game box restarted by the module update may still be ending: a second instance would only
# hand over to it and exit, so the run is tried again until a report arrives.
for _ in 1 2 3; do
  QORVIN_DEMO_CRASH=1 QORVIN_BUGREPORT_CONSENT=send "$wine" "$root/Program/Qorvin.exe" >"$demo/crash.log" 2>&1 || true
  wait_for '[ -n "$(ls -A "$reports" 2>/dev/null)" ]' 30 && break
done
echo "== crash reports the content server received:"
if [ -n "$(ls -A "$reports" 2>/dev/null)" ]; then
  for f in "$reports"/*; do echo "   $(basename "$f") ($(stat -c %s "$f") bytes)"; done
else
  echo "   (none)"
fi
check '[ -n "$(find "$reports" -type f -size +0 2>/dev/null)" ]' "the crash report reached the content server"
check '[ "$(stat_count 111)" -ge 1 ]' "the upload carried the statistic \"111\""

# The uninstall, twice: first keeping the games, then (on a fresh copy of the program files)
# not keeping them. The uninstaller sits in the install root, as installed; its questions are
# answered through its scripted seam (QORVIN_UNINSTALL_ANSWERS, see Setup/uninstaller.h).
store="$demo/store"
cp "$root/Program/Deploy.ini" "$demo/Deploy.ini"   # the uninstaller reads the install's own
lay_for_uninstall() {
  mkdir -p "$root/Program" "$store/Games/DemoGame" "$store/Download"
  for f in "${program_files[@]}"; do
    [ -f "$build/bin/$f" ] && cp "$build/bin/$f" "$root/Program/"
  done
  cp "$demo/Deploy.ini" "$root/Program/"
  cp "$build/bin/UninstallQorvinia.exe" "$root/"
  echo demo >"$store/Games/DemoGame/DemoGame.exe"
  echo part >"$store/Download/DemoGame.part"
  echo "the user's own file" >"$store/notes.txt"
  printf '[Setting]\r\nStorePath=%s\r\n' "$(winpath "$store")" >"$root/Program/MD.cfg"
}
run_uninstall() {  # answers expected-count-of-102
  QORVIN_UNINSTALL_ANSWERS="$1" "$wine" "$root/UninstallQorvinia.exe" 2>&1 | sed 's/^/   /' || true
  # The elevated second stage runs on after the first has ended; its statistic comes last.
  wait_for "[ \"\$(stat_count 102)\" -ge $2 ]" 60 || true
}
rm -rf "$store"
echo "== uninstall of $root, keeping the games"
lay_for_uninstall
run_uninstall "confirm=ok,keep=ok" 1
check '[ ! -e "$root/Program/Qorvin.exe" ] && [ ! -e "$root/Skin" ]' "the program files are gone"
check '[ -f "$store/Games/DemoGame/DemoGame.exe" ] && [ -f "$store/Download/DemoGame.part" ]' "the games are kept"
check '[ "$(stat_count 102)" -ge 1 ]' "the uninstall statistic \"102\" reached the server"
echo "== uninstall of $root, not keeping the games"
lay_for_uninstall
run_uninstall "confirm=ok,keep=cancel" 2
check '[ ! -e "$root/Program" ]' "the program files are gone"
check '[ ! -e "$store/Games" ] && [ ! -e "$store/Download" ]' "the games are gone"
check '[ -f "$store/notes.txt" ]' "a file the system did not put in the store folder stays"
check '[ "$(stat_count 102)" -ge 2 ]' "the second uninstall statistic reached the server"
# ---- end of the crash report and uninstall block --------------------------------------------

stop_content_server
"${WINESERVER:-wineserver}" -w || true
echo "== statistics requests the content server saw:"
if [ -s "$demo/statistics.log" ]; then sed 's/^/   /' "$demo/statistics.log"; else echo "   (none)"; fi
# ---- PC game hall: what the walk left behind ---------------------------------------------------
# The emulator package was fetched once for both emulator games, and deleting the games left
# neither their downloads nor their installation nor the game's registry key.
pchall_ok=1
if [ "$scripted" = 1 ]; then
  pkg_requests=$(grep -c '^/download/emu/' "$demo/content-data/package_requests.log" 2>/dev/null || true)
  echo "== emulator package requests the content server saw: ${pkg_requests:-0}"
  [ "${pkg_requests:-0}" = 1 ] || { pchall_ok=0; echo "== the emulator package was not fetched exactly once"; }
  for left in "Download/30001" "Download/60001" "Download/60002" "Games/Qorvin Demo Game" \
              "Download/30003" "Download/30004" "Download/30005" "Games/Broken Setup" "Games/Missing Start"; do
    [ ! -e "$pchall_store/$left" ] || { pchall_ok=0; echo "== the PC game hall left $left in its store folder"; }
  done
  if "$wine" reg query 'HKCU\Software\QorvinDemoGames\Qorvin Demo Game' >/dev/null 2>&1; then
    pchall_ok=0; echo "== the uninstalled game's registry key is still there"
  fi
  # The Downloads and Settings pages' pictures.
  for page in downloads settings; do
    [ -s "$snapshots/page_$page.png" ] || { pchall_ok=0; echo "== no snapshot of the $page page in $snapshots"; }
  done
  "${WINESERVER:-wineserver}" -w || true
fi
# ---- end of the PC game hall's block ---------------------------------------------------------
# ---- hot games, advertisements, tips and the store move: the moved folder ---------------------
extras_ok=1
if [ "$scripted" = 1 ]; then
  moved=$(find "$extras_to" -type f 2>/dev/null | wc -l)
  echo "== the store folder move left $moved file(s) in QorvinDemoMoveTo"
  [ "$moved" = 15 ] || { extras_ok=0; echo "== the moved store folder does not hold the 15 files"; }
  [ ! -e "$extras_from" ] || { extras_ok=0; echo "== the old store folder is still there"; }
  [ -s "$extras_drop/Block Drop.lnk" ] || { extras_ok=0; echo "== the dragged game left no shortcut where it was dropped"; }
  [ -s "$snapshots/page_hot.png" ] || { extras_ok=0; echo "== no snapshot of the Hot games page in $snapshots"; }
fi
# ---- end of the hot games, advertisements, tips and store move block -------------------------
stats_ok=1
for code in 103 104; do
  grep -q "^/gen_pgv_stat.fcg?u=$code&" "$demo/statistics.log" 2>/dev/null || { stats_ok=0; echo "== no \"$code\" statistic reached the server"; }
done
if [ "$scripted" = 1 ]; then
  # Qorvin.exe itself always exits 0; the UI engine prints the skin's exit value at the end of
  # a scripted run.
  value=$(sed -n 's/^Velum: the UI ended with exit value \(-\{0,1\}[0-9]*\).*/\1/p' "$log" | tail -n 1)
  # A walk that hands the box to the update program may be ended by it before the engine prints
  # its exit value; the walk's own last line says how it went.
  if [ -z "$value" ] && grep -q "^update: the game box hands over to LumoraUpdate.exe" "$log" &&
     grep -q "^scripted walk: everything went as expected" "$log"; then
    value=0
  fi
  if [ -z "$value" ]; then
    echo "== the scripted walk did not finish (no exit value from the UI engine)"
    exit 1
  fi
  if [ "$value" != 0 ]; then
    echo "== the scripted walk failed (exit value $value)"
    exit 1
  fi
  if [ $snapshots_ok = 0 ]; then
    echo "== the scripted walk saved no picture of its pages"
    exit 1
  fi
  if [ $pchall_ok = 0 ]; then
    echo "== the scripted walk failed (the PC game hall's checks)"
    exit 1
  fi
  if [ $extras_ok = 0 ]; then
    echo "== the scripted walk failed (the store folder move or the dropped shortcut)"
    exit 1
  fi
  if [ $stats_ok = 0 ]; then
    echo "== the scripted walk failed (statistics missing)"
    exit 1
  fi
  if [ $update_ok = 0 ]; then
    echo "== the scripted walk failed (the module update did not apply)"
    exit 1
  fi
  if [ $flash_ok = 0 ]; then
    echo "== the scripted walk failed (the flash game window)"
    exit 1
  fi
  if [ $setup_ok = 0 ]; then
    echo "== the scripted walk failed (the setup)"
    exit 1
  fi
  if [ $halls_ok = 0 ]; then
    echo "== the scripted walk failed (the installed hall)"
    exit 1
  fi
  if [ $library_ok = 0 ]; then
    echo "== the scripted walk failed (the saved game library)"
    exit 1
  fi
  if [ $end_ok = 0 ]; then
    echo "== the demo's crash report or uninstall failed (see FAIL above)"
    exit 1
  fi
  # What the walks left out because this machine cannot provide it (the only steps a strict
  # walk may leave out), as they printed it.
  lacks=$(grep -h '^  --    skipped (' "$log" "$flash_log" "$demo/setup.log" 2>/dev/null | sort -u || true)
  if [ -n "$lacks" ]; then echo "== left out for what this machine cannot provide:"; echo "$lacks" | sed 's/^  --    /   /'; fi
  echo "== the scripted walk went as expected"
fi
exit $rc
