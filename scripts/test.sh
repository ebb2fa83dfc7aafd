#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest: the unit
# and black-box suites, then each fuzz target briefly on its seed corpus, then
# both suites again under AddressSanitizer+UndefinedBehaviorSanitizer and
# under ThreadSanitizer. The black-box tests need root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
(cd build && ctest --output-on-failure "$@")
scripts/fuzz.sh "${QORVIN_FUZZ_SECONDS:-10}"
scripts/test-sanitizers.sh all "$@"
