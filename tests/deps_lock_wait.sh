#!/usr/bin/env bash
# deps_lock_wait.sh - scripts/deps.sh against a stand-in apt-get that reports
# the package lists' lock as held for its first two calls: deps.sh waits and
# goes on, and gives up with apt's message once its wait is over.
set -euo pipefail
script="$1/scripts/deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/apt-get" <<'STUB'
#!/bin/sh
n=$(cat "$WORK/calls" 2>/dev/null || echo 0)
echo $((n + 1)) >"$WORK/calls"
if [ "$n" -lt 2 ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
echo "$*" >>"$WORK/done"
STUB
printf '#!/bin/sh\nexit 1\n' >"$work/dpkg-query"   # every package missing
printf '#!/bin/sh\nexec "$@"\n' >"$work/sudo"
chmod +x "$work"/*
export PATH="$work:$PATH" WORK="$work" DEPS_LOCK_POLL=0

bash "$script" build >/dev/null 2>"$work/err"
grep -q "waiting" "$work/err" || { echo "no word of the wait"; exit 1; }
grep -q "^-o DPkg::Lock::Timeout=600 install" "$work/done" || { echo "install did not run"; cat "$work/done"; exit 1; }

rm -f "$work/calls" "$work/done"
rc=0
DEPS_LOCK_WAIT=0 bash "$script" build >/dev/null 2>"$work/err" || rc=$?
[ "$rc" -eq 100 ] || { echo "gave up with $rc, not apt's 100"; exit 1; }
grep -q "Could not get lock" "$work/err" || { echo "apt's message lost"; exit 1; }
echo "deps.sh waits for the lock"
