# Sourced by ./test. A failing run's full output is long and its tail is the Node suites, so the
# names of the failed tests and their assertion messages are printed again at the very end.

# CTest keeps an old list of failed tests after a later run passes: clear it before each run.
clear_failure_list() {
  rm -f "$1/Testing/Temporary/LastTestsFailed.log"
}

# The failed tests of the last CTest run in build folder $1, and each failed case's message
# (GoogleTest's "file:line: Failure" and the lines after it, its "[  FAILED  ]" lines).
print_failure_summary() {
  local dir="$1" failed="$1/Testing/Temporary/LastTestsFailed.log" last="$1/Testing/Temporary/LastTest.log"
  [ -s "$failed" ] || return 0
  echo "Failed tests in ${dir#"$VELTARO_ROOT"/}:"
  sed 's/^[0-9]*:/  /' "$failed"
  [ -f "$last" ] || return 0
  grep -E -A6 ': Failure$|^\[  FAILED  \] [A-Za-z_0-9]+\.[A-Za-z_0-9/]+ \([0-9]+ ms\)$|: WARNING: ' "$last" \
    | grep -v -E 'propagateSizeHints|does not support raise' | head -n 120 | sed 's/^/  /'
}
