#!/usr/bin/env bash
# The Debian packages checked as a user gets them:
#   - the build dependencies installed from debian/control (apt-get build-dep);
#   - the source package and the five binary packages built
#     (scripts/package.sh, without tests: CI has run them already);
#   - lintian --pedantic on all of them: no error, no warning that is not
#     overridden with its reason;
#   - reproducibility: a second build in another folder, with another time
#     zone, locale and umask, gives the same bytes for every package;
#   - the AppStream entry and the desktop entry validate; plyswap-batch
#     depends on no X, GL or GLUT library;
#   - all five installed with apt, then: plyswap-batch converts a file
#     exactly, the window program converts one typed into its window (in a
#     private X server), `import plyswap` loads the installed module, and
#     tests/consumer builds against the installed library with
#     find_package(plyswap) and pkg-config;
#   - all five removed, leaving nothing behind.
# Needs root or sudo, as installing packages does. OUTDIR (build-deb/dist by
# default) keeps the packages.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=$(realpath -m "${1:-build-deb/dist}")
build=${PLYSWAP_BUILD_DIR:-build}
started=$SECONDS

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
apt_get() {
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"
}

bash scripts/setup.sh lintian appstream desktop-file-utils dpkg-dev ccache
if ! apt_get build-dep ./ > /dev/null; then
  apt_get update > /dev/null
  apt_get build-dep ./ > /dev/null
fi

failures=0
fail() {
  echo "package check: $*" >&2
  failures=$((failures + 1))
}

# The version the packages must carry; a mismatch with debian/changelog
# stops here with the reason.
debian/check-versions
version=$(sed -n 's/^project(plyswap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

export DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}"
PLYSWAP_PACKAGE_BUILD_DIR=build-deb/first bash scripts/package.sh "$out"
echo "package check: first build done after $((SECONDS - started)) s"

packages=(plyswap plyswap-batch libplyswap2 libplyswap-dev python3-plyswap)
debs=()
for package in "${packages[@]}"; do
  deb=("$out/${package}_${version}"-*.deb)
  [ -f "${deb[0]}" ] || { fail "no package $package"; continue; }
  debs+=("${deb[0]}")
  echo "$package: Depends: $(dpkg-deb -f "${deb[0]}" Depends)"
done
[ "${#debs[@]}" -eq "${#packages[@]}" ] || { echo "package check: packages missing" >&2; exit 1; }
ls "$out"/*.dsc > /dev/null || fail "no source package (.dsc)"
ls "$out"/*-dbgsym_* > /dev/null || fail "no debug symbol packages"

# libplyswap2 carries its symbols file (which the build checked against the
# library): each function of plyswap.map, and the version node itself.
listed=$(dpkg-deb -I "$out"/libplyswap2_"$version"-*.deb symbols | grep -c '@PLYSWAP_2 ' || true)
functions=$(grep -c '^ *plyswap_[a-z_0-9]*;$' src/library/plyswap.map)
[ "$listed" -eq $((functions + 1)) ] ||
  fail "libplyswap2's symbols file lists $listed symbols for the $functions functions of plyswap.map"

batch_depends=$(dpkg-deb -f "$out"/plyswap-batch_*.deb Depends)
if grep -Eiq 'libx|libgl|glut|glew|opengl|mesa|libegl' <<< "$batch_depends"; then
  fail "plyswap-batch depends on a window-system library: $batch_depends"
fi

# lintian on the .changes file checks the source package and every binary
# package it lists; warnings that stay are explained in the overrides.
lintian --pedantic --info --display-experimental --fail-on error,warning \
  "$out"/plyswap_*_"$(dpkg --print-architecture)".changes || fail "lintian"

# The same source built again elsewhere, under another time zone, locale and
# umask, must give the same bytes. The compiler cache, shared by the two
# builds, makes the second one quick; its objects are the compiler's output
# for the same input, and the build path, which alone differs in that input,
# is mapped away by Debian's build flags (-ffile-prefix-map).
second=$PWD/build-deb/second-output
(
  umask 0002
  export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
  PLYSWAP_PACKAGE_BUILD_DIR=build-deb/second-build-folder bash scripts/package.sh "$second"
) > build-deb/second.log 2>&1 || { tail -n 40 build-deb/second.log >&2; fail "the second build failed"; }
different=0
for file in "$out"/*.deb "$out"/*.dsc "$out"/*.orig.tar.xz "$out"/*.debian.tar.xz; do
  if ! cmp -s "$file" "$second/$(basename "$file")"; then
    fail "not reproducible: $(basename "$file") differs between two builds"
    different=1
  fi
done
if [ "$different" -eq 0 ]; then
  echo "package check: two builds gave identical packages ($(cd "$out" && ls *.deb | wc -l) .deb files)"
fi
echo "package check: both builds done after $((SECONDS - started)) s"

# The window check's driver comes from the ordinary build.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYSWAP_WERROR=ON
fi
cmake --build "$build" --target window_conversion
driver=$PWD/$build/tests/install/window_conversion

remove() {
  apt_get purge "${packages[@]}" > /dev/null || true
}
trap remove EXIT
apt_get install --no-install-recommends "${debs[@]}" > /dev/null

scratch=$(mktemp -d)
chmod 777 "$scratch"

[ "$(command -v plyswap-batch)" = /usr/bin/plyswap-batch ] || fail "plyswap-batch is not /usr/bin/plyswap-batch"
[ "$(/usr/bin/plyswap-batch --version)" = "plyswap-batch $version" ] || fail "plyswap-batch --version"
[ "$(env -u DISPLAY /usr/bin/plyswap --version)" = "plyswap $version" ] || fail "plyswap --version"
man -w plyswap-batch > /dev/null || fail "man finds no page for plyswap-batch"
for package in plyswap plyswap-batch libplyswap-dev python3-plyswap; do
  ls /usr/share/doc/"$package"/README.md* > /dev/null 2>&1 || fail "$package has no README"
done
ls /usr/share/doc/plyswap/THIRD_PARTY_NOTICES.md* > /dev/null 2>&1 ||
  fail "plyswap has no third-party notices"
appstreamcli validate --no-net /usr/share/metainfo/io.github.plyswap_developers.plyswap.metainfo.xml ||
  fail "the AppStream entry does not validate"
desktop-file-validate /usr/share/applications/plyswap.desktop || fail "the desktop entry does not validate"

# Both programs convert a generated file exactly, in a folder of the user's.
# The window program resolves the typed names in the folder it was started
# from, since the user cannot write /usr/bin; root can, so the check runs it
# as an ordinary user.
python3 tests/install/write_ply_pair.py "$scratch/in.ply" "$scratch/expected.ply"
chmod 644 "$scratch"/*.ply
/usr/bin/plyswap-batch -q "$scratch/in.ply" "$scratch/batch.ply" || fail "plyswap-batch failed"
cmp "$scratch/batch.ply" "$scratch/expected.ply" || fail "plyswap-batch converted the file wrongly"

window=(/usr/bin/plyswap -geometry 640x400+0+0)
if [ "$(id -u)" -eq 0 ]; then
  window=(runuser -u nobody -- "${window[@]}")
fi
(cd "$scratch" && "$driver" in.ply window.ply -- "${window[@]}") || fail "the window program's run failed"
cmp "$scratch/window.ply" "$scratch/expected.ply" || fail "the window program converted the file wrongly"
[ ! -e /usr/bin/in.ply ] && [ ! -e /usr/bin/window.ply ] || fail "the window program used /usr/bin"

# The installed module, from a folder with no plyswap of its own, by
# Debian's interpreter.
module=$(cd "$scratch" && /usr/bin/python3 -c '
import importlib.metadata, sys, plyswap
with open(sys.argv[1], "rb") as source:
    data = source.read()
with open(sys.argv[2], "rb") as expected:
    assert plyswap.convert_bytes(data, to="little") == expected.read(), "wrong conversion"
version = importlib.metadata.version("plyswap")
assert version == sys.argv[3], f"the distribution says version {version}"
print(plyswap.__file__)' "$scratch/in.ply" "$scratch/expected.ply" "$version") || fail "import plyswap"
case "$module" in
  /usr/lib/python3/dist-packages/plyswap/*) ;;
  *) fail "import plyswap found $module, not the package's module" ;;
esac

# A project of the user's finds the installed library with find_package and
# with pkg-config, with no prefix given.
cmake -S tests/consumer -B "$scratch/consumer" -G Ninja > /dev/null || fail "find_package(plyswap)"
if cmake --build "$scratch/consumer" > /dev/null; then
  for program in consumer consumer_static; do
    "$scratch/consumer/$program" | grep -qx "plyswap $version" || fail "$program"
  done
else
  fail "the find_package(plyswap) consumer does not build"
fi
[ "$(pkg-config --modversion plyswap)" = "$version" ] || fail "pkg-config --modversion plyswap"
# shellcheck disable=SC2046
g++ -std=c++20 tests/consumer/main.cpp $(pkg-config --cflags --libs plyswap) -o "$scratch/pkg_consumer" &&
  "$scratch/pkg_consumer" | grep -qx "plyswap $version" || fail "the pkg-config consumer"
rm -rf "$scratch"

trap - EXIT
remove
for path in /usr/bin/plyswap /usr/bin/plyswap-batch /usr/share/man/man1/plyswap.1.gz \
  /usr/share/applications/plyswap.desktop /usr/include/plyswap /usr/lib/python3/dist-packages/plyswap \
  /usr/lib/python3/dist-packages/plyswap-"$version".dist-info \
  /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/libplyswap.so.2 \
  /usr/share/doc/plyswap-batch /usr/share/doc/libplyswap2; do
  [ ! -e "$path" ] || fail "$path is left after the packages were removed"
done

echo "package check: took $((SECONDS - started)) s"
if [ "$failures" -ne 0 ]; then
  echo "package check: $failures failures" >&2
  exit 1
fi
echo "package check: five packages built twice alike, linted, installed, used and removed"
