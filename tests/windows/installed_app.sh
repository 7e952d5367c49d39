#!/usr/bin/env bash
# installed_app.sh BUILD SOURCE INSTALLER: the Windows installer installed into a fresh wine prefix
# and the installed app driven on a private X desktop (Xvfb + openbox); see installed_app_journey.py.
set -uo pipefail
build="$1" source="$2" installer="$3"
tree="$build/windows-install-tree"
[ -f "$installer" ] || { echo "FAIL: no installer at $installer: cmake --build $build --target windows_installer" >&2; exit 1; }
[ -d "$tree" ] || { echo "FAIL: no install tree at $tree (the windows_installer target makes it)" >&2; exit 1; }
source "$source/tests/e2e/a11y/x_desktop.sh"
start_x_desktop
work="$build/windows-test/installed-app"
rm -rf "$work" && mkdir -p "$work"
/usr/bin/python3 "$source/tests/windows/installed_app_journey.py" --installer "$installer" --tree "$tree" \
  --source "$source" --work "$work" --shots "$build/screenshots"
