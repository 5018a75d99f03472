#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# any further packages named as arguments. Packages already present are left
# alone; nothing is downloaded otherwise.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  freeglut3-dev libglew-dev libgl-dev libx11-dev libxtst-dev
  xvfb libgl1-mesa-dri x11-xserver-utils openbox
  man-db desktop-file-utils bash-completion
  python3 python3-numpy
  pybind11-dev python3-dev python3-pytest python3-distributed python3-mypy
  python3-setuptools python3-pip python3-wheel
  libfmt-dev libfast-float-dev
  emscripten nodejs chromium tesseract-ocr tesseract-ocr-eng
  "$@"
)
# npm comes with some builds of nodejs and separately with Debian's.
if ! command -v npm >/dev/null; then
  packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# The web tests' packages from npm, as the committed lockfile pins them.
install_npm_packages() {
  local folder
  folder="$(dirname "$0")/../tests/web"
  if [ ! -d "$folder/node_modules" ] || [ "$folder/package-lock.json" -nt "$folder/node_modules" ]; then
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
install_npm_packages
