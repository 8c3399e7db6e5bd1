# Cross-builds the third-party libraries (expat, zlib, minizip, libpng, libjpeg-turbo) from
# Debian's own source packages, with Debian's patches applied, into
# $QORVIN_DEPS_PREFIX/<triple>. Sourced by setup.sh; the cache key of the prefix is a hash of
# this file and the toolchain files (scripts/env.sh), so only a change of the recipe rebuilds.

codename() { . /etc/os-release && echo "${VERSION_CODENAME:?no codename in /etc/os-release}"; }

# Writes a deb-src entry for the release's main suite, taking the archive address from the
# machine's own configured sources, so no host is written in the repository.
ensure_deb_src() {
  local suite=$1 list=/etc/apt/sources.list.d/qorvin-deb-src.sources
  [ -f "$list" ] && return
  local uri="" keyring=""
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: pick the first "deb" stanza whose suites include the release itself.
    read -r uri keyring < <(awk -v suite="$suite" '
      BEGIN { RS=""; FS="\n" }
      {
        types=""; uris=""; suites=""; key=""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/)     { types=$i;  sub(/^Types:[ \t]*/, "", types) }
          if ($i ~ /^URIs:/)      { uris=$i;   sub(/^URIs:[ \t]*/, "", uris) }
          if ($i ~ /^Suites:/)    { suites=$i; sub(/^Suites:[ \t]*/, "", suites) }
          if ($i ~ /^Signed-By:/) { key=$i;    sub(/^Signed-By:[ \t]*/, "", key) }
        }
        n = split(suites, s, /[ \t]+/)
        for (j = 1; j <= n; j++)
          if (s[j] == suite && types ~ /(^|[ \t])deb([ \t]|$)/) { split(uris, u, /[ \t]+/); print u[1], key; exit }
      }' "$f") || true
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk -v suite="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                                  if ($(i+1) == suite) { print $i; exit } }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { log "no Debian source for suite $suite found in the apt configuration"; exit 1; }
  log "adding a deb-src entry for $suite"
  {
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: main"
    [ -n "$keyring" ] && echo "Signed-By: $keyring"
  } | as_root tee "$list" >/dev/null
  as_root apt-get update -q
}

fetch_source() {   # package suite folder-glob -> prints the freshly unpacked folder
  local pkg=$1 suite=$2 dir
  # Always unpack afresh (apt-get source reuses the archives already downloaded), so a build
  # never starts from a tree that an earlier, interrupted build left half configured.
  find "$QORVIN_CACHE/src" -maxdepth 1 -type d -name "$3" -exec rm -rf {} +
  (cd "$QORVIN_CACHE/src" && apt-get source -q "$pkg/$suite" >&2)
  dir=$(find "$QORVIN_CACHE/src" -maxdepth 1 -type d -name "$3" | head -n 1)
  [ -n "$dir" ] || { log "apt-get source $pkg gave no folder"; exit 1; }
  echo "$dir"
}

# Cross-builds the libraries for one mingw triple into $QORVIN_DEPS_PREFIX/<triple>.
build_deps() {
  local triple=$1 arch=${1%%-*}
  local prefix="$QORVIN_DEPS_PREFIX/$triple"
  local stamp="$prefix/.built"
  [ -f "$stamp" ] && return
  # One build at a time per machine: two set-ups running at once would share the source folders.
  mkdir -p "$QORVIN_CACHE"
  exec 8>"$QORVIN_CACHE/.build-lock"
  flock 8
  if [ -f "$stamp" ]; then exec 8>&-; return; fi
  local suite; suite=$(codename)
  ensure_deb_src "$suite"
  mkdir -p "$QORVIN_CACHE/src" "$prefix/include" "$prefix/lib"
  local tc="$QORVIN_ROOT/cmake/toolchain-$arch-mingw.cmake"
  local cc=$triple-gcc-posix ar=$triple-ar
  local b=build-$triple
  local jobs; jobs=$(nproc)

  log "$triple: zlib"
  local z; z=$(fetch_source zlib "$suite" 'zlib-*')
  local obj="$QORVIN_CACHE/src/obj-$triple"
  rm -rf "$obj"; mkdir -p "$obj/z" "$obj/mz" "$prefix/include/minizip"
  local c
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    $cc -O2 -c "$z/$c.c" -o "$obj/z/$c.o"
  done
  rm -f "$prefix/lib/libz.a"
  $ar rcs "$prefix/lib/libz.a" "$obj"/z/*.o
  cp "$z/zlib.h" "$z/zconf.h" "$prefix/include/"

  # Debian ships minizip as a source package of its own (zlib's contrib/minizip).
  log "$triple: minizip"
  local mz; mz=$(fetch_source minizip "$suite" 'minizip-*')
  for c in ioapi unzip zip iowin32; do
    $cc -O2 -I"$prefix/include" -c "$mz/$c.c" -o "$obj/mz/$c.o"
  done
  rm -f "$prefix/lib/libminizip.a"
  $ar rcs "$prefix/lib/libminizip.a" "$obj"/mz/*.o
  cp "$mz"/{ioapi,unzip,zip,iowin32,crypt}.h "$prefix/include/minizip/"

  log "$triple: expat"
  local e; e=$(fetch_source expat "$suite" 'expat-*')
  [ -f "$e/CMakeLists.txt" ] || e="$e/expat"   # Debian's tree keeps the library one level down
  cmake -S "$e" -B "$e/$b" -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=OFF >/dev/null
  # Debian's patched sources test "XML_DTD == 1", as its autotools build defines it; the CMake
  # configuration defines the macro empty.
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/; s/^#define XML_NS$/#define XML_NS 1/' "$e/$b/expat_config.h"
  cmake --build "$e/$b" -j"$jobs" >/dev/null
  cmake --install "$e/$b" >/dev/null

  log "$triple: libjpeg-turbo"
  local j; j=$(fetch_source libjpeg-turbo "$suite" 'libjpeg-turbo-*')
  cmake -S "$j" -B "$j/$b" -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF >/dev/null
  cmake --build "$j/$b" -j"$jobs" >/dev/null
  cmake --install "$j/$b" >/dev/null

  log "$triple: libpng"
  local p; p=$(fetch_source libpng1.6 "$suite" 'libpng1.6-*')
  rm -rf "$p/$b"; mkdir -p "$p/$b"
  (cd "$p/$b" && ../configure -q --host=$triple CC=$cc --prefix="$prefix" \
      --disable-shared --enable-static CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >/dev/null \
    && make -j"$jobs" >/dev/null && make install >/dev/null)

  touch "$stamp"
  exec 8>&-
}

