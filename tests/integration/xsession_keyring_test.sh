#!/usr/bin/env bash
# Two private sessions started at the same moment: each keeps its own keyring
# daemon for its whole run and stops it, and only it, at the end.
set -euo pipefail
xsession=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mark="keyring-test-$$-$RANDOM"

# In each session: store a secret, give the other session time to start and
# end its own daemon, then read the secret back from this session's keyring.
inner='
  printf "%s" "secret-$1" | timeout 10 secret-tool store --label=t service tavrin-test account "$1" || exit 10
  sleep 2
  [[ $(timeout 10 secret-tool lookup service tavrin-test account "$1") == "secret-$1" ]] || exit 11
'
status=0
for s in a b; do
  TAVRIN_KEYRING_TEST_MARK=$mark "$xsession" bash -c "$inner" _ "$s" >"$tmp/$s.out" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do
  wait "$p" || { echo "a session lost its keyring (exit $?)"; status=1; }
done

# No daemon of these sessions may outlive them.
sleep 0.5
for p in $(pgrep -f gnome-keyring-daemon || true); do
  if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "TAVRIN_KEYRING_TEST_MARK=$mark"; then
    echo "keyring daemon $p outlived its session"
    kill "$p" 2>/dev/null || true
    status=1
  fi
done
((status == 0)) || cat "$tmp"/*.out
exit $status
