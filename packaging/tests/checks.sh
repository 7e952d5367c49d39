# Sourced by the packaging tests: one line per check, a count of failures, and the verdict.
failures=0

check() { # check <what> <command...>
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

# Ends the test with the verdict.
finish_checks() {
  echo
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
