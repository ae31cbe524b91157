#!/usr/bin/env bash
# Installs from Debian what the build, the tests, the benchmarks, the API
# reference, the aarch64 check, fuzzing and the GStreamer plugin's tests
# (aravissrc is in libaravis-0.8-0, the simulated GigE Vision camera in
# aravis-tools) need; run once on a fresh machine
# (as root, or through sudo). Packages already there are left alone.
set -euo pipefail

packages=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libpng-dev libomp-dev binutils libopencv-dev
          zlib1g-dev python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-dask
          python3-distributed libjpeg62-turbo-dev libtiff-dev libcairo2-dev pkg-config dpkg-dev
          doxygen chromium chromium-driver python3-selenium python3-pil python3-tifffile
          python3-zarr python3-numcodecs python3-matplotlib python3-scipy python3-skimage
          python3-pandas lintian
          g++-aarch64-linux-gnu qemu-user googletest
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good python3-gi gir1.2-gstreamer-1.0
          aravis-tools libaravis-0.8-0 iproute2 util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "all packages present"
  exit 0
fi
echo "installing: ${missing[*]}"
run=()
if [[ $(id -u) -ne 0 ]]; then
  run=(sudo)
fi
"${run[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
