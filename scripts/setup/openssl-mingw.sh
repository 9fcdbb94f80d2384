#!/bin/sh
# Usage: scripts/setup/openssl-mingw.sh i686|x86_64
# Builds a static libcrypto for Windows from Debian's OpenSSL source package
# into a cache outside the clone and prints its directory; see
# docs/windows.md, "libcrypto".
set -eu

case "${1:-}" in
  i686) configure_target=mingw ;;
  x86_64) configure_target=mingw64 ;;
  *)
    echo "usage: $0 i686|x86_64" >&2
    exit 2
    ;;
esac
target=$1
cross_prefix=$target-w64-mingw32-

# Names the Configure options below in the cache directory's name. Change it
# whenever they change, so that a build made by an older recipe is never
# taken for this one.
recipe=checkonly-hardened-os1

if [ -n "${PREFGEN_CACHE_DIR:-}" ]; then
  cache=$PREFGEN_CACHE_DIR
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/prefgen
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/prefgen
fi
mkdir -p "$cache"

source_list=/etc/apt/sources.list.d/prefgen-deb-src.sources

# The release's own source package: the security archive's sources are not
# reachable from every machine that builds this.
suite=bookworm

# The version apt would fetch, read from the local package lists without
# touching the network.
source_version() {
  apt-get source --print-uris -qq "openssl/$suite" 2>/dev/null |
    sed -n "s/.*[/]openssl_\([^']*\)\.dsc'.*/\1/p" | sed 's/%7[eE]/~/g' | head -n 1
}

version=$(source_version)
if [ -z "$version" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    # Without source lists, an earlier build is as good as any.
    for ready in "$cache"/openssl-*-"$recipe-$target"/.complete; do
      [ -e "$ready" ] && { dirname "$ready"; exit 0; }
    done
    echo "No OpenSSL source package known to apt; as root, run $0 once" >&2
    exit 1
  fi
  if [ ! -e "$source_list" ]; then
    # The release's archive, for source packages.
    cat >"$source_list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  apt-get update -qq >&2
  version=$(source_version)
  [ -n "$version" ] || { echo "apt knows no OpenSSL source package" >&2; exit 1; }
fi

prefix=$cache/openssl-$version-$recipe-$target
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# One build per prefix at a time; whoever waited finds it done.
exec 9>"$prefix.lock"
flock 9
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/build-openssl-$target.XXXXXX")
compiled_in_prefix=/prefgen-openssl
# Readable by apt's download user.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
echo "Building libcrypto $version for $target-w64-mingw32 (a few minutes, once)" >&2
# The compiler's chatter goes to a log, shown only when the build fails.
if ! (
  cd "$work"
  apt-get source -qq "openssl/$suite"
  cd openssl-*/
  # no-asm: the cross assembler dialect is not worth the trouble for the
  # few signature checks the program makes. Nothing in the library may make
  # the program import more than ADVAPI32, KERNEL32 and msvcrt at load time:
  # no-sock leaves out the socket code (WS2_32), which the program never
  # uses, and OPENSSL_SYS_WIN_CORE the fatal-error message box and window
  # station look-up (USER32), so that such an error goes to standard error
  # only, as befits a console program. no-autoload-config: the program needs
  # no OpenSSL configuration file, so fetching an algorithm does not read one.
  #
  # The program checks one signature: an MD5 digest, one RSA public-key
  # operation with PKCS #1 padding, and a DER public key read from a memory
  # BIO. Everything else that can be configured away is: the other ciphers,
  # digests, MACs and KDFs, the key types but RSA, the protocols and message
  # formats, threads (the program has one; this also keeps the locks that
  # need Windows Vista out), the asynchronous jobs (fibers), the secure heap
  # (VirtualLock), error strings and file names, the stdio and console
  # code, the clean-up at exit (the process is ending) and the tables of
  # every algorithm's and error's name filled at first use. What stays is what the provider core and the default provider's
  # tables reach; the link map shows it (scripts/sizes).
  #
  # Each function and datum gets a section of its own and no unwind tables
  # (C code that no exception passes through), so that the program's link
  # drops what nothing calls: with unwind tables every function is
  # referenced from .eh_frame, which the PE linker keeps whole. -Os: the
  # library is the larger part of the program, and a quarter smaller so.
  #
  # Hardened as the program is: stack protector (its libssp is linked into
  # the program statically) and fortified string and memory calls.
  #
  # The directories compiled into the library (its configuration,
  # certificate and module directories) are fixed and the build time is the
  # source package's, so that the programs that link it are the same bytes
  # whoever builds them, wherever the cache is.
  ./Configure "$configure_target" --cross-compile-prefix="$cross_prefix" \
    --prefix="$compiled_in_prefix" --libdir=lib \
    no-shared no-tests no-asm no-module no-dso no-engine no-sock no-autoload-config \
    no-aria no-bf no-camellia no-cast no-chacha no-des no-idea no-rc2 no-rc4 no-seed no-sm4 \
    no-ocb no-siv no-poly1305 no-cmac no-siphash no-scrypt \
    no-blake2 no-md4 no-mdc2 no-rmd160 no-sm3 no-whirlpool \
    no-dh no-dsa no-ec no-srp no-gost \
    no-cms no-cmp no-ct no-ocsp no-ts no-rfc3779 no-comp no-legacy \
    no-ssl no-tls no-dtls no-psk no-srtp no-nextprotoneg no-multiblock \
    no-threads no-async no-secure-memory no-rdrand \
    no-err no-filenames no-stdio no-posix-io no-ui-console \
    no-atexit no-autoalginit no-autoerrinit \
    -DOPENSSL_SYS_WIN_CORE \
    -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables \
    -fstack-protector-strong -D_FORTIFY_SOURCE=2
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp)
  export SOURCE_DATE_EPOCH
  make -j "$(nproc)" build_libs
  make install_dev DESTDIR="$work/install"
  rm -rf "$prefix"
  mv "$work/install$compiled_in_prefix" "$prefix"
) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "libcrypto build for $target failed" >&2
  exit 1
fi
touch "$prefix/.complete"
echo "$prefix"
