#!/usr/bin/env bash
# Installs the Debian packages KVNClient builds, tests, benchmarks and shows its icons with (and fuzzes with, when
# called with "fuzz").
# Idempotent: packages already installed are skipped, apt is not touched when nothing is missing.
set -euo pipefail

PACKAGES=(
    g++ make cmake ninja-build pkg-config
    qt6-base-dev            # Qt 6 Core, Gui, Widgets, Network, Test
    libx11-dev              # window utilities
    libxtst-dev             # the keystroke sender's key events (XTest)
    libpcre2-dev            # PCRE2 8-bit, JSON date recognition
    nlohmann-json3-dev      # JSON object model under core/uJson
    libgtest-dev libgmock-dev
    libbenchmark-dev        # bench/
    libssl-dev              # bench/ and tests only: reference AES
    xvfb                    # a real X server for the X11 window helper tests
    adwaita-icon-theme      # toolbar and button icons by their freedesktop names
)
# `install-deps.sh fuzz`: also clang and its libFuzzer runtime, for `make fuzz` only.
if [ "${1:-}" = "fuzz" ]; then
    PACKAGES+=(clang libclang-rt-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
