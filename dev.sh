#!/usr/bin/env bash
# Set up, build, run and test Tolvara Dictionary on Debian 12.
#   ./dev.sh run    install what is missing, build the program alone, start it
#   ./dev.sh test   install what is missing, build, run every test (CTest)
#   ./dev.sh build  install what is missing and build
#   ./dev.sh bench  build and run the benchmarks
#   ./dev.sh package  install what is missing and build every package into build/packages
#   ./dev.sh run-windows  build the Windows program and run it under Wine with the stand-in
#                   WebView2 runtime (a test fixture: Chromium behind a stand-in DLL)
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
build_dir=${TOLVARA_BUILD_DIR:-$here/build}
# Debian's brotli source for the Windows build, fetched here once. Outside the build folder so that
# `rm -rf build` does not download it again; git ignores it like every build* folder.
brotli_source=$here/build-deps/brotli-source

# Debian packages the build, the program and the tests need.
packages=(
  build-essential cmake ninja-build pkg-config git
  libbrotli-dev libwebkit2gtk-4.1-dev libgtk-3-dev libegl-dev libx11-dev libxext-dev libxtst-dev
  nlohmann-json3-dev libmicrohttpd-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  nodejs
  chromium xvfb xauth x11-utils imagemagick xdotool wmctrl openbox python3
  desktop-file-utils appstream
  fonts-sil-padauk fonts-noto-color-emoji wamerican libharfbuzz-bin
  xdg-utils dbus-x11 dbus-daemon at-spi2-core python3-pyatspi libglib2.0-bin
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine icoutils dpkg-dev
  nsis lintian liblnk-utils man-db
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # Debian's nodejs ships npm separately; a newer nodejs may carry its own.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # npm ci only when the lock file changed since the last install.
  local lock=web/package-lock.json stamp=web/node_modules/.tolvara-lock
  if [ -f "$lock" ] && ! cmp -s "$lock" "$stamp" 2>/dev/null; then
    (cd web && npm ci --no-audit --no-fund)
    cp "$lock" "$stamp"
  fi
  # The build never downloads; the Windows build reads this folder (TOLVARA_BROTLI_SOURCE).
  if [ ! -f "$brotli_source/c/include/brotli/decode.h" ]; then
    echo "Fetching Debian's brotli source into $brotli_source"
    cmake/windows/fetch-brotli-source.sh "$brotli_source"
  fi
}

# Extra arguments go to CMake's configure step. CMAKE_BUILD_PARALLEL_LEVEL limits the parallel
# jobs (Ninja's own default is the number of cores plus two).
configure() {
  cmake -S . -B "$build_dir" -G Ninja "$@"
}

configure_and_build() {
  configure "$@"
  cmake --build "$build_dir"
}

cmd=${1:-run}
shift || true
case "$cmd" in
  run)
    # Only the program and what it is made of (page, bundle, host), not the tests or benchmarks.
    install_packages
    configure
    cmake --build "$build_dir" --target tolvara-dictionary
    exec tools/run-program.sh "$build_dir"
    ;;
  run-windows)
    # The cross build brings the program and the stand-in DLL; the driver needs the page's npm packages.
    install_packages
    configure
    cmake --build "$build_dir" --target tolvara_windows
    exec tests/standin/driver/run-windows.sh "$build_dir"
    ;;
  test)
    install_packages
    configure_and_build
    ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
    ;;
  build)
    install_packages
    configure_and_build "$@"
    ;;
  package)
    # The Debian package, the Windows ZIP and installer, without the tests' own targets.
    install_packages
    configure "$@"
    cmake --build "$build_dir" --target tolvara_packages
    ls -l "$build_dir/packages"
    ;;
  bench)
    install_packages
    configure_and_build
    exec bench/run.sh "$build_dir"
    ;;
  *)
    echo "usage: $0 run|run-windows|test|build|package|bench" >&2
    exit 2
    ;;
esac
