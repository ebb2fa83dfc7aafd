#!/usr/bin/env bash
# Installs everything the project needs to build, run and test, from Debian's
# packages. Safe to run again: apt is asked only for what is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config libre2-dev libc-ares-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # tools the service drives
  wireguard-tools wireguard-go nftables iproute2 polkitd
  # black-box tests: namespaces, a private polkit, a DNS server
  util-linux dbus-daemon dnsmasq-base python3 procps
  # fuzzing and sanitizer builds
  clang-14 libclang-rt-14-dev llvm-14
  # the Debian package and its checks
  dpkg-dev systemd man-db init-system-helpers
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
