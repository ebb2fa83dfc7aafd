#!/usr/bin/env bash
# Builds the Debian package: configures and builds into ./build (or the
# folder given as $1), then runs CPack's DEB generator there. Prints the
# path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" qorvin-linux qorvinctl man_pages
(cd "$build" && cpack -G DEB >/dev/null)
ls "$(cd "$build" && pwd)"/qorvin-linux_*.deb
