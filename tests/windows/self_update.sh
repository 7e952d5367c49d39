#!/usr/bin/env bash
# self_update.sh BUILD SOURCE INSTALLER NEXT_INSTALLER VERSION NEXT_VERSION: the installed program
# updating itself under wine from the update-server stand-in, to a second build of the installer
# as the next version (next_version_installer.sh); see self_update_journey.py.
set -uo pipefail
build="$(cd "$1" && pwd)" source="$(cd "$2" && pwd)" installer="$3" next_installer="$4" version="$5" next_version="$6"
next_tree="$build-next/windows-install-tree"
[ -f "$installer" ] || { echo "FAIL: no installer at $installer: cmake --build $build --target windows_installer" >&2; exit 1; }
[ -f "$next_installer" ] && [ -d "$next_tree" ] \
  || { echo "FAIL: no next-version installer at $next_installer (windows.next_version_installer makes it)" >&2; exit 1; }
source "$source/tests/e2e/a11y/x_desktop.sh"
start_x_desktop
work="$build/windows-test/self-update"
rm -rf "$work" && mkdir -p "$work"
/usr/bin/python3 "$source/tests/windows/self_update_journey.py" --installer "$installer" \
  --next-installer "$next_installer" --next-tree "$next_tree" --version "$version" --next-version "$next_version" \
  --source "$source" --work "$work" --shots "$build/screenshots"
