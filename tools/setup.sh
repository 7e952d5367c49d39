# Shared set-up for ./test and ./run: packages, Node projects, configure and build.
# Sourced, not run.

VELTARO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELTARO_PRESET="${VELTARO_PRESET:-ci}"
VELTARO_BUILD="$VELTARO_ROOT/build/$VELTARO_PRESET"
# Clones of this tree share compiled objects: ccache takes paths relative to the checkout.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$VELTARO_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Debian packages the build, the tests and the demo need.
VELTARO_APT_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-svg-dev qt6-websockets-dev qcoro-qt6-dev libgl-dev
  nlohmann-json3-dev libssl-dev libsqlite3-dev libgtest-dev
  clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix
  wine64
  xvfb xauth dbus at-spi2-core python3-pyatspi fonts-noto-cjk chromium curl
  qt6-translations-l10n openbox xdotool x11-utils
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

ensure_packages() {
  local missing=()
  for p in "${VELTARO_APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # Node.js may come from Debian or from elsewhere; only install it when there is none.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ ${#missing[@]} -gt 0 ]; then
    log "Installing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Installs each Node project's locked dependencies when they changed.
ensure_node_projects() {
  local dir
  for dir in "$VELTARO_ROOT/agent" "$VELTARO_ROOT"/sim/*/; do
    dir="${dir%/}"
    [ -f "$dir/package.json" ] || continue
    local stamp="$dir/node_modules/.veltaro-lock-stamp"
    local lock="$dir/package-lock.json"
    if [ -f "$lock" ] && [ -f "$stamp" ] && cmp -s "$lock" "$stamp"; then
      continue
    fi
    log "npm ci in ${dir#$VELTARO_ROOT/}"
    if [ -f "$lock" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || return 1
      mkdir -p "$dir/node_modules" && cp "$lock" "$stamp"
    else
      (cd "$dir" && npm install --no-audit --no-fund --loglevel=error) || return 1
    fi
  done
}

# The Windows track: the cross build, its installer and the tests that install and drive it under
# wine. On when VELTARO_WIN_SDK names the Windows library SDK (a folder or its .tar.xz).
VELTARO_WIN_BUILD="$VELTARO_ROOT/build/mingw"

windows_track_skip_reason() {
  if [ -z "${VELTARO_WIN_SDK:-}" ]; then
    echo "VELTARO_WIN_SDK is not set; point it at veltaro-win64-sdk.tar.xz or build one with tools/windows/build_sdk.sh WORKDIR"
  elif [ ! -e "$VELTARO_WIN_SDK" ]; then
    echo "VELTARO_WIN_SDK=$VELTARO_WIN_SDK does not exist; tools/windows/build_sdk.sh WORKDIR builds the SDK"
  fi
}

# wine32 runs the installer compiler (a 32-bit program); it needs the i386 architecture.
ensure_windows_packages() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    return 0
  fi
  log "Installing wine32:i386 for the Windows installer compiler"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 || return 1
  $sudo apt-get update -qq || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
}

build_windows() {
  log "Configuring (mingw)"
  # The test track's installers carry no update signing key: it opts out by name, as the
  # packaging steps ask (the next-version build in tests/windows copies the setting).
  (cd "$VELTARO_ROOT" && cmake --preset mingw -DVELTARO_ALLOW_UNSIGNED_UPDATES=ON >/dev/null) || return 1
  log "Building for Windows"
  cmake --build "$VELTARO_WIN_BUILD" || return 1
  log "Building the Windows installer"
  cmake --build "$VELTARO_WIN_BUILD" --target windows_installer || return 1
}

build_all() {
  log "Configuring ($VELTARO_PRESET)"
  (cd "$VELTARO_ROOT" && cmake --preset "$VELTARO_PRESET" >/dev/null) || return 1
  log "Building"
  cmake --build "$VELTARO_BUILD" "$@" || return 1
}
