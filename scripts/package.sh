#!/usr/bin/env bash
# Builds the two Debian packages into OUTDIR (dist by default):
#   plyswap        the window program, its manual page, desktop entry and icon;
#   plyswap-batch  the command, its manual page, completion and documents.
# A Release build of the two programs in build-package/ with Debian's
# hardening flags, laid out as the packages hold it, then `cpack -G DEB`
# (dpkg-shlibdeps writes the Depends lines). lintian, when installed,
# reports on both packages, and any error it finds fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-dist}
build=${PLYSWAP_PACKAGE_BUILD_DIR:-build-package}

# dpkg-shlibdeps and file find what each program links.
bash scripts/setup.sh dpkg-dev file

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Debian's flags for a packaged program (stack protector, fortified calls,
# read-only relocations bound at start). No -g: the packaged programs are
# stripped; CMake's Release flags give the optimisation.
flags() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" |
    sed -e 's/\(^\| \)-g\( \|$\)/ /g' -e 's/\(^\| \)-O2\( \|$\)/ /g'
}
cppflags=$(flags CPPFLAGS)

cmake -S . -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $cppflags" \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DBUILD_TESTING=OFF \
  -DPLYSWAP_DEBIAN_LAYOUT=ON
cmake --build "$build" -j "$(nproc)"

mkdir -p "$out"
rm -f "$out"/plyswap_*.deb "$out"/plyswap-batch_*.deb
(cd "$build" && cpack -G DEB -B "$PWD/cpack")
cp "$build"/cpack/*.deb "$out"/
ls -l "$out"/*.deb

if command -v lintian > /dev/null; then
  lintian --fail-on error "$out"/plyswap_*.deb "$out"/plyswap-batch_*.deb
fi
