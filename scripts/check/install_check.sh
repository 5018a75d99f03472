#!/usr/bin/env bash
# Installs the build into a scratch prefix with `cmake --install` and checks
# the installed tree: every file in its place, the manual pages render with
# no warning, the desktop entry validates, the completion offers the options,
# the installed plyswap-batch converts a generated file exactly, both
# programs answer --version (the window program without a display), and a C
# program builds and runs against the installed library.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh

build=${PLYSWAP_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYSWAP_WERROR=ON
fi
cmake --build "$build" --target plyswap plyswap-batch plyswap_shared plyswap_static

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null

failures=0
fail() {
  echo "install check: $*" >&2
  failures=$((failures + 1))
}

version=$(sed -n 's/^project(plyswap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

for file in \
  bin/plyswap \
  bin/plyswap-batch \
  share/man/man1/plyswap.1 \
  share/man/man1/plyswap-batch.1 \
  share/applications/plyswap.desktop \
  share/icons/hicolor/scalable/apps/plyswap.svg \
  share/bash-completion/completions/plyswap-batch \
  share/doc/plyswap/README.md \
  share/doc/plyswap/THIRD_PARTY_NOTICES.md; do
  [ -f "$prefix/$file" ] || fail "missing $file"
done
[ -x "$prefix/bin/plyswap" ] && [ -x "$prefix/bin/plyswap-batch" ] || fail "a program is not executable"

for page in plyswap plyswap-batch; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/man1/$page.1" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "man page $page.1 warns: $warnings"
  grep -q "plyswap $version" "$prefix/share/man/man1/$page.1" || fail "man page $page.1 does not name version $version"
done

desktop-file-validate "$prefix/share/applications/plyswap.desktop" || fail "the desktop entry does not validate"

# The completion, as bash would call it, after --to and after a dash.
completions=$(bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  complete_words() {
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=(); _plyswap_batch plyswap-batch "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    echo "${COMPREPLY[*]}"
  }
  complete_words plyswap-batch --to ""
  complete_words plyswap-batch --in
' _ "$prefix/share/bash-completion/completions/plyswap-batch")
[ "$completions" = $'little big ascii binary\n--in-place' ] || fail "completion gave: $completions"

# A generated file, converted by the installed command and compared with the
# conversion written independently.
python3 tests/install/write_ply_pair.py "$scratch/in.ply" "$scratch/expected.ply"
"$prefix/bin/plyswap-batch" -q "$scratch/in.ply" "$scratch/out.ply" || fail "plyswap-batch failed"
cmp "$scratch/out.ply" "$scratch/expected.ply" || fail "plyswap-batch converted the file wrongly"

# The library: its C header compiled by the C compiler alone, a C program
# linked against the installed shared library (found by its SONAME), and
# the exported symbols all of the C interface, all versioned.
for header in include/plyswap/plyswap.h include/plyswap/plyswap.hpp; do
  [ -f "$prefix/$header" ] || fail "missing $header"
done
library=$(find "$prefix" -name "libplyswap.so.${version%%.*}" | head -n 1)
if [ -z "$library" ]; then
  fail "missing libplyswap.so.${version%%.*}"
else
  libdir=$(dirname "$library")
  readelf -d "$library" | grep -q "SONAME.*\[libplyswap.so.${version%%.*}\]" || fail "libplyswap's SONAME"
  foreign=$(nm -D --defined-only "$library" | awk '$3 != "" && $3 !~ /^plyswap_.*@@PLYSWAP_[0-9]+$/ && $3 !~ /^PLYSWAP_[0-9]+$/')
  [ -z "$foreign" ] || fail "libplyswap exports more than its C interface: $foreign"
  if cc -std=c99 -Wall -Wextra -pedantic -Werror -I"$prefix/include" tests/consumer/c_consumer.c \
      -L"$libdir" -lplyswap -o "$scratch/c_consumer"; then
    [ "$(LD_LIBRARY_PATH=$libdir "$scratch/c_consumer")" = "plyswap $version" ] || fail "the C consumer failed"
  else
    fail "the C consumer does not compile against the installed header"
  fi
fi

[ "$("$prefix/bin/plyswap-batch" --version)" = "plyswap-batch $version" ] || fail "plyswap-batch --version"
# The window program answers without a display and opens no window.
[ "$(env -u DISPLAY "$prefix/bin/plyswap" --version)" = "plyswap $version" ] || fail "plyswap --version"
env -u DISPLAY "$prefix/bin/plyswap" --help | grep -q '^Usage: plyswap' || fail "plyswap --help"
status=0
env -u DISPLAY "$prefix/bin/plyswap" cube.ply 2> /dev/null || status=$?
[ "$status" -eq 2 ] || fail "plyswap with an unknown argument ended with $status, not 2"

if [ "$failures" -ne 0 ]; then
  echo "install check: $failures failures" >&2
  exit 1
fi
echo "install check: the installed tree under a scratch prefix is complete and works"
