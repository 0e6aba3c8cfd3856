# Sourced by ./run and ./test: makes sure Debian's packages the build needs are
# there. As root it installs what is missing; otherwise it names the one
# apt-get line to run and stops.
LURPAFI_PACKAGES="cmake g++ make pkg-config libgtest-dev libsdl2-dev libpng-dev \
xvfb xauth clang-14 libclang-rt-14-dev console-setup-linux zlib1g-dev \
libsoxr-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev \
libavutil-dev"
# What the tests add: the reference players, the web toolchain and the browser,
# the video reader, the checkers of the install and the Debian package, and
# the audio server the sound server benchmark plays through.
LURPAFI_TEST_PACKAGES="openmpt123 xmp sox emscripten nodejs chromium python3 ffmpeg \
desktop-file-utils appstream lintian dpkg-dev groff-base \
pulseaudio pulseaudio-utils"
# npm comes with the machine's Node.js package.
# What the web page's build and server need (./run web).
LURPAFI_WEB_PACKAGES="emscripten python3"

lurpafi_missing_packages() {
  local missing="" p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  echo "$missing"
}

# With "test" as its argument it also makes sure of the test packages, with
# "web" of the web page's.
lurpafi_install_deps() {
  local missing
  if [ "$1" = test ]; then
    missing=$(lurpafi_missing_packages $LURPAFI_PACKAGES $LURPAFI_TEST_PACKAGES)
  elif [ "$1" = web ]; then
    missing=$(lurpafi_missing_packages $LURPAFI_PACKAGES $LURPAFI_WEB_PACKAGES)
  else
    missing=$(lurpafi_missing_packages $LURPAFI_PACKAGES)
  fi
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q || return 1
    apt-get install -y -q $missing || return 1
  else
    echo "Missing packages. Run as root:"
    echo "  apt-get install -y$missing"
    return 1
  fi
}

# The web page (host/web) in build/web/, from a configure of its own with
# emscripten's toolchain, after the native build that makes its data.
lurpafi_build_web() {
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
  emcmake cmake -S . -B build/web-build -DCMAKE_BUILD_TYPE=Release \
    -DLURPAFI_NATIVE_BUILD="$PWD/build" >/dev/null || return 1
  cmake --build build/web-build -j"$(nproc)"
}

# The page tests' driver, playwright-core from npm at the locked version; it
# drives the system's Chromium, so it downloads no browser of its own.
lurpafi_install_web_test_deps() {
  (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}
