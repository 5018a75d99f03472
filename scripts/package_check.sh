#!/usr/bin/env bash
# Builds the two Debian packages (scripts/package.sh), lints them, checks that
# plyswap-batch depends on no X, GL or GLUT library, installs both with apt,
# runs both from /usr/bin (the window program in a private X server: started,
# a conversion typed, ended) and removes them again. Needs root or sudo, as
# installing packages does.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build-package/dist}
build=${PLYSWAP_BUILD_DIR:-build}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

bash scripts/setup.sh lintian

# With lintian installed, the script fails on any error lintian reports;
# its warnings are printed.
bash scripts/package.sh "$out"

failures=0
fail() {
  echo "package check: $*" >&2
  failures=$((failures + 1))
}

for deb in "$out"/plyswap_*.deb "$out"/plyswap-batch_*.deb; do
  echo "$(dpkg-deb -f "$deb" Package): Depends: $(dpkg-deb -f "$deb" Depends)"
done
batch_depends=$(dpkg-deb -f "$out"/plyswap-batch_*.deb Depends)
if grep -Eiq 'libx|libgl|glut|glew|opengl|mesa|libegl' <<< "$batch_depends"; then
  fail "plyswap-batch depends on a window-system library: $batch_depends"
fi

# The window check's driver comes from the ordinary build.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYSWAP_WERROR=ON
fi
cmake --build "$build" --target window_conversion
driver=$PWD/$build/tests/install/window_conversion

remove() {
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 remove -y -q plyswap plyswap-batch > /dev/null || true
}
trap remove EXIT
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
  "$PWD/$out"/plyswap_*.deb "$PWD/$out"/plyswap-batch_*.deb > /dev/null

version=$(sed -n 's/^project(plyswap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(command -v plyswap-batch)" = /usr/bin/plyswap-batch ] || fail "plyswap-batch is not /usr/bin/plyswap-batch"
[ "$(/usr/bin/plyswap-batch --version)" = "plyswap-batch $version" ] || fail "plyswap-batch --version"
[ "$(env -u DISPLAY /usr/bin/plyswap --version)" = "plyswap $version" ] || fail "plyswap --version"
man -w plyswap-batch > /dev/null || fail "man finds no page for plyswap-batch"

# Both programs convert a generated file exactly, in a folder of the user's.
# The window program resolves the typed names in the folder it was started
# from, since the user cannot write /usr/bin; root can, so the check runs it
# as an ordinary user.
work=$(mktemp -d)
chmod 777 "$work"
python3 tests/install/write_ply_pair.py "$work/in.ply" "$work/expected.ply"
chmod 644 "$work"/*.ply
/usr/bin/plyswap-batch -q "$work/in.ply" "$work/batch.ply" || fail "plyswap-batch failed"
cmp "$work/batch.ply" "$work/expected.ply" || fail "plyswap-batch converted the file wrongly"

window=(/usr/bin/plyswap -geometry 640x400+0+0)
if [ "$(id -u)" -eq 0 ]; then
  window=(runuser -u nobody -- "${window[@]}")
fi
(cd "$work" && "$driver" in.ply window.ply -- "${window[@]}") || fail "the window program's run failed"
cmp "$work/window.ply" "$work/expected.ply" || fail "the window program converted the file wrongly"
[ ! -e /usr/bin/in.ply ] && [ ! -e /usr/bin/window.ply ] || fail "the window program used /usr/bin"
rm -rf "$work"

trap - EXIT
remove
for path in /usr/bin/plyswap /usr/bin/plyswap-batch /usr/share/man/man1/plyswap.1.gz \
  /usr/share/applications/plyswap.desktop /usr/share/doc/plyswap-batch; do
  [ ! -e "$path" ] || fail "$path is left after the packages were removed"
done

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures failures" >&2
  exit 1
fi
echo "package check: both packages lint, install, run from /usr/bin and remove cleanly"
