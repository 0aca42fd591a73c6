#!/usr/bin/env bash
# Builds the Debian package build-package/branchpad_<version>_<arch>.deb (or in $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build_dir=${BUILD_DIR:-build-package}
BUILD_DIR=$build_dir scripts/build.sh -DBP_BUILD_TESTS=OFF -DBP_BUILD_BENCH=OFF
cd "$build_dir" && cpack -G DEB
