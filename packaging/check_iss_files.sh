#!/usr/bin/env bash
# Compares the Windows installer script with a `cmake --install` tree, the Linux one or the
# cross-built Windows one (told apart by tavrel.exe at its top):
#   - every [Files] Source under {#InstallTree} exists in the tree (in a Linux tree, Windows names
#     mapped to Linux ones) and goes to the same folder under {app} as in the tree;
#   - every file of the tree is shipped by some [Files] entry;
#   - node.exe lands where the app looks for the agent's own runtime;
#   - the installer keeps the switches the updater passes working and is named Tavrel-<version>-windows.
# usage: check_iss_files.sh <file.iss> <install tree>
set -uo pipefail
shopt -s nocasematch

iss=${1:-}
tree=${2:-}
if [ ! -f "$iss" ] || [ ! -d "$tree" ]; then
  echo "usage: $0 <file.iss> <install tree>" >&2
  exit 2
fi

windows_tree=0
[ -f "$tree/tavrel.exe" ] && windows_tree=1

# Windows name -> name in the tree (a list: the first that exists wins).
linux_names() {
  if [ "$windows_tree" = 1 ]; then
    printf '%s\n' "${1//\\//}"
    return
  fi
  case "$1" in
    tavrel.exe) echo tavrel ;;
    data\\app.dll) printf '%s\n' data/app.so data/libapp.so ;;
    *) printf '%s\n' "${1//\\//}" ;;
  esac
}
# Linux name -> Windows name, for the files of the tree; into $win (no subshell: runs per file).
windows_name() {
  case "$1" in
    tavrel) win='tavrel.exe' ;;
    data/app.so | data/libapp.so) win='data\app.dll' ;;
    *) win=${1//\//\\} ;;
  esac
}
# Entries only a Windows install tree has: the libraries and plug-ins deployed beside tavrel.exe.
windows_only() {
  [ "$windows_tree" = 0 ] || return 1
  case "$1" in
    '*.dll' | qt.conf | 'plugins\*') return 0 ;;
  esac
  return 1
}

problems=0
problem() {
  echo "FAIL: $*"
  problems=$((problems + 1))
}

field() { # field <line> <name>: a quoted value, or the bare words up to ";"
  local re_q="(^|;)[[:space:]]*$2:[[:space:]]*\"([^\"]*)\"" re_b="(^|;)[[:space:]]*$2:[[:space:]]*([^;]*)"
  if [[ $1 =~ $re_q ]]; then
    printf '%s' "${BASH_REMATCH[2]}"
  elif [[ $1 =~ $re_b ]]; then
    local v=${BASH_REMATCH[2]}
    printf '%s' "${v%"${v##*[![:space:]]}"}"
  fi
}

setting() { # the value of a [Setup] directive, or nothing
  awk -v key="$1" '
    /^[[:space:]]*\[/ { in_setup = tolower($0) ~ /^[[:space:]]*\[setup\]/ }
    in_setup && tolower($0) ~ "^[[:space:]]*" tolower(key) "[[:space:]]*=" {
      sub(/^[^=]*=[[:space:]]*/, ""); sub(/[[:space:]\r]*$/, ""); print; exit
    }' "$iss"
}

# The [Files] lines, comments and blank lines left out.
mapfile -t entries < <(awk '
  /^[[:space:]]*\[/ { in_files = tolower($0) ~ /^[[:space:]]*\[files\]/; next }
  in_files && !/^[[:space:]]*(;|$)/ { sub(/\r$/, ""); print }' "$iss")
[ "${#entries[@]}" -gt 0 ] || problem "no [Files] entries in $iss"

node_entries=0
# Covering rules collected from the entries, for the reverse check.
cover_dirs=() cover_patterns=() cover_recursive=() cover_excludes=()

for entry in "${entries[@]}"; do
  source=$(field "$entry" Source)
  dest=$(field "$entry" DestDir)
  flags=$(field "$entry" Flags)
  excludes=$(field "$entry" Excludes)
  if [[ $source == *node.exe || $source == '{#NodeExe}' ]]; then
    node_entries=$((node_entries + 1))
    case "$dest" in
      '{app}\agent' | '{app}\agent\node' | '{app}\agent\.runtime') echo "ok   node.exe -> $dest" ;;
      *) problem "node.exe goes to $dest; the app looks in {app}\\agent, {app}\\agent\\node or {app}\\agent\\.runtime" ;;
    esac
    # A tree that already holds node.exe (the cross build's installer adds it) has it shipped here.
    node_dir=${dest#'{app}'} node_dir=${node_dir#\\}
    cover_dirs+=("${node_dir//\\//}") cover_patterns+=(node.exe) cover_recursive+=(0) cover_excludes+=('')
  fi
  if [[ $source != '{#InstallTree}\'* ]]; then
    echo "skip $source (not from the install tree)"
    continue
  fi
  rel=${source#'{#InstallTree}\'}
  if windows_only "$rel"; then
    echo "skip $rel (deployed on Windows only)"
    continue
  fi
  optional=0 recursive=0
  [[ " $flags " == *" skipifsourcedoesntexist "* ]] && optional=1
  [[ " $flags " == *" recursesubdirs "* ]] && recursive=1

  dir='' name=$rel
  if [[ $rel == *\\* ]]; then dir=${rel%\\*} name=${rel##*\\}; fi
  expected_dest='{app}'
  [ -n "$dir" ] && expected_dest="{app}\\$dir"
  [ "$dest" = "$expected_dest" ] || problem "$rel goes to $dest, but sits in $expected_dest in the install tree"

  cover_dirs+=("${dir//\\//}") cover_patterns+=("$name") cover_recursive+=("$recursive") cover_excludes+=("$excludes")

  if [[ $name == *[*?]* ]]; then
    linux_dir="$tree/${dir//\\//}"
    if [ "$recursive" = 1 ]; then
      found=$(find "$linux_dir" -type f -name "$name" 2>/dev/null | head -n1)
    else
      found=$(find "$linux_dir" -maxdepth 1 -type f -name "$name" 2>/dev/null | head -n1)
    fi
  else
    found=""
    while read -r candidate; do
      [ -e "$tree/$candidate" ] && { found=$candidate; break; }
    done < <(linux_names "$rel")
  fi
  if [ -n "$found" ]; then
    echo "ok   $rel"
  elif [ "$optional" = 1 ]; then
    echo "ok   $rel (optional, absent)"
  else
    problem "$rel is not in the install tree ($(linux_names "$rel" | paste -sd' '))"
  fi
done

excluded() { # excluded <windows path> <comma list>: Inno matches each pattern against names in the path
  local path=$1 pattern part
  [ -n "$2" ] || return 1
  IFS=',' read -ra patterns <<<"$2"
  for pattern in "${patterns[@]}"; do
    pattern=${pattern#"${pattern%%[![:space:]]*}"}
    # shellcheck disable=SC2141 # split at backslashes
    IFS='\' read -ra parts <<<"$path"
    for part in "${parts[@]}"; do
      # shellcheck disable=SC2053
      [[ $part == $pattern ]] && return 0
    done
  done
  return 1
}

covered() {
  local file=$1 i d base parent
  windows_name "$file"
  base=${win##*\\}
  parent=''
  [[ $win == *\\* ]] && parent=${win%\\*}
  for i in "${!cover_patterns[@]}"; do
    d=${cover_dirs[$i]//\//\\}
    if [ "${cover_recursive[$i]}" = 1 ]; then
      [ -z "$d" ] || [ "$parent" = "$d" ] || [[ $parent == "$d"\\* ]] || continue
    else
      [ "$parent" = "$d" ] || continue
    fi
    # shellcheck disable=SC2053
    [[ $base == ${cover_patterns[$i]} ]] || continue
    excluded "${win#"$d"\\}" "${cover_excludes[$i]}" && continue
    return 0
  done
  return 1
}

while IFS= read -r -d '' file; do
  file=${file#./}
  covered "$file" || problem "$win is in the install tree but no [Files] entry ships it"
done < <(cd "$tree" && find . \( -type f -o -type l \) -print0)

[ "$node_entries" -gt 0 ] || problem "no node.exe in [Files]: the agent needs its own Node runtime"
[ "$(setting CloseApplications)" != no ] || problem "CloseApplications=no turns /CLOSEAPPLICATIONS off"
[ "$(setting RestartApplications)" != no ] || problem "RestartApplications=no turns /RESTARTAPPLICATIONS off"
[ "$(setting OutputBaseFilename)" = 'Tavrel-{#AppVersion}-windows' ] \
  || problem "OutputBaseFilename is '$(setting OutputBaseFilename)', the updater expects Tavrel-{#AppVersion}-windows"

if [ "$problems" -gt 0 ]; then
  echo "$problems problem(s) in $iss"
  exit 1
fi
echo "$iss matches $tree"
