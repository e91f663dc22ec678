#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (unit, end-to-end, window),
# then the same tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --for-tests
# One test more than there are cores: the end-to-end tests spend part of
# their time waiting on the programs and peers they start. (The sanitized
# tests below keep every core busy; one more only slows them.)
ctest --test-dir build --output-on-failure -j"$(($(nproc) + 1))"

echo "test.sh: tests passed after ${SECONDS} s"

# The sanitized build has a folder of its own and leaves out the window and
# the benchmarks; the first report of either sanitizer fails its test. Line
# tables (-g1) are all a report's stack needs, and cost far less to build.
# The test programs' own sources are left uninstrumented (the code they test
# is not). The pass runs the tests of the code; the checks of the build itself
# (labelled "build": the include rules, the Debian package) ran in the first.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
      -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
      -DQUORVANE_TEST_COMPILE_OPTIONS=-fno-sanitize=all \
      -DQUORVANE_GUI=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_TESTS=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --label-exclude build
echo "test.sh: sanitized tests passed after ${SECONDS} s"

if [[ -x fuzz/run.sh ]]; then
  fuzz/run.sh
fi
echo "test.sh: done after ${SECONDS} s"
