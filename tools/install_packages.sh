#!/usr/bin/env bash
# Installs the Debian packages a build needs when they are missing.
#   install_packages.sh build   cmake, g++, make (the program and the demo)
#   install_packages.sh test    also GoogleTest, VTK's Python reader, the SVG renderer,
#                               GNU parallel, and Slurm with munge (the batch tests
#                               start a one-node cluster of their own)
# Nothing is installed when everything is there. Without root rights it
# only names what is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
if [ "${1:-build}" = test ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  /usr/bin/python3 -c 'import vtk' >/dev/null 2>&1 || need+=(python3-vtk9)
  command -v rsvg-convert >/dev/null 2>&1 || need+=(librsvg2-bin)
  # GNU parallel (moreutils ships another program of the same name)
  parallel --version 2>/dev/null | grep -q 'GNU parallel' || need+=(parallel)
  command -v slurmctld >/dev/null 2>&1 || need+=(slurm-wlm)
  command -v munged >/dev/null 2>&1 || need+=(munge)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "Missing packages: ${need[*]} (install them with: apt-get install ${need[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${need[@]}"
