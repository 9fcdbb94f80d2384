#!/bin/sh
# Usage: scripts/setup/wine32.sh
# Makes this machine run 32-bit Windows programs under user-mode emulation,
# as root, and checks that it does; see docs/testing.md, "The 32-bit program
# here".
set -eu

EMULATOR=/usr/bin/qemu-i386
LOADER=/usr/lib/wine/wine
BINFMT=/proc/sys/fs/binfmt_misc
ENTRY=$BINFMT/qemu-i386
# A 32-bit little-endian ELF executable or shared object for the i386.
MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# The same two as the kernel shows them in the entry.
MAGIC_HEX=7f454c4601010100000000000000000002000300
MASK_HEX=fffffffffffefe00fffffffffffffffffeffffff
BACKPORTS_LIST=/etc/apt/sources.list.d/prefgen-backports.sources
I386_PACKAGES="wine32:i386 libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386"
# The first release that runs Wine without QEMU_RESERVED_VA.
QEMU_MINIMUM=1:8

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@" >&2
}

installed_version() {
  dpkg-query -W -f='${Status} ${Version}\n' "$1" 2>/dev/null |
    sed -n 's/^install ok installed //p'
}

emulator_ready() {
  version=$(installed_version qemu-user-static)
  [ -n "$version" ] && dpkg --compare-versions "$version" ge "$QEMU_MINIMUM" && [ -x "$EMULATOR" ]
}

# The entry exists, is enabled and is exactly the one this script makes.
binfmt_ready() {
  [ -r "$ENTRY" ] || return 1
  [ "$(cat "$ENTRY")" = "enabled
interpreter $EMULATOR
flags: F
offset 0
magic $MAGIC_HEX
mask $MASK_HEX" ]
}

wine32_ready() {
  for package in $I386_PACKAGES; do
    [ -n "$(installed_version "$package")" ] || return 1
  done
  [ -x "$LOADER" ]
}

missing() {
  emulator_ready || echo "qemu-user-static 8 or later from bookworm-backports ($EMULATOR)"
  binfmt_ready || echo "the binfmt_misc entry that runs 32-bit x86 programs with $EMULATOR"
  wine32_ready || echo "the i386 architecture and $I386_PACKAGES ($LOADER)"
  return 0
}

if [ "$(id -u)" -ne 0 ]; then
  gaps=$(missing)
  [ -z "$gaps" ] || {
    echo "$gaps" | sed 's/^/Missing for 32-bit Windows programs: /' >&2
    echo "As root, run $0 once (it adds bookworm-backports and the i386 architecture," \
      "installs qemu-user-static from backports and $I386_PACKAGES, and registers" \
      "$EMULATOR with binfmt_misc)" >&2
    exit 1
  }
else
  if ! emulator_ready; then
    if [ ! -e "$BACKPORTS_LIST" ]; then
      cat >"$BACKPORTS_LIST.new" <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
      mv "$BACKPORTS_LIST.new" "$BACKPORTS_LIST"
    fi
    apt_get update -qq
    apt_get install -y --no-install-recommends -t bookworm-backports qemu-user-static
  fi

  # One set-up of the entry at a time; each step is one write, so the entry
  # is either the old one, absent, or the new one.
  exec 9>/run/prefgen-binfmt.lock
  flock 9
  if ! binfmt_ready; then
    [ -e "$BINFMT/register" ] || mount -t binfmt_misc binfmt_misc "$BINFMT"
    # Another interpreter or other flags: the entry is remade.
    [ ! -e "$ENTRY" ] || echo -1 >"$ENTRY"
    printf '%s' ":qemu-i386:M::$MAGIC:$MASK:$EMULATOR:F" >"$BINFMT/register"
  fi
  exec 9>&-

  if ! wine32_ready; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt_get update -qq
    # shellcheck disable=SC2086 # a list of names
    apt_get install -y --no-install-recommends $I386_PACKAGES
  fi
fi

gaps=$(missing)
[ -z "$gaps" ] || { echo "$gaps" | sed 's/^/Missing for 32-bit Windows programs: /' >&2; exit 1; }
[ "$(cat "$BINFMT/status")" = enabled ] ||
  { echo "binfmt_misc is disabled ($BINFMT/status)" >&2; exit 1; }
# The loader itself is a 32-bit program: this is the whole chain, once.
if ! version=$(timeout 60 "$LOADER" --version 2>&1); then
  echo "$LOADER does not run under $EMULATOR: ${version:-no output}" >&2
  exit 1
fi
