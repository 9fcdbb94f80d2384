# shellcheck shell=sh disable=SC2034 # the lists below are for the scripts that source this
# Usage: . scripts/setup/packages.sh; ensure_packages LIST...  (LIST: names split at blanks)
# Installs the Debian packages a script needs when they are missing, as root;
# otherwise names them and stops; see README.md, "The two commands".
ensure_packages() {
  missing=""
  # shellcheck disable=SC2048 # each argument is a list of names
  for package in $*; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install$missing" >&2
    exit 1
  fi
  echo "Installing$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may have no package lists yet. $missing is a list of
  # names, split into words on purpose (here and below).
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing >&2 ||
    { apt-get update >&2 && apt-get install -y --no-install-recommends $missing >&2; }
}

# What building and testing the Linux programs needs (strace injects the
# faults of the black-box fault table; acl's setfacl gives a saved file an
# access list).
BUILD_PACKAGES="cmake g++ ninja-build libgtest-dev libssl-dev openssl python3 python3-pytest strace
  acl"

# What the fuzzers need: clang and its libFuzzer runtime.
FUZZ_PACKAGES="clang-14 libclang-rt-14-dev"

# What the Windows builds need: the mingw-w64 cross compilers (POSIX thread
# model) and binutils, GoogleTest's sources, what building libcrypto from
# Debian's source package takes, Wine64 with a virtual X display and Mesa
# for running the 64-bit build, osslsigncode for the signing test, and the
# locale sources that localedef compiles for the code-page tests (into a
# directory of the test's own: the machine's locales stay as they are).
WINDOWS_PACKAGES="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 googletest dpkg-dev make perl wine64 xvfb xauth libgl1-mesa-dri
  libglx-mesa0 osslsigncode locales"

# What signing a release needs: osslsigncode for Authenticode, and the
# OpenSSL command line for the certificates of the PKCS #12 file (and for
# the throwaway certificate of the signing test).
SIGN_PACKAGES="osslsigncode openssl"

# What scripts/test checks the sources with: shellcheck for the shell
# scripts, pyflakes for the Python, clang-format for the C++ layout.
CHECK_PACKAGES="shellcheck python3-pyflakes clang-format-14"

# What making a release needs: git for the clean clone, the 32-bit mingw-w64
# compiler and binutils, what building libcrypto from Debian's source package
# takes, and Python for the checks and the zip.
RELEASE_PACKAGES="cmake ninja-build git python3 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  dpkg-dev make perl"
