#!/usr/bin/env bash
# Builds the Debian package build-package/branchpad_<version>_<arch>.deb (or in $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build_dir=${BUILD_DIR:-build-package}
cache=()
if command -v ccache >/dev/null; then
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
BUILD_DIR=$build_dir scripts/build.sh -DBP_BUILD_TESTS=OFF -DBP_BUILD_BENCH=OFF "${cache[@]}"
cd "$build_dir" && cpack -G DEB
