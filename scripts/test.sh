#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit and black-box)
# through CTest. The black-box tests need root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
cd build
ctest --output-on-failure "$@"
