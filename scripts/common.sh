# Shared by scripts/demo and scripts/test: install what is missing, then build.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Debian packages the build, the tests and the program need.
PACKAGES=(cmake g++ ninja-build pkg-config qt6-base-dev qt6-base-private-dev qt6-qpa-plugins fonts-dejavu-core fonts-liberation
          clang libclang-rt-14-dev clang-format clang-tidy desktop-file-utils appstream lintian dpkg-dev
          xvfb openbox xdotool wmctrl x11-utils python3-pyvisa python3-pyvisa-py python3-paho-mqtt
          mosquitto mosquitto-clients libmosquitto-dev openssl)

install_missing() {
    local missing=() p
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# build <preset>: configures and builds one configuration of CMakePresets.json,
# the same one a developer's IDE builds.
build() {
    (cd "$ROOT" && cmake --preset "$1" && cmake --build --preset "$1" -j "$JOBS")
}

# run_tests <preset>: its CTest run.
run_tests() {
    (cd "$ROOT" && ctest --preset "$1" -j "$JOBS")
}
