#!/usr/bin/env bash
# Installs what is missing (Debian packages), then configures and builds into
# build/. On a machine that is already set up it only checks and rebuilds.
#   scripts/setup.sh [--for-tests]
set -euo pipefail
cd "$(dirname "$0")/.."

runtime_packages=(g++ cmake ninja-build pkg-config zlib1g-dev libisal-dev libpng-dev qt6-base-dev libqt6test6 fonts-dejavu-core fonts-dejavu-extra
                  scdoc libdcmtk-dev libopenjp2-7-dev nlohmann-json3-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pydicom python3-nibabel python3-numpy
               dcmtk dicom3tools dcm2niix libgdcm-tools clang-14 libfuzzer-14-dev libclang-rt-14-dev
               xvfb xauth xdotool desktop-file-utils locales time bash-completion man-db
               lintian dpkg-dev orthanc openssl libnifti2-dev)

packages=("${runtime_packages[@]}")
if [[ "${1:-}" == "--for-tests" ]]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Tests of decimal parsing run under a locale with a decimal comma as well.
if [[ "${1:-}" == "--for-tests" ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup: could not make the de_DE.UTF-8 locale"
fi

# The demo needs no test build; a build that has the tests keeps them.
tests=OFF
if [[ "${1:-}" == "--for-tests" ]]; then tests=ON; fi
if [[ ! -f build/build.ninja ]] ||
   { [[ $tests == ON ]] && ! grep -q "QUORVANE_TESTS:BOOL=ON" build/CMakeCache.txt; }; then
  # Optimised as released, with line tables (-g1) for stacks and profiles:
  # full debug information costs a quarter of the build's time.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DQUORVANE_WERROR=ON -DQUORVANE_TESTS=$tests -DQUORVANE_BENCH=$tests
fi
cmake --build build -j"$(nproc)"
