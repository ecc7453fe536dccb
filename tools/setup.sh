#!/usr/bin/env bash
# Installs the Debian packages a build needs that are not yet present.
# Usage: tools/setup.sh [test|demo|python|bench|compare|fuzz|docs|package]...   (nothing is installed when all is present)
set -euo pipefail

packages=(g++ make cmake ninja-build libgtest-dev pkgconf)
for what in "$@"; do
  case "$what" in
    # The window's tests run with the suite, on Qt's offscreen platform, in the window's font;
    # the command-line program draws its PNG with Qt 6 Gui (offscreen) and its SVG with Qt 6 Svg and labels it in DejaVu,
    # and reads gzip-compressed input with zlib;
    # the window under a real X server (Xvfb, driven by xdotool), with the xcb headers it uses.
    # The scale t-SNE methods take their FFTs from FFTW and their approximate neighbours from
    # hnswlib (header-only); the library target links FFTW, so every build of it needs both.
    test) packages+=(qt6-base-dev qt6-svg-dev qt6-qpa-plugins libgl-dev libxcb1-dev zlib1g-dev fonts-wine
                     fonts-dejavu-core xvfb xdotool libfftw3-dev libhnswlib-dev)
          # The Python package and its tests against numpy, scipy and scikit-learn.
          packages+=(python3-dev pybind11-dev python3-numpy python3-pytest python3-scipy
                     python3-sklearn) ;;
    python) packages+=(python3-dev pybind11-dev python3-numpy libfftw3-dev libhnswlib-dev) ;;
    demo) packages+=(qt6-base-dev qt6-svg-dev qt6-qpa-plugins libgl-dev libxcb1-dev zlib1g-dev fonts-wine) ;;
    bench) packages+=(libbenchmark-dev libfftw3-dev libhnswlib-dev) ;;
    compare) packages+=(libbenchmark-dev libfftw3-dev libhnswlib-dev libopenblas-dev libeigen3-dev liblapacke-dev python3 python3-sklearn python3-scipy python3-numpy) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    docs) packages+=(doxygen) ;;
    package) packages+=(dpkg-dev file help2man gzip) ;;
    *) echo "setup: unknown component '$what'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
