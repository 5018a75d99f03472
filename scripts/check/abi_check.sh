#!/usr/bin/env bash
# Compares the ABI of the shared library just built with the baseline kept
# in abi/ (an abidw dump of the exported C interface and the public types
# it uses): an incompatible change (a function gone, a changed signature or
# structure) fails, unless the SOVERSION was raised, in which case there is
# no baseline of that name yet and the run says to record one. Additions
# pass, and so does the growth abi/abidiff.suppr describes.
#
#   scripts/check/abi_check.sh            check against abi/libplyswap.so.N.abi
#   scripts/check/abi_check.sh --update   record the baseline on purpose: for a new
#                                   SOVERSION (the old baseline goes), or to
#                                   take in compatible additions; refused for
#                                   an incompatible change under the same
#                                   SOVERSION
#
# The library must carry its debug information (RelWithDebInfo, the build
# the tests use): abidw reads the types from it.
set -euo pipefail
cd "$(dirname "$0")/../.."

update=0
case "${1:-}" in
  "") ;;
  --update) update=1 ;;
  *) echo "usage: $0 [--update]" >&2; exit 2 ;;
esac

bash scripts/setup.sh abigail-tools

build=${PLYSWAP_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYSWAP_WERROR=ON
fi
cmake --build "$build" --target plyswap_shared

library=$(readlink -f "$build/src/library/libplyswap.so")
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || { echo "abi check: $library has no SONAME" >&2; exit 1; }
baseline=abi/$soname.abi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
current=$scratch/current.abi
abidw --no-corpus-path --no-comp-dir-path --headers-dir include/plyswap --drop-private-types \
  --exported-interfaces-only --drop-undefined-syms \
  --out-file "$current" "$library"

compare() {
  local status=0
  abidiff --headers-dir1 include/plyswap --headers-dir2 include/plyswap \
    --suppressions abi/abidiff.suppr "$baseline" "$current" > "$scratch/report" || status=$?
  cat "$scratch/report"
  return "$status"
}

if [ ! -f "$baseline" ]; then
  if [ "$update" -eq 1 ]; then
    rm -f abi/*.abi
    cp "$current" "$baseline"
    echo "abi check: recorded $baseline for the new SOVERSION; commit it"
    exit 0
  fi
  echo "abi check: no baseline $baseline: the SOVERSION changed (or none was ever recorded);" \
    "run scripts/check/abi_check.sh --update and commit it" >&2
  exit 1
fi

status=0
compare || status=$?
# abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change,
# 8 an incompatible change.
if [ $((status & 3)) -ne 0 ]; then
  echo "abi check: abidiff failed ($status)" >&2
  exit 1
fi
# abidiff calls only a removed symbol incompatible; a changed function or
# structure (a field inserted, a parameter's type) breaks callers as surely.
# Only additions pass, and the growth abi/abidiff.suppr allows.
if grep -Eq '[1-9][0-9]* (Removed|Changed)' "$scratch/report"; then
  status=$((status | 8))
fi
if [ $((status & 8)) -ne 0 ]; then
  echo "abi check: incompatible change to $soname; raise SOVERSION (the major version)," \
    "then record a new baseline with --update" >&2
  exit 1
fi
if [ "$update" -eq 1 ]; then
  cp "$current" "$baseline"
  echo "abi check: $baseline updated with compatible changes; commit it"
elif [ $((status & 4)) -ne 0 ]; then
  echo "abi check: compatible changes to $soname; record them with --update"
else
  echo "abi check: $soname matches its baseline"
fi
