#!/bin/sh
# shellcheck shell=bash
# Tavrel installer for Linux: this script with a gzip'd tarball of the install tree appended.
# make_installer.sh fills in the three values below.
# The first command runs under any sh (the updater may start us through /bin/sh); the rest needs bash.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi

set -u
umask 022

readonly TAVREL_VERSION='@TAVREL_VERSION@'
readonly PAYLOAD_SIZE='@PAYLOAD_SIZE@'
readonly PAYLOAD_SHA256='@PAYLOAD_SHA256@'

# Same meanings as the Windows installer's exit codes, as far as they apply.
readonly EXIT_INIT=1 EXIT_CANCELLED=2 EXIT_INSTALL=4

readonly CLOSE_GRACE_SECONDS=5
readonly LOG_MAX_BYTES=1048576
# Files the app or the user keep inside a version folder; each new version takes them over.
readonly CARRIED_FILES=(config.ini agent/src/data/Profile.json agent/src/data/data.json)

very_silent=0 silent=0 suppress_msgboxes=0 close_apps=0 restart_apps=0
install_dir="" log_path="" self=""
root="" staging=""
# The tavrel found running (at start or when closing): started again afterwards with /RESTARTAPPLICATIONS.
seen_exe="" seen_cwd=""
seen_args=()

usage() {
  cat <<EOF
Tavrel $TAVREL_VERSION installer

usage: $(basename "$0") [/VERYSILENT] [/SILENT] [/SUPPRESSMSGBOXES] [/NORESTART]
                        [/CLOSEAPPLICATIONS] [/RESTARTAPPLICATIONS] [/DIR=folder] [/LOG=file]

  /VERYSILENT, /SILENT   no output, no questions (everything goes to the log)
  /SUPPRESSMSGBOXES      no questions
  /NORESTART             accepted; nothing here needs a reboot
  /CLOSEAPPLICATIONS     end tavrel started from the installation folder (SIGTERM, then SIGKILL)
  /RESTARTAPPLICATIONS   start it again afterwards when it was running or closed by this installer
  /DIR=folder            installation folder (else \$TAVREL_INSTALL_DIR, else ~/.local/opt/tavrel)
  /LOG=file              log file (else <installation folder>/install.log)

The program is <folder>/current/tavrel; the previous version stays in <folder>/previous.
Exit codes: 0 installed, 1 could not start (bad switch, damaged file, busy), 2 cancelled,
4 installation failed (the installed version is unchanged).
EOF
}

log() {
  local line
  line="[$(date '+%Y-%m-%d %H:%M:%S')] $*"
  if [ -n "$log_path" ]; then printf '%s\n' "$line" >>"$log_path" 2>/dev/null; fi
  [ "$very_silent" = 1 ] || [ "$silent" = 1 ] || printf '%s\n' "$*"
}

interactive() {
  [ "$very_silent" = 0 ] && [ "$silent" = 0 ] && [ "$suppress_msgboxes" = 0 ] && [ -t 0 ]
}

# Yes unless the user says no; without a terminal there is nobody to ask.
confirm() {
  interactive || return 0
  local answer
  read -r -p "$1 [Y/n] " answer || return 1
  case "$answer" in [nN]*) return 1 ;; esac
  return 0
}

strip_quotes() {
  local v=$1
  if [ "${#v}" -ge 2 ] && [ "${v:0:1}" = '"' ] && [ "${v: -1}" = '"' ]; then v=${v:1:${#v}-2}; fi
  printf '%s' "$v"
}

parse_args() {
  local arg
  for arg in "$@"; do
    case "${arg^^}" in
      /VERYSILENT) very_silent=1 ;;
      /SILENT) silent=1 ;;
      /SUPPRESSMSGBOXES) suppress_msgboxes=1 ;;
      /NORESTART) ;;
      /CLOSEAPPLICATIONS) close_apps=1 ;;
      /NOCLOSEAPPLICATIONS) close_apps=0 ;;
      /RESTARTAPPLICATIONS) restart_apps=1 ;;
      /NORESTARTAPPLICATIONS) restart_apps=0 ;;
      /DIR=*) install_dir=$(strip_quotes "${arg:5}") ;;
      /LOG=*) log_path=$(strip_quotes "${arg:5}") ;;
      /HELP | /\? | -H | --HELP) usage; exit 0 ;;
      *) echo "unknown switch: $arg (see /HELP)" >&2; exit "$EXIT_INIT" ;;
    esac
  done
  [ -n "$install_dir" ] || install_dir=${TAVREL_INSTALL_DIR:-}
  if [ -z "$install_dir" ]; then
    [ -n "${HOME:-}" ] || { echo "HOME is not set; give /DIR=folder" >&2; exit "$EXIT_INIT"; }
    install_dir="$HOME/.local/opt/tavrel"
  fi
  case "$install_dir" in /*) ;; *) install_dir="$PWD/$install_dir" ;; esac
  install_dir=${install_dir%/}
}

open_log() {
  if [ -z "$log_path" ]; then
    if mkdir -p "$install_dir" 2>/dev/null && [ -w "$install_dir" ]; then
      log_path="$install_dir/install.log"
    else
      log_path="${TMPDIR:-/tmp}/tavrel-install.log"
    fi
  fi
  mkdir -p "$(dirname "$log_path")" 2>/dev/null
  if [ -f "$log_path" ] && [ "$(stat -c %s "$log_path" 2>/dev/null || echo 0)" -gt "$LOG_MAX_BYTES" ]; then
    mv -f "$log_path" "$log_path.1" 2>/dev/null
  fi
  log "Tavrel $TAVREL_VERSION installer, pid $$, from $self"
  log "switches: ${ARGS_TEXT:-(none)}; installation folder: $install_dir"
}

# Restarts what we closed, so a failure after closing never leaves the user without the app.
fail() {
  local code=$1
  shift
  log "ERROR: $*"
  [ "$very_silent" = 1 ] || [ "$silent" = 1 ] || echo "error: $*" >&2
  if [ -n "$staging" ] && [ -d "$staging" ]; then rm -rf -- "$staging"; fi
  restart_if_was_running
  log "installation failed (exit $code)"
  exit "$code"
}

check_payload() {
  local size actual
  case "$PAYLOAD_SIZE" in '' | *[!0-9]*) fail "$EXIT_INIT" "this installer was not built completely" ;; esac
  size=$(stat -c %s "$self") || fail "$EXIT_INIT" "cannot read $self"
  [ "$size" -gt "$PAYLOAD_SIZE" ] || fail "$EXIT_INIT" "the installer file is damaged (too short)"
  actual=$(tail -c "$PAYLOAD_SIZE" "$self" | sha256sum | cut -d' ' -f1)
  [ "$actual" = "$PAYLOAD_SHA256" ] || fail "$EXIT_INIT" "the installer file is damaged (checksum mismatch)"
  log "payload checked: $PAYLOAD_SIZE bytes, sha256 $PAYLOAD_SHA256"
}

# /proc/<pid>/exe is the resolved path, with " (deleted)" once its file was replaced or removed.
exe_of() {
  local exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  printf '%s' "${exe% (deleted)}"
}

# Pids of our own processes whose program lies under the given folder; zombies have no exe.
# One find instead of a readlink per process: the machine may run hundreds.
pids_running_from() {
  local pattern l pid
  pattern=$(printf '%s' "$1" | sed 's/[][*?\\]/\\&/g')
  while read -r l; do
    pid=${l#/proc/}
    pid=${pid%/exe}
    case "$pid" in '' | *[!0-9]* | "$$") continue ;; esac
    printf '%s\n' "$pid"
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$pattern/*" 2>/dev/null)
}

still_running_from() {
  local exe
  exe=$(exe_of "$1") || return 1
  case "$exe" in "$root"/*) return 0 ;; esac
  return 1
}

# Keeps the first tavrel's arguments and folder to start it again the same way.
remember_instance() {
  local pid=$1 exe
  [ -z "$seen_exe" ] || return 0
  exe=$(exe_of "$pid") || return 0
  [ "$(basename "$exe")" = tavrel ] || return 0
  seen_exe=$exe
  seen_cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null || true)
  mapfile -d '' -t seen_args <"/proc/$pid/cmdline" 2>/dev/null || seen_args=()
  [ "${#seen_args[@]}" -gt 0 ] && seen_args=("${seen_args[@]:1}")
  log "tavrel running: pid $pid ($exe)"
}

# The updater starts us and then ends itself; whether it was running is decided from the start.
note_running() {
  local pid
  while read -r pid; do remember_instance "$pid"; done < <(pids_running_from "$root")
}

close_applications() {
  local pids pid exe deadline left
  mapfile -t pids < <(pids_running_from "$root")
  [ "${#pids[@]}" -gt 0 ] || { log "no running program from the installation folder"; return 0; }
  if [ "$close_apps" = 0 ]; then
    if ! confirm "Tavrel is running (pid ${pids[*]}). Close it?"; then
      fail "$EXIT_CANCELLED" "tavrel is running and was not closed"
    fi
    if ! interactive; then
      log "running from the installation folder (pid ${pids[*]}); left running on its old version"
      return 0
    fi
  fi
  for pid in "${pids[@]}"; do
    exe=$(exe_of "$pid") || continue
    remember_instance "$pid"
    log "closing pid $pid ($exe)"
    kill -TERM "$pid" 2>/dev/null
  done
  deadline=$((SECONDS + CLOSE_GRACE_SECONDS))
  while :; do
    left=()
    for pid in "${pids[@]}"; do still_running_from "$pid" && left+=("$pid"); done
    [ "${#left[@]}" -gt 0 ] || break
    if [ "$SECONDS" -ge "$deadline" ]; then
      log "still running after ${CLOSE_GRACE_SECONDS}s, killing pid ${left[*]}"
      kill -KILL "${left[@]}" 2>/dev/null
      sleep 0.5
      for pid in "${left[@]}"; do
        still_running_from "$pid" && fail "$EXIT_INSTALL" "could not end pid $pid"
      done
      break
    fi
    sleep 0.1
  done
  log "closed: ${pids[*]}"
}

restart_if_was_running() {
  [ "$restart_apps" = 1 ] && [ -n "$seen_exe" ] || return 0
  local program="$install_dir/current/tavrel" cwd=$seen_cwd old_dir new_dir
  [ -x "$program" ] || { log "nothing to restart: $program is missing"; return 0; }
  if [ -n "$(pids_running_from "$root")" ]; then
    log "not restarting: a program from the installation folder still runs"
    return 0
  fi
  # A working folder inside the replaced version moves to the same place in the new one.
  old_dir=$(dirname "$seen_exe")
  new_dir=$(readlink -f "$install_dir/current")
  case "$cwd" in "$old_dir" | "$old_dir"/*) [ -d "$new_dir${cwd#"$old_dir"}" ] && cwd="$new_dir${cwd#"$old_dir"}" ;; esac
  [ -d "$cwd" ] || cwd=${HOME:-/}
  log "starting $program ${seen_args[*]} in $cwd"
  # Not holding our lock (fd 9), or the next installer would wait for the app to end.
  (cd "$cwd" && setsid -f "$program" "${seen_args[@]}" </dev/null >/dev/null 2>&1 9>&-) \
    || log "could not start $program"
  seen_exe=""
}

# The version folder a symlink in the installation folder points at, resolved, or nothing.
link_target() {
  [ -L "$install_dir/$1" ] || return 0
  readlink -f "$install_dir/$1" 2>/dev/null || true
}

unpack() {
  staging="$install_dir/versions/.staging-$TAVREL_VERSION-$$"
  mkdir -p "$staging" || fail "$EXIT_INSTALL" "cannot create $staging"
  log "unpacking into $staging"
  if ! tail -c "$PAYLOAD_SIZE" "$self" | tar -xzmf - -C "$staging" --no-same-owner 2>>"$log_path"; then
    fail "$EXIT_INSTALL" "unpacking failed"
  fi
  [ -x "$staging/tavrel" ] && { [ -f "$staging/data/app.so" ] || [ -f "$staging/data/libapp.so" ]; } \
    || fail "$EXIT_INSTALL" "the unpacked files are incomplete"
}

carry_over_user_files() {
  local from=$1 f
  [ -n "$from" ] && [ -d "$from" ] || return 0
  for f in "${CARRIED_FILES[@]}"; do
    [ -f "$from/$f" ] || continue
    mkdir -p "$(dirname "$staging/$f")" && cp -p "$from/$f" "$staging/$f" \
      || fail "$EXIT_INSTALL" "cannot keep $f"
    log "kept $f"
  done
}

free_version_name() {
  local name=$TAVREL_VERSION n=2
  while [ -e "$install_dir/versions/$name" ]; do
    name="$TAVREL_VERSION-$n"
    n=$((n + 1))
  done
  printf '%s' "$name"
}

# rename(2) of a fresh symlink over the old one: readers see either the old or the new target.
point_link() {
  local name=$1 target=$2 tmp="$install_dir/.$1.new.$$"
  rm -f -- "$tmp"
  ln -s "$target" "$tmp" && mv -T -f -- "$tmp" "$install_dir/$name"
}

# Keeps the current and the previous version; other folders go unless a program still runs from them.
prune() {
  local keep_current=$1 keep_previous=$2 d
  for d in "$install_dir"/versions/* "$install_dir"/versions/.staging-*; do
    [ -d "$d" ] || continue
    d=$(readlink -f "$d")
    [ "$d" = "$keep_current" ] || [ "$d" = "$keep_previous" ] && continue
    if [ -n "$(pids_running_from "$d")" ]; then
      log "kept $d: still in use"
      continue
    fi
    rm -rf -- "$d" && log "removed $d" || log "could not remove $d"
  done
}

main() {
  self=$(readlink -f "$0")
  ARGS_TEXT="$*"
  parse_args "$@"
  open_log

  if [ -e "$install_dir/current" ] && [ ! -L "$install_dir/current" ]; then
    fail "$EXIT_INIT" "$install_dir/current is not a link made by this installer; choose another folder"
  fi
  root=$(readlink -m "$install_dir")
  note_running
  mkdir -p "$install_dir/versions" || fail "$EXIT_INIT" "cannot create $install_dir"

  { exec 9>"$install_dir/.install.lock"; } 2>/dev/null || fail "$EXIT_INIT" "cannot write in $install_dir"
  flock -w 120 9 || fail "$EXIT_INIT" "another installation into $install_dir is still running"

  confirm "Install Tavrel $TAVREL_VERSION into $install_dir?" || fail "$EXIT_CANCELLED" "cancelled"
  check_payload

  local old new name
  old=$(link_target current)
  unpack
  close_applications
  carry_over_user_files "$old"

  name=$(free_version_name)
  mv -T -- "$staging" "$install_dir/versions/$name" || fail "$EXIT_INSTALL" "cannot move the new version in place"
  staging="$install_dir/versions/$name"
  point_link current "versions/$name" || fail "$EXIT_INSTALL" "cannot switch to the new version"
  staging=""
  new=$(readlink -f "$install_dir/versions/$name")
  log "installed $TAVREL_VERSION in $new"

  if [ -n "$old" ] && [ "$old" != "$new" ]; then
    point_link previous "versions/$(basename "$old")" || log "could not record the previous version"
  fi
  prune "$new" "$(link_target previous)"
  restart_if_was_running
  log "done"
  return 0
}

main "$@"
exit $?
