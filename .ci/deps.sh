# Sourced by ./run and ./test: makes sure Debian's packages the build needs are
# there. As root it installs what is missing; otherwise it names the one
# apt-get line to run and stops.
LURPAFI_PACKAGES="cmake g++ make pkg-config libgtest-dev libsdl2-dev libpng-dev \
xvfb xauth clang-14 libclang-rt-14-dev console-setup-linux zlib1g-dev \
libsoxr-dev"
# What the tests add: the reference players, the web toolchain and the browser.
LURPAFI_TEST_PACKAGES="openmpt123 xmp sox emscripten nodejs chromium python3"
# npm comes with the machine's Node.js package.

lurpafi_missing_packages() {
  local missing="" p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  echo "$missing"
}

# With "test" as its argument it also makes sure of the test packages.
lurpafi_install_deps() {
  local missing
  if [ "$1" = test ]; then
    missing=$(lurpafi_missing_packages $LURPAFI_PACKAGES $LURPAFI_TEST_PACKAGES)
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
