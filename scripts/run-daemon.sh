#!/usr/bin/env bash
# Installs what is needed, builds, and runs the service in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/qorvin-linux daemon
