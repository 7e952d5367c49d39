#!/usr/bin/env bash
# Installs the build into a scratch folder and checks what ships: the layout tavrel expects,
# nothing of the development tree, and the Windows installer script's [Files] against it —
# the real script must pass, and copies with one fault each must be caught.
# usage: install_tree_test.sh <build dir> <scratch dir>
set -uo pipefail

build=${1:?build dir}
work=${2:?scratch dir}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check_iss="$here/../check_iss_files.sh"
iss="$here/../windows/tavrel.iss"
tree="$work/tree"
source "$here/checks.sh"

rm -rf "$work"
mkdir -p "$work"
if ! cmake --install "$build" --prefix "$tree" --component tavrel >"$work/install.out" 2>&1; then
  cat "$work/install.out"
  echo "FAIL - cmake --install"
  exit 1
fi

echo "# layout"
check "tavrel at the top, executable" test -x "$tree/tavrel"
check "the app module in data/" test -f "$tree/data/app.so"
check "data/fonts exists" test -d "$tree/data/fonts"
check "the agent's entry and site list" test -f "$tree/agent/src/index.js" -a -f "$tree/agent/config/sites.json"
# shellcheck disable=SC2016 # JavaScript
while read -r pkg; do
  check "production package $pkg" test -f "$tree/agent/$pkg/package.json"
done < <(node -e '
  const lock = require(process.argv[1]);
  for (const [path, p] of Object.entries(lock.packages || {}))
    if (path.startsWith("node_modules/") && !p.dev && !p.optional && !p.link) console.log(path);
' "$tree/agent/package-lock.json")
for absent in agent/test agent/bench agent/node_modules/.bin agent/src/data/Profile.json agent/src/data/data.json \
  sim tests; do
  check "no $absent" test ! -e "$tree/$absent"
done
check "nothing outside tavrel, data/ and agent/" \
  test "$(cd "$tree" && ls -A | sort | paste -sd' ')" = "agent data tavrel"

echo "# the Windows installer script against this tree"
"$check_iss" "$iss" "$tree" >"$work/iss.out" 2>&1
rc=$?
check "tavrel.iss matches" test "$rc" = 0 || cat "$work/iss.out"

# One fault per copy; the checker must name it.
while IFS='|' read -r name script expected; do
  sed -e "$script" "$iss" >"$work/broken.iss"
  out=$("$check_iss" "$work/broken.iss" "$tree" 2>&1)
  rc=$?
  check "$name: refused" test "$rc" != 0
  check "$name: says why" grep -qF -- "$expected" <<<"$out"
done <<'EOF'
app module not shipped|/data\\app.dll/d|data\app.dll is in the install tree but no [Files] entry ships it
app module beside the program|/data\\app.dll/s/{app}\\data"/{app}"/|data\app.dll goes to {app}
a source the tree lacks|/agent\\config\\\*/s/config/bench/g|agent\bench\* is not in the install tree
node.exe beside the program|/{#NodeExe}/s/{app}\\agent/{app}/|node.exe goes to {app}
no Node runtime|/{#NodeExe}/d|no node.exe in [Files]
restart switch turned off|s/^RestartApplications=yes/RestartApplications=no/|RestartApplications=no
close switch turned off|s/^CloseApplications=yes/CloseApplications=no/|CloseApplications=no
installer renamed|s/^OutputBaseFilename=.*/OutputBaseFilename=Veltaro-setup/|OutputBaseFilename is 'Veltaro-setup'
EOF

finish_checks
