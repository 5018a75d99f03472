#!/usr/bin/env bash
# Builds the Debian source package and the binary packages (debian/) into
# OUTDIR (dist by default) with dpkg-buildpackage:
#
#   plyswap_V.orig.tar.xz, plyswap_V-R.debian.tar.xz, plyswap_V-R.dsc
#   plyswap, plyswap-batch, libplyswap2, libplyswap-dev, python3-plyswap
#   (.deb) and their debug symbols (-dbgsym .deb), with the .buildinfo and
#   .changes files.
#
# The source is the tree git knows (tracked files as they are on disk, and
# new files it does not ignore), copied into WORKDIR/plyswap-V
# (build-deb by default, emptied first), so that no build folder of the
# checkout gets into the source package. Build-Depends must be installed:
# `sudo apt-get build-dep ./` once. DEB_BUILD_OPTIONS is passed on
# (nocheck: no tests built or run). A compiler cache is used when ccache is
# installed (PLYSWAP_PACKAGE_CCACHE=0 turns it off).
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(realpath -m "${1:-dist}")
work=$(realpath -m "${PLYSWAP_PACKAGE_BUILD_DIR:-build-deb}")

upstream=$(dpkg-parsechangelog -SVersion | sed 's/-[^-]*$//')
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH

rm -rf "$work"
tree=$work/plyswap-$upstream
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
  done |
  tar --null -T - -cf - | tar -xf - -C "$tree"
# Modes as a checkout with umask 022 has them, whatever the caller's umask.
chmod -R u+rwX,go+rX,go-w "$tree"

# The upstream tarball: everything but debian/, in an order and with times
# and owners that do not depend on the checkout.
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --exclude="plyswap-$upstream/debian" -C "$work" -cf - "plyswap-$upstream" |
  xz -6 -T1 > "$work/plyswap_$upstream.orig.tar.xz"

# debhelper gives the build its own HOME, so the cache is named by folder;
# paths below WORKDIR are hashed relative to it, so that builds in two
# folders share the cache.
if [ "${PLYSWAP_PACKAGE_CCACHE:-1}" != 0 ] && command -v ccache > /dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  CCACHE_BASEDIR=${CCACHE_BASEDIR:-$work}
  export CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR=1
fi

(cd "$tree" && dpkg-buildpackage -us -uc -j"${PLYSWAP_PACKAGE_JOBS:-$(nproc)}")

mkdir -p "$out"
rm -f "$out"/plyswap_* "$out"/plyswap-batch_* "$out"/libplyswap* "$out"/python3-plyswap_* \
  "$out"/*-dbgsym_*
find "$work" -maxdepth 1 -type f -exec cp {} "$out"/ \;
ls -l "$out"
