#!/usr/bin/env bash
# Installs the Debian packages a build needs when they are missing. The one
# list of them: make demo, make test and CI (.ci/run) all call this.
#   install_packages.sh build   cmake, g++, make (the program and the demo), and
#                               pybind11 with Python's headers (the Python module)
#   install_packages.sh test    also numpy, pytest and matplotlib (the Python module's
#                               tests and guide), GoogleTest, VTK's Python reader, the SVG renderer,
#                               GNU parallel, and Slurm with munge (the batch tests
#                               start a one-node cluster of their own)
#   install_packages.sh ci      also clang and libFuzzer's runtime (the fuzz run)
# `apt-get update` runs once, and only when something is missing. Without
# root rights it only names what is missing.
set -euo pipefail
mode=${1:-build}
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
if [ "$mode" = test ] || [ "$mode" = ci ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  /usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || need+=(python3-numpy)
  /usr/bin/python3 -c 'import pytest' >/dev/null 2>&1 || need+=(python3-pytest)
  /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 || need+=(python3-matplotlib)
  /usr/bin/python3 -c 'import vtk' >/dev/null 2>&1 || need+=(python3-vtk9)
  command -v rsvg-convert >/dev/null 2>&1 || need+=(librsvg2-bin)
  # GNU parallel (moreutils ships another program of the same name)
  parallel --version 2>/dev/null | grep -q 'GNU parallel' || need+=(parallel)
  command -v slurmctld >/dev/null 2>&1 || need+=(slurm-wlm)
  command -v munged >/dev/null 2>&1 || need+=(munge)
fi
if [ "$mode" = ci ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
fi

updated=0
install() {
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing packages: $* (install them with: apt-get install $*)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$updated" = 0 ]; then
    apt-get update
    updated=1
  fi
  apt-get install -y "$@"
}
[ ${#need[@]} -eq 0 ] || install "${need[@]}"

# libFuzzer's runtime (Debian ships it in libclang-rt-<version>-dev): probed
# by linking a do-nothing harness.
if [ "$mode" = ci ]; then
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' > "$probe/p.cpp"
  if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
    version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
    install "libclang-rt-${version}-dev"
  fi
  rm -rf "$probe"
fi
exit 0
