#!/usr/bin/env bash
# install_agent_modules.cmake against a small agent: production packages (nested ones too) ship,
# dev packages and missing optional ones do not, and a node_modules that disagrees with
# package-lock.json stops the install.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script="$here/../install_agent_modules.cmake"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
source "$here/checks.sh"

package() { # package <folder> <name> <version>
  mkdir -p "$1"
  printf '{"name":"%s","version":"%s"}\n' "$2" "$3" >"$1/package.json"
  echo "module.exports = '$2';" >"$1/index.js"
}

make_agent() {
  local a="$t/agent"
  rm -rf "$a"
  mkdir -p "$a"
  cat >"$a/package-lock.json" <<'EOF'
{
  "name": "agent", "version": "0.1.0", "lockfileVersion": 3, "requires": true,
  "packages": {
    "": { "name": "agent", "version": "0.1.0" },
    "node_modules/lib": { "version": "1.0.0" },
    "node_modules/lib/node_modules/inner": { "version": "2.0.0" },
    "node_modules/lib/node_modules/lint-helper": { "version": "3.0.0", "dev": true },
    "node_modules/test-runner": { "version": "4.0.0", "dev": true },
    "node_modules/@scope/util": { "version": "5.0.0" },
    "node_modules/fsevents": { "version": "2.3.3", "optional": true, "os": ["darwin"] }
  }
}
EOF
  package "$a/node_modules/lib" lib 1.0.0
  package "$a/node_modules/lib/node_modules/inner" inner 2.0.0
  package "$a/node_modules/lib/node_modules/lint-helper" lint-helper 3.0.0
  package "$a/node_modules/test-runner" test-runner 4.0.0
  package "$a/node_modules/@scope/util" @scope/util 5.0.0
}

install_modules() { # install_modules <prefix> [DESTDIR]
  DESTDIR=${2:-} cmake -DTAVREL_AGENT_SOURCE_DIR="$t/agent" -DCMAKE_INSTALL_PREFIX="$1" -P "$script" 2>&1
}

echo "# what ships"
make_agent
out=$(install_modules "$t/prefix")
check "install succeeds" test $? = 0
m="$t/prefix/agent/node_modules"
check "a production package" test -f "$m/lib/index.js"
check "its nested production package" test -f "$m/lib/node_modules/inner/package.json"
check "a scoped package" test -f "$m/@scope/util/package.json"
check "no dev package" test ! -e "$m/test-runner"
check "no nested dev package" test ! -e "$m/lib/node_modules/lint-helper"
check "a missing optional package is no error" test ! -e "$m/fsevents"
check "counts what it copied" grep -q "Installed 3 agent package" <<<"$out"

echo "# DESTDIR is honoured"
install_modules /opt/tavrel "$t/stage" >/dev/null
check "under DESTDIR" test -f "$t/stage/opt/tavrel/agent/node_modules/lib/index.js"

echo "# node_modules out of step with the lock file"
while IFS='|' read -r name break_it expected; do
  make_agent
  (cd "$t/agent" && eval "$break_it")
  out=$(install_modules "$t/prefix-$RANDOM")
  rc=$?
  out=$(tr -s ' \n' '  ' <<<"$out") # CMake wraps its messages
  check "$name: refused" test "$rc" != 0
  check "$name: says why" grep -qF -- "$expected" <<<"$out"
done <<'EOF'
older version on disk|package node_modules/lib lib 0.9.0|lib is 0.9.0 but package-lock.json wants 1.0.0
nested package missing|rm -rf node_modules/lib/node_modules/inner|node_modules/lib/node_modules/inner is missing
no npm ci at all|rm -rf node_modules|is missing: run `npm ci`
EOF

finish_checks
