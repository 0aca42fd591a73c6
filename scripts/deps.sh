#!/usr/bin/env bash
# Installs the Debian 12 packages Branchpad needs to build, run and test.
# Only asks apt-get when something is missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6printsupport6 libgl1-mesa-dev qt6-gtk-platformtheme
  zlib1g-dev libcrypto++-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  xvfb xauth xz-utils poppler-utils
  dpkg-dev lintian appstream groff-base man-db desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
