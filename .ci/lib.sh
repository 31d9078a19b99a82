# Shared by the CI scripts (sourced, not run): the package check and the
# test run that fails on a skipped test.

# need_packages PKG...: installs those of the Debian packages that are not
# installed, adding the i386 architecture first when one of them is an i386
# package. Does nothing when all are there; needs root otherwise.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null |
      grep -qx installed || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# run_ctest NAME CTEST_ARGS...: runs ctest, its output shown as it comes.
# Fails when a test fails, and when one skips itself: a skipped test here
# hides a missing corpus, fixture or module, so CI fails on it too.
run_ctest() {
  local name=$1 log status
  shift
  log=$(mktemp)
  set +e
  ctest "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" = 0 ] &&
    grep -Eq '\*\*\*Skipped|[1-9][0-9]* tests? (were )?skipped' "$log"; then
    echo "$name: some tests were skipped" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}
