"""Set-ups that a save by replacement or a careless start gets wrong, while a
plain write would not: directories that refuse new files, sticky
directories, names near the length limit, links (planted ones among them),
files of other owners, with several names or with access lists, a
file-size limit, a directory swapped in the middle of a save, a user
namespace that maps too few ids, a full file system; a standard output
whose reader has gone, standard streams that start closed, and a trace
under tight limits. Whatever the set-up, the choice lands where the
player's file is, and nowhere else."""

import concurrent.futures
import ctypes
import errno
import itertools
import os
import platform
import re
import shutil
import stat
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Iterator, NamedTuple, Optional

import pytest

from expected import display_record, document
from long_paths import PATH_MAX, long_directory
from testkit.regedit import parse_regedit, regedit_text
from testkit.runners import HostRunner, PRODUCT_KEY, Runner, key_values, skip_if_sanitized
from useropt import API_DIRECT3D9, DEFAULTS, OTHER, encode_v0, encode_v1

NOBODY = 65534
SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"
UNSHARE = shutil.which("unshare") or "/usr/bin/unshare"
# An id that no user namespace of the tests maps.
UNMAPPED = 1000
OLD = encode_v1(OTHER)
NEW = encode_v1(OTHER.but(show_fps_meter=True))
NEW_FROM_DEFAULTS = encode_v1(DEFAULTS.but(show_fps_meter=True))
# What a run with -DX9 and no saved file stores, as key_values gives it.
DX9_RECORD = {name.lower(): value
              for name, value in display_record(DEFAULTS.but(driver=API_DIRECT3D9)).items()}


@pytest.fixture
def host(request, prefgen: Runner) -> Iterator[HostRunner]:
    if prefgen.kind != "host":
        pytest.skip("Unix owners, modes and links")
    if os.geteuid() != 0:
        pytest.skip("needs root, to set owners and to run as another user")
    # Everything the other user meets must be reachable by them, which the
    # test's own temporary directory is not.
    base = Path(tempfile.mkdtemp(prefix="prefgen-", dir="/tmp"))
    base.chmod(0o755)
    runner = HostRunner(prefgen.program, base)
    for path in (runner.cwd, runner.registry_file.parent):
        path.chmod(0o777)
    runner.seed_registry(regedit_text({PRODUCT_KEY: {}}))
    yield runner
    shutil.rmtree(base)


def as_user(runner: Runner, uid: int) -> Runner:
    """The runner's program run by uid, or by root when uid is 0."""
    if uid == 0:
        return runner
    if not Path(SETPRIV).exists():
        pytest.fail("setpriv is missing; scripts/setup/packages.sh installs util-linux")
    wrapper = runner.case_dir / "as-user"
    wrapper.write_text('#!/bin/sh\nexec %s --reuid=%d --regid=%d --clear-groups %s "$@"\n'
                       % (SETPRIV, uid, uid, runner.program))
    wrapper.chmod(0o755)
    return runner.for_program(wrapper)


def owned(path, uid, mode):
    os.chown(path, uid, uid)
    path.chmod(mode)


def _refusing_directory(cfg):
    owned(cfg, 0, 0o755)
    (cfg / "useropt").write_bytes(OLD)
    owned(cfg / "useropt", NOBODY, 0o644)


def _sticky_directory(cfg):
    owned(cfg, 0, 0o1777)
    (cfg / "useropt").write_bytes(OLD)
    owned(cfg / "useropt", 0, 0o666)


def _another_owner(cfg):
    (cfg / "useropt").write_bytes(OLD)
    owned(cfg / "useropt", NOBODY, 0o640)


def _link(cfg):
    real = cfg.parent / "real"
    real.mkdir()
    (real / "useropt").write_bytes(OLD)
    (cfg / "useropt").symlink_to("../real/useropt")


def _dangling_link(cfg):
    (cfg.parent / "real").mkdir()
    (cfg / "useropt").symlink_to("../real/useropt")


def _nothing(cfg):
    pass


# The set-up, who saves, where the bytes land (relative to the directory
# above cfg), what they are, and the owner and mode they keep.
SAVES = [
    pytest.param(_refusing_directory, NOBODY, "cfg/useropt", NEW, (NOBODY, 0o644),
                 id="directory-refuses-new-files"),
    pytest.param(_sticky_directory, NOBODY, "cfg/useropt", NEW, (0, 0o666),
                 id="sticky-directory-other-owner"),
    pytest.param(_another_owner, 0, "cfg/useropt", NEW, (NOBODY, 0o640),
                 id="root-saves-another-users-file"),
    pytest.param(_link, 0, "real/useropt", NEW, (0, None), id="link"),
    pytest.param(_dangling_link, 0, "real/useropt", NEW_FROM_DEFAULTS, (0, None),
                 id="link-to-a-file-not-made-yet"),
]


@pytest.mark.parametrize("setup, uid, lands, saved, keeps", SAVES)
def test_save_lands_in_the_players_file(host, setup, uid, lands, saved, keeps):
    cfg = host.case_dir / "cfg"
    cfg.mkdir()
    setup(cfg)
    before = sorted(p.name for p in cfg.iterdir())

    result = as_user(host, uid).run("-show_fps", env={"CONFIG_PATH": str(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    target = host.case_dir / lands
    assert target.read_bytes() == saved
    owner, mode = keeps
    assert target.stat().st_uid == owner
    if mode is not None:
        assert stat.S_IMODE(target.stat().st_mode) == mode
    # No temporary file stays, and a link stays a link.
    assert sorted(p.name for p in cfg.iterdir()) == before
    if (cfg / "useropt").is_symlink():
        assert os.readlink(cfg / "useropt") == "../real/useropt"
    assert not (host.cwd / "useropt").exists()


@pytest.mark.parametrize("exists", [True, False], ids=["file-exists", "new-file"])
def test_save_with_a_path_at_the_limit(host, exists):
    # The file's own path just fits; the temporary name beside it would not
    # as a whole path, but it is made from the directory, by its own name,
    # and so the file is still replaced (a new file takes the name).
    cfg = long_directory(host.case_dir, PATH_MAX - 3)
    if exists:
        (cfg / "useropt").write_bytes(OLD)
    inode = (cfg / "useropt").stat().st_ino if exists else None

    result = host.run("-show_fps", env={"CONFIG_PATH": str(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (cfg / "useropt").read_bytes() == (NEW if exists else NEW_FROM_DEFAULTS)
    assert (cfg / "useropt").stat().st_ino != inode
    assert [p.name for p in cfg.iterdir()] == ["useropt"]
    # The save did not drop to the current directory.
    assert not (host.cwd / "useropt").exists()


def test_registry_file_that_may_not_be_written_refuses_the_key(host):
    host.registry_file.chmod(0o644)
    before = host.registry_state()

    result = as_user(host, NOBODY).run("-stdout")

    assert (result.status, result.stdout) == (7, document(DEFAULTS))
    assert host.registry_state() == before


def test_registry_file_in_a_refusing_directory_or_behind_a_link(host):
    # The file may be written; the directory refuses new files, and the
    # program reaches the file through a link.
    host.registry_file.chmod(0o666)
    host.registry_file.parent.chmod(0o755)
    link = host.cwd / "registry-link.reg"
    link.symlink_to(host.registry_file)

    result = as_user(host, NOBODY).run("-stdout", "-DX9",
                                       env={"PREFGEN_REGISTRY": str(link)})

    assert (result.status, result.stderr) == (0, b"")
    assert link.is_symlink()
    assert key_values(host.read_registry()) == DX9_RECORD


# Set-ups where a save must write exactly what a plain write would, or
# nothing. Links in a shared directory: t is sticky and anyone may write it,
# as /tmp is; real holds root's own files. A link there is followed only when
# it belongs to the user who runs the program or to t's owner, whatever
# fs.protected_symlinks says (it is off on the test machines). Then files
# with two names, with access lists and attributes, and a file-size limit.
def _shared(base, owner=0):
    """t, owned by owner, and real beside it."""
    (base / "t").mkdir()
    owned(base / "t", owner, 0o1777)
    (base / "real").mkdir()


def _link(link, target, owner):
    link.symlink_to(target)
    os.lchown(link, owner, owner)


def _planted_link(base):
    _shared(base)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "useropt", "../real/useropt", NOBODY)


def _planted_link_to_no_file(base):
    _shared(base)
    _link(base / "t" / "useropt", "../real/useropt", NOBODY)


def _own_link(base):
    _shared(base, owner=NOBODY)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "useropt", "../real/useropt", 0)


def _directory_owners_link(base):
    _shared(base, owner=NOBODY)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "useropt", "../real/useropt", NOBODY)


def _planted_in_another_users_directory(base, name="useropt"):
    """t belongs to one user and the link in it to another, neither of them
    the one who runs the program: in a user namespace that maps neither,
    both read as the same overflow id."""
    _shared(base, owner=UNMAPPED)
    (base / "real" / name).write_bytes(b"root's own file\n")
    _link(base / "t" / name, "../real/" + name, NOBODY)


def _planted_trace_link_in_another_users_directory(base):
    """The program runs in t, where the trace's name is a planted link."""
    _planted_in_another_users_directory(base, "readlog.txt")
    _plain_file(base)


def _planted_second_hop(base):
    _planted_link(base)
    (base / "cfg").mkdir()
    (base / "cfg" / "useropt").symlink_to("../t/useropt")


def _planted_directory_link(base):
    _shared(base)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "cfg", "../real", NOBODY)


def _planted_trace_link(base):
    """The program runs in t, where the trace's name is a planted link."""
    _shared(base)
    (base / "real" / "readlog.txt").write_bytes(b"root's own file\n")
    _link(base / "t" / "readlog.txt", "../real/readlog.txt", NOBODY)
    _plain_file(base)


def _two_names(base):
    for name in ("cfg", "other"):
        (base / name).mkdir()
    (base / "cfg" / "useropt").write_bytes(OLD)
    os.link(base / "cfg" / "useropt", base / "other" / "useropt")


def setfacl(*args):
    program = shutil.which("setfacl")
    if not program:
        pytest.fail("setfacl is missing; scripts/setup/packages.sh installs acl")
    subprocess.run([program, *map(str, args)], check=True)


def _access_list(base):
    """root's file in root's directory, which the access list lets nobody
    write; the owning group may only read it."""
    (base / "cfg").mkdir()
    useropt = base / "cfg" / "useropt"
    useropt.write_bytes(OLD)
    owned(useropt, 0, 0o640)
    setfacl("-m", "u:%d:rw-" % NOBODY, useropt)
    os.setxattr(useropt, "user.origin", b"installer")


def _default_access_list(base):
    """A directory whose new files get an access list; the file has none."""
    (base / "cfg").mkdir()
    (base / "cfg" / "useropt").write_bytes(OLD)
    setfacl("-d", "-m", "u:%d:rwx" % NOBODY, base / "cfg")


def _attributes_that_cannot_be_read(base):
    """nobody's file, which nobody may write but not read: nor its user
    attributes, which a replacement could then not carry."""
    (base / "cfg").mkdir()
    owned(base / "cfg", NOBODY, 0o755)
    useropt = base / "cfg" / "useropt"
    useropt.write_bytes(OLD)
    os.setxattr(useropt, "user.origin", b"installer")
    owned(useropt, NOBODY, 0o200)


def _plain_file(base):
    (base / "cfg").mkdir()
    (base / "cfg" / "useropt").write_bytes(OLD)


def _players_file(contents):
    """nobody's file in root's directory: no replacement, a write in place."""
    def setup(base):
        (base / "cfg").mkdir()
        owned(base / "cfg", 0, 0o755)
        useropt = base / "cfg" / "useropt"
        useropt.write_bytes(contents)
        owned(useropt, NOBODY, 0o644)
    return setup


SEEDED_REGISTRY = regedit_text({PRODUCT_KEY: {}}).encode()


def _planted_registry_link(base):
    _shared(base)
    (base / "real" / "registry.reg").write_bytes(SEEDED_REGISTRY)
    _link(base / "t" / "registry.reg", "../real/registry.reg", NOBODY)


def _registry_with_two_names(base):
    for name in ("cfg", "other"):
        (base / name).mkdir()
    (base / "cfg" / "registry.reg").write_bytes(SEEDED_REGISTRY)
    os.link(base / "cfg" / "registry.reg", base / "other" / "registry.reg")


def _plain_registry(base):
    (base / "cfg").mkdir()
    (base / "cfg" / "registry.reg").write_bytes(SEEDED_REGISTRY)


class Shared(NamedTuple):
    """A set-up below the case directory and what a run in it must do."""

    setup: object
    # The directory on CONFIG_PATH, or, for a registry case (a run with
    # -stdout -DX9), the registry file PREFGEN_REGISTRY names.
    given: str
    # What the files that change hold afterwards: the saved bytes, or, for a
    # registry file, DX9_RECORD. Everything else stays as it was: bytes,
    # link text, owner, mode (with an access list, its group bits are the
    # list's mask) and extended attributes (the access list among them).
    changed: dict
    # Who runs the program, one run each, in this order.
    uids: tuple = (0,)
    status: int = 0
    # Standard error, with {given} for the directory's useropt.
    stderr: str = ""
    file_size_limit: Optional[int] = None
    # The current directory.
    cwd: str = "cwd"
    # unshare's arguments for the namespaces to run in, or none.
    namespace: str = ""


# User namespaces as sandboxes make them for games: root alone mapped (to
# the user who runs the program), or no id at all. Whatever the namespace
# does not map reads as its overflow id, and matches nobody.
MAPPED_ROOT = "--user --map-root-user"
UNMAPPED_ALL = "--user"
# Without /proc nothing says which ids are unmapped.
WITHOUT_PROC = "--mount sh -c 'mount -t tmpfs none /proc && exec \"$@\"' sh"

REFUSED = "f2 = {given}\ncould not open '' or '{given}' for writing\n"
FAILED = "could not open '{given}' or '{given}' for writing\n"

SHARED = [
    pytest.param(Shared(_planted_link, "t", {}, stderr=REFUSED), id="planted-link"),
    # The save falls back to the current directory, as a refused open of
    # the first choice would.
    pytest.param(Shared(_planted_link_to_no_file, "t", {"cwd/useropt": NEW_FROM_DEFAULTS}),
                 id="planted-link-to-no-file"),
    pytest.param(Shared(_own_link, "t", {"real/useropt": NEW}), id="link-of-the-user"),
    pytest.param(Shared(_directory_owners_link, "t", {"real/useropt": NEW}),
                 id="link-of-the-directory-owner"),
    pytest.param(Shared(_planted_second_hop, "cfg", {}, stderr=REFUSED),
                 id="planted-link-at-the-second-hop"),
    pytest.param(Shared(_planted_directory_link, "t/cfg", {}, stderr=REFUSED),
                 id="planted-directory-link"),
    # The save goes ahead; the trace is not written.
    pytest.param(Shared(_planted_trace_link, "cfg", {"cfg/useropt": NEW}, cwd="t"),
                 id="planted-trace-link"),
    # The same rule in a user namespace.
    pytest.param(Shared(_planted_in_another_users_directory, "t", {}, stderr=REFUSED,
                        namespace=MAPPED_ROOT), id="planted-link-in-a-namespace-mapping-root"),
    pytest.param(Shared(_planted_in_another_users_directory, "t", {}, stderr=REFUSED,
                        namespace=UNMAPPED_ALL), id="planted-link-in-a-namespace-mapping-none"),
    pytest.param(Shared(_planted_trace_link_in_another_users_directory, "cfg",
                        {"cfg/useropt": NEW}, cwd="t", namespace=MAPPED_ROOT),
                 id="planted-trace-link-in-a-namespace-mapping-root"),
    pytest.param(Shared(_planted_trace_link_in_another_users_directory, "cfg",
                        {"cfg/useropt": NEW}, cwd="t", namespace=UNMAPPED_ALL),
                 id="planted-trace-link-in-a-namespace-mapping-none"),
    # t's owner is unmapped; the player's own id is mapped only to root.
    pytest.param(Shared(_own_link, "t", {"real/useropt": NEW}, namespace=MAPPED_ROOT),
                 id="link-of-the-user-in-a-namespace-mapping-root"),
    pytest.param(Shared(_own_link, "t", {}, stderr=REFUSED, namespace=UNMAPPED_ALL),
                 id="link-of-the-user-in-a-namespace-mapping-none"),
    pytest.param(Shared(_own_link, "t", {}, stderr=REFUSED, namespace=WITHOUT_PROC),
                 id="link-of-the-user-without-proc"),
    pytest.param(Shared(_two_names, "cfg", {"cfg/useropt": NEW, "other/useropt": NEW}),
                 id="two-names"),
    # root saves first; then the user the list names still can.
    pytest.param(Shared(_access_list, "cfg", {"cfg/useropt": NEW}, uids=(0, NOBODY)),
                 id="access-list"),
    pytest.param(Shared(_default_access_list, "cfg", {"cfg/useropt": NEW}),
                 id="directory-with-a-default-access-list"),
    # Written in place, with the defaults: the file could not be read.
    pytest.param(Shared(_attributes_that_cannot_be_read, "cfg",
                        {"cfg/useropt": NEW_FROM_DEFAULTS}, uids=(NOBODY,),
                        stderr="f2 = {given}\n"),
                 id="attributes-that-cannot-be-read"),
    pytest.param(Shared(_plain_file, "cfg", {}, stderr=FAILED, file_size_limit=16),
                 id="file-size-limit"),
    # A write in place that the limit would cut part way (the new record is
    # 33 bytes, and differs from the old one at byte 30, the meter) is
    # refused before any byte changes, over an old record of the same size,
    # and over a shorter one (version 0, 18 bytes).
    pytest.param(Shared(_players_file(OLD), "cfg", {}, uids=(NOBODY,), stderr=FAILED,
                        file_size_limit=31),
                 id="in-place-file-size-limit"),
    pytest.param(Shared(_players_file(encode_v0(1, 3, 2, 1)), "cfg", {}, uids=(NOBODY,),
                        stderr=FAILED, file_size_limit=31),
                 id="in-place-file-size-limit-shorter-file"),
    pytest.param(Shared(_planted_registry_link, "t/registry.reg", {}, status=7),
                 id="registry-planted-link"),
    pytest.param(Shared(_registry_with_two_names, "cfg/registry.reg",
                        {"cfg/registry.reg": DX9_RECORD, "other/registry.reg": DX9_RECORD}),
                 id="registry-two-names"),
    pytest.param(Shared(_plain_registry, "cfg/registry.reg", {},
                        file_size_limit=len(SEEDED_REGISTRY)),
                 id="registry-file-size-limit"),
]


def tree_state(root):
    """Everything below root but the trace, as it stands on disk."""
    state = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(directory, name)
            if path == root / "cwd" / "readlog.txt":
                continue
            info = path.lstat()
            if stat.S_ISLNK(info.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                content = path.read_bytes()
            else:
                content = None
            attributes = {key: os.getxattr(path, key, follow_symlinks=False)
                          for key in os.listxattr(path, follow_symlinks=False)}
            state[str(path.relative_to(root))] = (
                content, info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), info.st_nlink,
                attributes)
    return state


@pytest.mark.parametrize("case", SHARED)
def test_save_in_a_shared_setup_writes_only_what_it_may(host, case):
    base = host.case_dir
    case.setup(base)
    given = base / case.given
    registry = case.given.endswith(".reg")
    if registry:
        args, env = ("-stdout", "-DX9"), {"PREFGEN_REGISTRY": str(given)}
        stdout = document(DEFAULTS.but(driver=API_DIRECT3D9))
    else:
        args, env, stdout = ("-show_fps",), {"CONFIG_PATH": str(given)}, b""
    if case.namespace == WITHOUT_PROC:
        skip_if_sanitized(host, "needs /proc")
    runners = [as_user(host, uid) for uid in case.uids]
    if case.namespace:
        runners = [wrapped(runner, "in-namespace-%d" % i,
                           'exec %s %s "$@"' % (UNSHARE, case.namespace))
                   for i, runner in enumerate(runners)]
    before = tree_state(base)

    for runner in runners:
        result = runner.run(*args, env=env, cwd=base / case.cwd,
                            file_size_limit=case.file_size_limit)
        assert (result.status, result.stdout, result.stderr.decode()) == (
            case.status, stdout, case.stderr.format(given=given / "useropt"))

    after = tree_state(base)
    for name, held in case.changed.items():
        content, *metadata = after.pop(name)
        if registry:
            assert key_values(parse_regedit(content.decode("latin-1"))) == held, name
        else:
            assert content == held, name
        if name in before:
            assert metadata == list(before.pop(name)[1:]), name
    assert after == before


def test_document_reader_gone_the_record_still_follows(prefgen):
    result = prefgen.run("-stdout", "-DX9", reader_gone=True)

    assert result.status == 0
    assert key_values(prefgen.read_registry()) == DX9_RECORD


@pytest.mark.parametrize("closed", [0, 1, 2], ids=["stdin", "stdout", "stderr"])
def test_closed_standard_stream_is_not_taken_by_a_file(prefgen, closed):
    """A found file that cannot be opened makes the run say "f2 = " on
    standard error, and the document goes to standard output; neither may
    land in the trace file."""
    cfg = prefgen.case_dir / "cfg"
    cfg.mkdir()
    prefgen.make_unopenable(cfg / "useropt")
    name = prefgen.native_path(cfg) + "/useropt"

    result = prefgen.run("-stdout", "-DX9", env={"CONFIG_PATH": prefgen.native_path(cfg)},
                         closed=(closed,))

    assert result.status == 0
    assert (prefgen.cwd / "readlog.txt").read_bytes() == (
        "Trying to read standard file: %s\nTrying to read auxiliary file: %s\n"
        "no file could be read\n" % (name, name)).encode()
    if closed != 1:
        assert result.stdout == prefgen.console(document(DEFAULTS.but(driver=API_DIRECT3D9)))
    if closed != 2:
        assert result.stderr == prefgen.console(("f2 = %s\n" % name).encode())
    assert key_values(prefgen.read_registry()) == DX9_RECORD


# A replacement meets limits that a plain write does not: it needs a new
# file (an inode, a block, a name) and must give it the old one's owner,
# group and access list, and between its steps another user may swap a
# directory on the way. None of that may lose the save or misplace it.
STRACE = shutil.which("strace") or "/usr/bin/strace"
PRLIMIT = shutil.which("prlimit") or "/usr/bin/prlimit"
# openat's number, for reading /proc/PID/syscall.
OPENAT = {"x86_64": 257, "aarch64": 56}.get(platform.machine())


def wrapped(runner: Runner, name: str, command: str) -> Runner:
    """The runner's program run through a shell line, with the program as
    "$0" and its arguments as "$@"."""
    wrapper = runner.case_dir / name
    wrapper.write_text('#!/bin/sh\nset -- %s "$@"\n%s\n' % (runner.program, command))
    wrapper.chmod(0o755)
    return runner.for_program(wrapper)


def exchange(first: Path, second: Path):
    """Swaps two names in one step, as renameat2 with RENAME_EXCHANGE does."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, os.fsencode(first), at_fdcwd, os.fsencode(second),
                      rename_exchange) != 0:
        raise OSError(ctypes.get_errno(), "renameat2", str(first))


def new_file_opens(lines):
    """The positions (from 1) among openat calls of those that make a new
    file (O_EXCL, or an unnamed one: O_TMPFILE), in strace's lines of a run
    traced for openat only."""
    calls = [line for line in lines if re.match(r"^\d+ +openat\(", line)]
    return [i + 1 for i, line in enumerate(calls) if "O_EXCL" in line or "O_TMPFILE" in line]


def wait_until_held(program: Path, timeout=60):
    """Waits until a process of program stands at an openat that makes a
    new file (held there by strace)."""
    program = os.path.realpath(program)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for entry in os.scandir("/proc"):
            try:
                if not entry.name.isdigit() or os.readlink(entry.path + "/exe") != program:
                    continue
                fields = Path(entry.path, "syscall").read_text().split()
            except OSError:
                continue
            if fields[0] == str(OPENAT) and (int(fields[3], 16) & os.O_EXCL or
                                             int(fields[3], 16) & os.O_TMPFILE == os.O_TMPFILE):
                return
        time.sleep(0.005)
    pytest.fail("the program never reached the making of a new file")


def test_directory_swapped_during_roots_save_stays_the_users(host):
    """root saves through a directory an ordinary user may write. Held at
    the making of the temporary file, that user swaps their own cfg for a
    link to a directory of root's. The save stays in the directory it
    walked to; root's directory gains nothing."""
    if OPENAT is None or not Path(STRACE).exists():
        pytest.skip("needs strace and a known openat number")
    skip_if_sanitized(host, "stop the process with ptrace at exit, which strace holds")
    user = host.case_dir / "user"
    roots = host.case_dir / "roots"
    for directory in (user, user / "cfg", roots):
        directory.mkdir()
    owned(user, NOBODY, 0o755)
    owned(user / "cfg", NOBODY, 0o755)
    (roots / "commands").write_bytes(b"root's own\n")
    (user / "swap").symlink_to(roots)
    os.lchown(user / "swap", NOBODY, NOBODY)
    env = {"CONFIG_PATH": str(user / "cfg")}

    def fresh():
        (user / "cfg" / "useropt").write_bytes(OLD)
        owned(user / "cfg" / "useropt", NOBODY, 0o666)

    # Which openat makes the temporary file: counted in a run like it.
    fresh()
    trace = host.case_dir / "openat.txt"
    host.run("-show_fps", env=env, wrapper=[STRACE, "-f", "-qq", "-e", "trace=openat", "-o",
                                            str(trace)])
    made = new_file_opens(trace.read_text().splitlines())
    assert len(made) == 1, made
    fresh()
    before = tree_state(roots)

    hold = "inject=openat:delay_enter=2000000:when=%d" % made[0]
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        running = pool.submit(host.run, "-show_fps", env=env, wrapper=[
            STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e", hold])
        wait_until_held(host.program)
        exchange(user / "cfg", user / "swap")
        result = running.result()

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (user / "cfg").is_symlink()
    assert tree_state(roots) == before
    # The user's directory, now named swap, holds the save and nothing else.
    assert sorted(p.name for p in (user / "swap").iterdir()) == ["useropt"]
    assert (user / "swap" / "useropt").read_bytes() == NEW
    assert (user / "swap" / "useropt").stat().st_uid == NOBODY


def _group_not_mapped(useropt):
    os.chown(useropt, 0, UNMAPPED)


def _access_list_of_another_user(useropt):
    setfacl("-m", "u:%d:rw-" % UNMAPPED, useropt)


@pytest.mark.parametrize("setup", [_group_not_mapped, _access_list_of_another_user],
                         ids=["group-not-mapped", "access-list-of-another-user"])
def test_save_in_a_user_namespace_that_maps_too_few_ids(host, setup):
    """Only root's own id is mapped: a new file could not be given the old
    one's group, or its access list; the save is written in place."""
    cfg = host.case_dir / "cfg"
    cfg.mkdir()
    (cfg / "useropt").write_bytes(OLD)
    setup(cfg / "useropt")
    before = tree_state(cfg)
    sandboxed = wrapped(host, "in-namespace", 'exec %s --user --map-root-user "$@"' % UNSHARE)

    result = sandboxed.run("-show_fps", env={"CONFIG_PATH": str(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    content, *metadata = tree_state(cfg).pop("useropt")
    assert content == NEW
    assert metadata == list(before["useropt"][1:])


def _no_free_inode(directory):
    for number in itertools.count():
        try:
            (directory / ("filler%d" % number)).touch()
        except OSError as error:
            assert error.errno == errno.ENOSPC
            return


def _no_free_block(directory):
    filler = os.open(directory / "filler", os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while True:
            os.write(filler, b"\0" * 4096)
    except OSError as error:
        assert error.errno == errno.ENOSPC
    finally:
        os.close(filler)


@pytest.mark.parametrize("options, fill", [("nr_inodes=8", _no_free_inode),
                                           ("size=64k,nr_inodes=64", _no_free_block)],
                         ids=["no-free-inode", "no-free-block"])
def test_save_on_a_full_file_system_is_written_in_place(host, options, fill):
    """The 33 bytes fit in the old file's own block: a replacement that
    finds no room for its new file is written in place."""
    cfg = host.case_dir / "cfg"
    cfg.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", options + ",mode=0755", "prefgen-test",
                    str(cfg)], check=True)
    try:
        (cfg / "useropt").write_bytes(OLD)
        fill(cfg)
        before = sorted(p.name for p in cfg.iterdir())

        result = host.run("-show_fps", env={"CONFIG_PATH": str(cfg)})

        assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
        assert (cfg / "useropt").read_bytes() == NEW
        assert sorted(p.name for p in cfg.iterdir()) == before
    finally:
        subprocess.run(["umount", str(cfg)], check=True)


# The trace's stream is the descriptor its open made: no second open, by
# name or through /proc. With one descriptor free, the trace takes it and
# the saved file then cannot be opened, which the trace shows whole.
TRACE_LIMITS = [
    pytest.param('exec %s --nofile=4 "$@"' % PRLIMIT, False, id="one-descriptor-free"),
    pytest.param('exec %s --mount sh -c \'mount -t tmpfs none /proc && exec "$@"\' sh "$@"'
                 % UNSHARE, True, id="without-proc"),
]


@pytest.mark.parametrize("command, read", TRACE_LIMITS)
def test_trace_is_whole_under_tight_limits(host, command, read):
    skip_if_sanitized(host, "need descriptors and /proc of their own")
    (host.cwd / "useropt").write_bytes(OLD)
    env = {"CONFIG_PATH": "."}
    assert host.run(env=env).status == 0
    opened = (host.cwd / "readlog.txt").read_bytes()
    assert opened.startswith(b"Trying to read standard file: ./useropt\n"
                             b"opened standard file for reading: ./useropt\nmajor: 1\n")
    (host.cwd / "readlog.txt").unlink()

    result = wrapped(host, "limited", command).run(env=env)

    assert (result.status, result.stdout) == (0, b"")
    assert (host.cwd / "readlog.txt").read_bytes() == (opened if read else (
        b"Trying to read standard file: ./useropt\nTrying to read auxiliary file: ./useropt\n"
        b"no file could be read\n"))
