#!/usr/bin/env bash
# Builds the Windows x64 library SDK the mingw preset reads from VELTARO_WIN_SDK, from Debian 12's
# source packages and with Debian's own mingw-w64 (posix threads):
#
#   build_sdk.sh [--fetch-only] WORKDIR
#
#   WORKDIR/sources/                   the upstream tarballs of Debian's source packages
#   WORKDIR/build/                     unpacked sources, build folders and their logs
#   WORKDIR/veltaro-win64-sdk/         the SDK: toolchain.cmake, bin/, include/, lib/, qt/
#   WORKDIR/veltaro-win64-sdk.tar.xz   the same, packed
#
# Libraries: OpenSSL 3.0, SQLite 3.40.1, Qt 6.4.2 (qtbase, qtsvg, qtwebsockets), QCoro 0.8.0,
# GoogleTest and nlohmann/json from the machine's packages. The Qt version must be the one of
# qt6-base-dev-tools, because moc, rcc and uic come from the host. Sources are the upstream
# tarballs Debian ships (.orig); Debian's patches are for its Linux packages and stay out.
# Finished steps are skipped when the script runs again. --fetch-only stops after the sources.
# Several hours on 2 cores, under half an hour on 16 (J=jobs).
set -euo pipefail

readonly target=x86_64-w64-mingw32
readonly qt_version=6.4.2 qcoro_version=0.8.0 sqlite_version=3.40.1
# source package -> the upstream version it must carry ("3.0." means any 3.0 release).
declare -A want=([openssl]=3.0. [sqlite3]=$sqlite_version [qt6-base]=$qt_version
  [qt6-svg]=$qt_version [qt6-websockets]=$qt_version [qcoro]=$qcoro_version)
readonly sources_order=(openssl sqlite3 qt6-base qt6-svg qt6-websockets qcoro)
readonly tools=(g++-mingw-w64-x86-64-posix qt6-base-dev-tools qt6-base-dev googletest nlohmann-json3-dev
  tcl perl make ninja-build cmake xz-utils dpkg-dev)

say() { printf '==> %s\n' "$*"; }
die() {
  echo "build_sdk: $*" >&2
  exit 1
}

fetch_only=0 work=''
while [ $# -gt 0 ]; do
  case "$1" in
    --fetch-only) fetch_only=1; shift ;;
    -h | --help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) die "unknown option $1" ;;
    *) [ -z "$work" ] || die "one WORKDIR only"; work=$1; shift ;;
  esac
done
[ -n "$work" ] || die "usage: build_sdk.sh [--fetch-only] WORKDIR"
mkdir -p "$work"
work=$(cd "$work" && pwd)
sdk="$work/veltaro-win64-sdk"
src="$work/sources"
bld="$work/build"
jobs=${J:-$(nproc)}
mkdir -p "$src" "$bld"

# --- the machine -------------------------------------------------------------------------------
[ -r /etc/debian_version ] && [[ $(cut -d. -f1 /etc/debian_version) == 12 ]] \
  || echo "build_sdk: warning: not Debian 12; the library versions checked below may not be found" >&2
missing=()
for pkg in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || die "missing packages (install them as root): ${missing[*]}"
  say "Installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
[[ $host_qt == "$qt_version"[+-]* ]] \
  || die "qt6-base-dev-tools is $host_qt; the host's moc, rcc and uic must be Qt $qt_version"

# --- sources -----------------------------------------------------------------------------------
# A private apt configuration whose only lists are the deb-src twins of the machine's sources:
# nothing under /etc/apt changes, and no root is needed.
apt_dir="$work/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)

write_src_lists() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  [ -s "$apt_dir/sources.list" ] || compgen -G "$apt_dir/sources.list.d/*.sources" >/dev/null \
    || die "no apt sources on this machine to take deb-src lines from"
}

orig_tarball() { # the upstream tarball of a fetched source package, or nothing
  compgen -G "$src/${1}_*.orig.tar.*" | grep -v '\.asc$' | head -n1 || true
}

# Only the upstream tarball of each package is fetched: its URI and SHA-256 come from the signed
# Sources index, and the file is checked against that hash before it is kept.
fetch_sources() {
  local pkg need=() failed=() uri name hash
  for pkg in "${sources_order[@]}"; do
    [ -n "$(orig_tarball "$pkg")" ] || need+=("$pkg")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  say "Fetching the upstream tarballs of ${need[*]}"
  write_src_lists
  apt-get "${apt_opts[@]}" -qq update || die "apt-get update of the deb-src lists failed"
  for pkg in "${need[@]}"; do
    read -r uri name _ hash < <(cd "$src" && apt-get "${apt_opts[@]}" -qq source --print-uris "$pkg" 2>/dev/null \
      | grep -E "^'[^']*' ${pkg}_[^ ]*\.orig\.tar\.[a-z0-9]+ " | head -n1) \
      || die "no source package $pkg in the deb-src lists"
    uri=${uri//\'/}
    [[ $hash == SHA256:* ]] || die "the Sources index gives no SHA-256 for $name"
    if ! /usr/lib/apt/apt-helper "${apt_opts[@]}" -qq download-file "$uri" "$src/$name.part" "$hash" \
      >"$bld/fetch-$pkg.log" 2>&1; then
      echo "build_sdk: $(grep -m1 '^E:' "$bld/fetch-$pkg.log" || tail -n1 "$bld/fetch-$pkg.log")" >&2
      rm -f "$src/$name.part"
      failed+=("$name")
      continue
    fi
    [ "$(sha256sum "$src/$name.part" | cut -d' ' -f1)" = "${hash#SHA256:}" ] || {
      rm -f "$src/$name.part"
      die "$name does not match the SHA-256 of the Sources index"
    }
    mv "$src/$name.part" "$src/$name"
  done
  [ ${#failed[@]} = 0 ] || die "could not fetch ${failed[*]}; a copy of each put into $src is used as it is"
}

check_versions() {
  local pkg tarball upstream
  for pkg in "${sources_order[@]}"; do
    tarball=$(orig_tarball "$pkg")
    [ -n "$tarball" ] || die "no upstream tarball of $pkg in $src"
    upstream=${tarball##*/"${pkg}"_}
    upstream=${upstream%%.orig.tar.*}
    upstream=${upstream%%[+~]*}
    [[ $upstream == "${want[$pkg]}"* ]] || die "$pkg is $upstream in $src, but the SDK is built from ${want[$pkg]}"
    printf '    %-15s %s\n' "$pkg" "${tarball##*/}"
  done
}

fetch_sources
check_versions
[ "$fetch_only" = 0 ] || { say "Sources are in $src"; exit 0; }

# --- the build ---------------------------------------------------------------------------------
unpacked() { # unpacked <source package> -> the folder its upstream tarball unpacks into
  local tarball top
  tarball=$(orig_tarball "$1")
  top=$(tar -tf "$tarball" | head -n1)
  top=${top%%/*}
  [ -d "$bld/$top" ] || tar -xf "$tarball" -C "$bld"
  printf '%s' "$bld/$top"
}

logged() { # logged <log name> <command...>: quiet unless it fails
  local log="$bld/$1.log"
  shift
  "$@" >"$log" 2>&1 || {
    grep -n -m8 -A6 -i 'error' "$log" >&2 || tail -n 30 "$log" >&2
    die "failed: $* (log: $log)"
  }
}

mkdir -p "$sdk"
# The cross toolchain the plain CMake builds use (Qt's own toolchain file chain-loads it); it
# names the SDK by its own folder, so the SDK still works after it is moved.
cat >"$sdk/mingw.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $target-gcc-posix)
set(CMAKE_CXX_COMPILER $target-g++-posix)
set(CMAKE_RC_COMPILER $target-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$target \${CMAKE_CURRENT_LIST_DIR} \${CMAKE_CURRENT_LIST_DIR}/qt)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
qt_toolchain="$sdk/qt/lib/cmake/Qt6/qt.toolchain.cmake"
host_qt_args=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

build_cmake() { # build_cmake <name> <source> <toolchain> <configure args...>
  local name=$1 source=$2 toolchain=$3
  shift 3
  logged "$name-configure" cmake -S "$source" -B "$bld/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@"
  logged "$name-build" cmake --build "$bld/$name" --parallel "$jobs"
  logged "$name-install" cmake --install "$bld/$name"
}

if [ ! -f "$sdk/lib/libcrypto.dll.a" ]; then
  say "OpenSSL"
  s=$(unpacked openssl)
  # The folder of openssl.cnf on the user's machine; the app never reads one.
  (cd "$s" && logged openssl-configure ./Configure mingw64 shared no-tests --cross-compile-prefix=$target- \
    --prefix="$sdk" --libdir=lib "--openssldir=C:/Program Files/Common Files/SSL")
  logged openssl-build make -C "$s" -j"$jobs"
  logged openssl-install make -C "$s" install_sw
fi

if [ ! -f "$sdk/lib/libsqlite3.dll.a" ]; then
  say "SQLite"
  s=$(unpacked sqlite3)
  # The amalgamation is generated by a native configure (tclsh runs the generators), then
  # compiled into one DLL that exports the API.
  mkdir -p "$s/amalgamation"
  (cd "$s/amalgamation" && logged sqlite-configure ../configure --disable-tcl)
  logged sqlite-amalgamation make -C "$s/amalgamation" sqlite3.c sqlite3.h
  logged sqlite-dll $target-gcc-posix -O2 -shared -o "$s/amalgamation/sqlite3.dll" "$s/amalgamation/sqlite3.c" \
    '-DSQLITE_API=__declspec(dllexport)' -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 \
    "-Wl,--out-implib,$s/amalgamation/libsqlite3.dll.a"
  install -D -m644 "$s/amalgamation/sqlite3.h" "$sdk/include/sqlite3.h"
  install -D -m644 "$s/amalgamation/libsqlite3.dll.a" "$sdk/lib/libsqlite3.dll.a"
  install -D -m755 "$s/amalgamation/sqlite3.dll" "$sdk/bin/sqlite3.dll"
fi

if [ ! -f "$qt_toolchain" ]; then
  say "Qt base (the longest step)"
  # Widgets, network with OpenSSL linked in, and Qt's bundled image and font libraries; no SQL,
  # OpenGL, D-Bus or printing. Tablet input needs a header Debian's tarball leaves out.
  build_cmake qtbase "$(unpacked qt6-base)" "$sdk/mingw.cmake" "${host_qt_args[@]}" \
    -DCMAKE_INSTALL_PREFIX="$sdk/qt" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_testlib=ON \
    -DFEATURE_openssl=ON -DFEATURE_openssl_linked=ON -DOPENSSL_ROOT_DIR="$sdk" \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
fi

for module in qt6-svg:Svg qt6-websockets:WebSockets; do
  pkg=${module%%:*} qt_name=${module#*:}
  [ -d "$sdk/qt/lib/cmake/Qt6$qt_name" ] && continue
  say "Qt $qt_name"
  build_cmake "$pkg" "$(unpacked "$pkg")" "$qt_toolchain" "${host_qt_args[@]}" \
    -DCMAKE_INSTALL_PREFIX="$sdk/qt" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
done

if [ ! -d "$sdk/qt/lib/cmake/QCoro6" ]; then
  say "QCoro"
  # Static libraries: nothing more to deploy beside tavrel.exe.
  build_cmake qcoro "$(unpacked qcoro)" "$qt_toolchain" -DCMAKE_INSTALL_PREFIX="$sdk/qt" \
    -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF \
    -DQCORO_WITH_QML=OFF -DQCORO_WITH_QUICK=OFF -DQCORO_WITH_QTQUICK=OFF
fi

if [ ! -f "$sdk/lib/libgtest.a" ]; then
  say "GoogleTest"
  build_cmake gtest /usr/src/googletest "$sdk/mingw.cmake" -DCMAKE_INSTALL_PREFIX="$sdk" -Dgtest_force_shared_crt=ON
fi

say "nlohmann/json"
# Debian's package config finds the headers relative to itself, so a copy works as it is.
json_config=$(dirname "$(dpkg -L nlohmann-json3-dev | grep -m1 '/nlohmann_jsonConfig\.cmake$')")
mkdir -p "$sdk/include" "$sdk/share/cmake"
rm -rf "$sdk/include/nlohmann" "$sdk/share/cmake/nlohmann_json"
cp -r /usr/include/nlohmann "$sdk/include/"
cp -r "$json_config" "$sdk/share/cmake/nlohmann_json"

say "Runtime DLLs"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  path=$($target-g++-posix -print-file-name=$dll)
  # -print-file-name echoes a bare name it cannot find; libwinpthread lives with the mingw headers.
  [ -f "$path" ] || path=$(find /usr/lib/gcc/$target /usr/$target -name "$dll" -path '*posix*' -print -quit 2>/dev/null)
  [ -f "$path" ] || path=$(find /usr/$target -name "$dll" -print -quit 2>/dev/null)
  [ -f "$path" ] || die "no $dll for $target-g++-posix"
  install -D -m755 "$path" "$sdk/bin/$dll"
done
cp "$sdk"/qt/bin/*.dll "$sdk/bin/"

say "Toolchain files"
# Qt recorded the chain-loaded toolchain by its absolute path; make it follow the SDK around.
# shellcheck disable=SC2016 # a CMake variable
sed -i 's|^set(__qt_initially_configured_toolchain_file ".*")$|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/../../../../mingw.cmake")|' \
  "$qt_toolchain"
grep -q 'CMAKE_CURRENT_LIST_DIR}/../../../../mingw.cmake' "$qt_toolchain" \
  || die "$qt_toolchain names no chain-loaded toolchain to rewrite"
cat >"$sdk/toolchain.cmake" <<EOF
# Cross build for Windows x64 against this SDK: cmake -DCMAKE_TOOLCHAIN_FILE=<sdk>/toolchain.cmake
get_filename_component(_sdk "\${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
include("\${_sdk}/mingw.cmake")
set(CMAKE_PREFIX_PATH "\${_sdk}/qt;\${_sdk}" CACHE STRING "")
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
set(OPENSSL_ROOT_DIR "\${_sdk}" CACHE PATH "")
EOF
openssl_version=$(sed -n 's/^# define OPENSSL_FULL_VERSION_STR "\(.*\)"/\1/p' "$sdk/include/openssl/opensslv.h")
cat >"$sdk/README.txt" <<EOF
Windows x64 libraries (mingw-w64, posix threads) for the Veltaro cross build, made by
tools/windows/build_sdk.sh from Debian's source packages:
  OpenSSL $openssl_version, SQLite $sqlite_version, Qt $qt_version (qtbase, qtsvg, qtwebsockets), QCoro $qcoro_version,
  GoogleTest $(dpkg-query -W -f='${Version}' googletest), nlohmann/json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev).
toolchain.cmake is the CMake toolchain file. Run-time DLLs are in bin/; Qt's plug-ins in qt/plugins/.
EOF

say "Packing"
tar -C "$work" -cJf "$work/veltaro-win64-sdk.tar.xz.part" veltaro-win64-sdk
mv "$work/veltaro-win64-sdk.tar.xz.part" "$work/veltaro-win64-sdk.tar.xz"
du -sh "$sdk" "$work/veltaro-win64-sdk.tar.xz"
