#!/usr/bin/env bash
# The core floors know only the floors below them: a header of a higher floor included from a
# lower one makes a loop that no one sees until the two can no longer change apart.
# Usage: layer_check.sh SRC_DIR
set -uo pipefail
src=$1
fail=0
# floor: the folders whose non-window code it must never include
check() {
  local floor=$1; shift
  local hits
  for above in "$@"; do
    hits=$(grep -rn --include='*.h' --include='*.cpp' "#include \"$above/" "$src/$floor" \
             | grep -v "/ui/" || true)
    if [ -n "$hits" ]; then
      echo "$floor includes $above:"; echo "$hits"; fail=1
    fi
  done
}
check core app model groups notify links suite datastore journal web
check model app groups notify links datastore journal web
check groups app notify links datastore journal web
check suite app model groups notify links datastore journal web
check datastore app model groups notify links journal web
check journal app model groups notify links datastore web
check mqtt app model groups notify links datastore journal
[ "$fail" = 0 ] && echo "no floor includes a floor above it"
exit $fail
