"""Faults while files are written: every system call of a save and of each
registry-file write fails in turn, or the process is killed there (strace
injects both); a file-size limit below the record; and two saves run at
once. Afterwards the file holds either its old or its new bytes, whole; a
failed save says so and leaves no temporary file; and after a kill the next
run works as if nothing happened, and leaves only the file beside it: what
a killed save left is removed, and nothing else.

The calls come from a traced run of the program, never from a list kept here:
the calls of a write are those that a run making it has and the same run
without it has not."""

import concurrent.futures
import dataclasses
import fcntl
import os
import re
import shutil
from pathlib import Path
from typing import Callable, Optional

import pytest

from expected import document
from long_paths import long_directory
from testkit.regedit import regedit_text
from testkit.runners import PRODUCT_KEY, Result, Runner
from useropt import API_DIRECT3D9, DEFAULTS, OTHER, decode_v15, encode_v0, encode_v1

STRACE = shutil.which("strace") or "/usr/bin/strace"

# The error each call gets: what it would meet on a full disk, a failing
# disk, a refused directory or a rename across file systems. Under Wine the
# program's own process makes only some of them: opening, renaming and
# deleting are done by Wine's server.
ERRORS = {
    "fcntl": "EBADF",
    "fgetxattr": "EIO",
    "flistxattr": "EIO",
    "llistxattr": "EIO",
    "lgetxattr": "EIO",
    "fremovexattr": "EIO",
    "lseek": "EIO",
    "pwrite64": "ENOSPC",
    "fsetxattr": "EIO",
    "pread64": "EIO",
    "newfstatat": "EACCES",
    "stat": "EACCES",
    "statx": "EACCES",
    "access": "EACCES",
    "openat": "ENOSPC",
    "fchmod": "EIO",
    "write": "ENOSPC",
    "fsync": "EIO",
    "ftruncate": "EIO",
    "close": "EIO",
    "rename": "EXDEV",
    "renameat": "EXDEV",
    "flock": "ENOLCK",
    "linkat": "ENOSPC",
    "getdents64": "EIO",
    "unlinkat": "EIO",
    "fallocate": "ENOSPC",
    "prlimit64": "EPERM",
}
# Calls that cannot fail; they are only killed at.
CANNOT_FAIL = {"umask", "geteuid"}


@pytest.fixture
def traced(prefgen: Runner) -> Runner:
    """The runner of the case; its program is run under strace by Case."""
    if not Path(STRACE).exists():
        pytest.fail("strace is missing; scripts/setup/packages.sh installs it")
    # LeakSanitizer stops the process with ptrace at exit, which strace
    # already holds, and the sanitizer's own calls would join the trace.
    if b"__asan_init" in prefgen.program.read_bytes():
        pytest.skip("the program is built with sanitizers")
    return prefgen


# Under Wine the trace is narrowed to the calls on the saved file: Wine's
# own start-up makes thousands of calls, which vary from run to run. A
# temporary file's name is drawn at random, so no path names it beforehand,
# and a replacement's calls cannot be told from Wine's own: its program-side
# calls are left to the server's table (test_wine_server_faults.py) and to
# the save whose writes all fail, below.
WINE_RANDOM_NAMES = ("the temporary file's name is drawn at random: strace cannot narrow the "
                     "trace to it among Wine's own calls")


def traced_paths(runner: Runner, target: Path) -> list[str]:
    """The paths a run that writes target is traced on: all of them on the
    host, only target under Wine."""
    if runner.kind == "host":
        return []
    return [str(target)]


class Case:
    """One run of the program in a fresh directory tree, under strace."""

    def __init__(self, runner: Runner, root: Path, setup: Callable[[Runner], None]):
        self.root = Path(root)
        self.root.mkdir(parents=True)
        self.host = runner.for_case(self.root)
        setup(self.host)

    def run(self, args, inject=None, env=None, paths=()):
        """Runs the program traced, with one fault injected; the result and
        the trace's lines. With paths, only the calls on them are traced and
        counted."""
        trace = self.root / "trace.txt"
        options = ["-f", "-qq", "-y", "-s", "65536", "-xx", "-o", str(trace)]
        if inject:
            options += ["-e", "inject=" + inject]
        for path in paths:
            options += ["-P", path]
        result = self.host.run(*args, env=env, wrapper=[STRACE, *options], timeout=120)
        return result, trace.read_text(errors="replace").splitlines()


CALL = re.compile(r"^\d+ +([a-z_0-9]+)\(")
# A call whose first argument is a descriptor, with the path strace -y gives.
FILE_CALL = re.compile(r'^\d+ +([a-z_0-9]+)\(\d+<((?:\\x[0-9a-f]{2})*)>')


def call_names(lines):
    return [m.group(1) for m in map(CALL.match, lines) if m]


# Calls that chance decides: the allocator's, whose number depends on where
# the system puts the heap, and the C library's requests for random bits
# (for a temporary file's name, now and then). They are left out of the
# comparison and out of the table.
CHANCE_CALLS = {"brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "getrandom"}


def window(with_write, without_write):
    """Positions in with_write of the calls that without_write lacks: what
    follows the longest common start and precedes the longest common end,
    those of chance aside."""
    a = [(i, name) for i, name in enumerate(with_write) if name not in CHANCE_CALLS]
    b = [name for name in without_write if name not in CHANCE_CALLS]
    start = 0
    while start < min(len(a), len(b)) and a[start][1] == b[start]:
        start += 1
    end = 0
    while end < min(len(a), len(b)) - start and a[-1 - end][1] == b[-1 - end]:
        end += 1
    return [i for i, _ in a[start:len(a) - end]]


# A write, to a file with a name or without (strace adds "(deleted)").
WRITE = re.compile(
    r'^\d+ +write\(\d+<((?:\\x[0-9a-f]{2})*)>(?:\(deleted\))?, "((?:\\x[0-9a-f]{2})*)"')


def _unhex(text):
    """Bytes that strace -xx printed as \\xHH each."""
    return bytes.fromhex(text.replace("\\x", ""))


def is_save_file(path, target):
    """Whether path (bytes, as strace -y shows a descriptor's) is target, a
    temporary file beside it, or a file without a name in its directory
    (strace shows the directory, "/#" and the inode number)."""
    name = str(target).encode()
    return (path == name or path.startswith(name + b".") or
            re.fullmatch(re.escape(str(target.parent).encode()) + rb"/#\d+", path) is not None)


def written_versions(lines, target):
    """The contents written, in order, to target in place or to the
    temporary files beside it."""
    versions = []
    for line in lines:
        m = WRITE.match(line)
        if m and is_save_file(_unhex(m.group(1)), target):
            versions.append(_unhex(m.group(2)))
    return versions


def leftovers(directory, target):
    return sorted(p.name for p in directory.iterdir() if p.name.startswith(target.name + "."))


# Files beside a saved useropt, planted before the runs: what an earlier
# killed save left (the temporary form, the player's own, unlocked), which
# the next save removes; and what it keeps: names of other forms, the
# temporary form owned by another user, and one a running save could still
# own (locked while the runs go on).
STALE = "useropt.00000000000000aa"
PLANTED_KEPT = ["useropt.00000000000000AB", "useropt.00000000000000a", "useropt.00000000000000ac.tmp",
                "useropt.bak", "useropt.00000000000000ad", "useropt.00000000000000ae"]
OTHER_USERS = "useropt.00000000000000ad"
LOCKED = "useropt.00000000000000ae"
# The open files that hold LOCKED's locks, closed when the case ends.
HELD = []


@dataclasses.dataclass(frozen=True)
class Operation:
    """A write under test: how to set a case up, the bytes the file starts
    with, the arguments of the run that writes, and how to set up a case
    whose run (with args_without) makes every call but the write's."""

    name: str
    setup: Callable[[Runner], None]
    initial: bytes
    args: list[str]
    setup_without: Callable[[Runner], None]
    args_without: list[str]
    # The file written.
    target: Callable[[Runner], Path]
    # Checks a run whose fault failed a call: (runner, result, file's bytes).
    check_error: Callable[[Runner, Result, bytes], None]
    # Checks the run after a killed one, given the file's versions.
    check_later: Callable[[Runner, list[bytes]], None]
    # A failed save tries the same file once more: a fault comes back in
    # each attempt.
    attempts: int
    # How many contents the file passes through, the first included.
    versions: int
    # Variables the runs get.
    env: Callable[[Runner], Optional[dict[str, str]]] = lambda host: None
    # The files setup plants beside the target, and those of them a save
    # keeps.
    planted: tuple[str, ...] = ()
    kept: tuple[str, ...] = ()


OLD_OPTIONS = encode_v1(OTHER)
NEW_OPTIONS = encode_v1(OTHER.but(show_fps_meter=True))


def _save_setup(host):
    (host.cwd / "useropt").write_bytes(OLD_OPTIONS)


def _beside_leftovers_setup(host):
    _save_setup(host)
    for name in [STALE] + PLANTED_KEPT:
        (host.cwd / name).write_bytes(OLD_OPTIONS[:20])
        os.chmod(host.cwd / name, 0o600)
    os.chown(host.cwd / OTHER_USERS, 65534, 65534)
    held = open(host.cwd / LOCKED, "rb")
    fcntl.flock(held, fcntl.LOCK_EX)
    HELD.append(held)


@pytest.fixture(autouse=True)
def _release_held_locks():
    yield
    while HELD:
        HELD.pop().close()


def _save_error(shown):
    def check(host, result, contents):
        # The record's own file and the first choice are the same file.
        message = "could not open '%s' or '%s' for writing\n" % (shown(host), shown(host))
        assert (result.status, result.stdout) == (0, b"")
        if result.stderr == b"":
            # A replacement that could not be made (no room for its file,
            # say) was written in place; and Wine takes some of its calls'
            # failures in its stride (a descriptor it fails to close). The
            # save then succeeded, and must have saved.
            assert contents == NEW_OPTIONS
        else:
            # A file written in place may hold the new bytes when a call
            # after its write failed; the save still says it failed.
            assert result.stderr == host.console(message.encode())
    return check


def _save_later(target, shown, env):
    def check(host, versions):
        result = host.run("-show_fps", env=env(host))
        assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
        assert target(host).read_bytes() == NEW_OPTIONS
        assert (host.cwd / "readlog.txt").read_bytes().startswith(
            ("Trying to read standard file: %s\nopened standard file" % shown(host)).encode())
    return check


# A useropt that is written in place. On Linux it has a second name, which
# a replacement would split off. Under Wine it lies in a directory whose
# path it fits, while the temporary name beside it does not: MAX_PATH ("Z:",
# the host path and "/useropt": 255).
def _in_place_target(host, create=False):
    if host.kind == "host":
        directory = host.case_dir / "cfg"
        if create:
            directory.mkdir()
        return directory / "useropt"
    return long_directory(host.case_dir, 255 - len("Z:"), create=create) / "useropt"


def _in_place_setup(host):
    target = _in_place_target(host, create=True)
    target.write_bytes(OLD_OPTIONS)
    if host.kind == "host":
        os.link(target, host.case_dir / "second-name")


def _in_place_shown(host):
    return host.native_path(_in_place_target(host).parent) + "/useropt"


def _in_place_env(host):
    return {"CONFIG_PATH": host.native_path(_in_place_target(host).parent)}


SEEDED = regedit_text({PRODUCT_KEY: {"InstallDir": ("sz", "C:\\Zindara")}})


def _registry_setup(host):
    host.seed_registry(SEEDED)


def _registry_setup_without(host):
    # A registry without the product key: the run reads it and writes nothing.
    host.seed_registry(SEEDED.replace("Zindara]", "Other]"))


def _registry_error(host, result, contents):
    # A value that cannot be written changes neither the output nor the status.
    assert (result.status, result.stderr) == (0, b"")
    assert result.stdout == document(DEFAULTS.but(driver=API_DIRECT3D9))


def _registry_later(host, versions):
    result = host.run("-stdout", "-DX9")
    assert (result.status, result.stderr) == (0, b"")
    assert host.registry_file.read_bytes() == versions[-1]


def _cwd_useropt(host):
    return host.cwd / "useropt"


OPERATIONS = [
    Operation("save", _save_setup, OLD_OPTIONS, ["-show_fps"], _save_setup, [], _cwd_useropt,
              _save_error(lambda host: "./useropt"),
              _save_later(_cwd_useropt, lambda host: "./useropt", lambda host: None),
              attempts=2, versions=2),
    # The same save, beside what an earlier killed save left and what looks
    # like it.
    Operation("save-beside-leftovers", _beside_leftovers_setup, OLD_OPTIONS, ["-show_fps"],
              _beside_leftovers_setup, [], _cwd_useropt, _save_error(lambda host: "./useropt"),
              _save_later(_cwd_useropt, lambda host: "./useropt", lambda host: None),
              attempts=2, versions=2, planted=tuple([STALE] + PLANTED_KEPT),
              kept=tuple(PLANTED_KEPT)),
    Operation("save-in-place", _in_place_setup, OLD_OPTIONS, ["-show_fps"], _in_place_setup, [],
              _in_place_target, _save_error(_in_place_shown),
              _save_later(_in_place_target, _in_place_shown, _in_place_env), attempts=2,
              versions=2, env=_in_place_env),
    # The file and its three values, written one by one.
    Operation("registry", _registry_setup, SEEDED.encode(), ["-stdout", "-DX9"],
              _registry_setup_without, ["-stdout", "-DX9"], lambda h: h.registry_file,
              _registry_error, _registry_later, attempts=1, versions=4),
]


def reference(runner: Runner, root: Path, operation: Operation):
    """The calls of the operation's write, as (name, occurrence of that name
    in the whole run, occurrences of that name in the write), the versions
    the file passes through, and the whole trace."""
    case = Case(runner, root / "with", operation.setup)
    target = operation.target(case.host)
    result, lines = case.run(operation.args, env=operation.env(case.host),
                             paths=traced_paths(runner, target))
    assert result.status == 0, result
    names = call_names(lines)
    if runner.kind == "wine":
        # The write starts at the first call on a temporary file, or, for a
        # file written in place, at the first call that writes it.
        on_files = [FILE_CALL.match(line) for line in lines if CALL.match(line)]
        first = next(i for i, m in enumerate(on_files)
                     if m and (b".tmp" in _unhex(m.group(2)) or m.group(1) == "write"))
        span = [i for i in range(first, len(names)) if names[i] not in CHANCE_CALLS]
    else:
        without = Case(runner, root / "without", operation.setup_without)
        _, lines_without = without.run(operation.args_without, env=operation.env(without.host))
        span = window(names, call_names(lines_without))
    assert len(span) > 0
    calls = []
    for position in span:
        name = names[position]
        assert name in ERRORS or name in CANNOT_FAIL, "no error chosen for %s" % name
        calls.append((name, names[:position + 1].count(name),
                      sum(1 for p in span if names[p] == name)))
    versions = [operation.initial] + written_versions(lines, target)
    assert target.read_bytes() == versions[-1]
    return calls, versions, lines


@pytest.mark.parametrize("operation", OPERATIONS, ids=[op.name for op in OPERATIONS])
@pytest.mark.parametrize("fault", ["error", "kill"])
def test_fault_at_every_call_of_a_write(traced, tmp_path, operation, fault):
    if traced.kind == "wine" and operation.name == "registry":
        pytest.skip("Wine's registry lives in its server's memory and files, which the "
                    "program's own process never touches")
    if traced.kind == "wine" and operation.name.startswith("save-beside"):
        pytest.skip("the Wine kill table is test_wine_server_faults.py's")
    if traced.kind == "wine" and operation.name == "save":
        pytest.skip(WINE_RANDOM_NAMES)
    if operation.planted and os.geteuid() != 0:
        pytest.skip("another user's file is planted")
    calls, versions, _ = reference(traced, tmp_path / "reference", operation)
    assert len(versions) == operation.versions

    for index, (name, occurrence, per_write) in enumerate(calls):
        label = "%s: %s of %s #%d" % (operation.name, fault, name, occurrence)
        if fault == "error":
            if name in CANNOT_FAIL:
                continue
            when = "%d..%d+%d" % (occurrence, occurrence + (operation.attempts - 1) * per_write,
                                  per_write)
            inject = "%s:error=%s:when=%s" % (name, ERRORS[name], when)
        else:
            inject = "%s:signal=SIGKILL:when=%d" % (name, occurrence)
        # At the depth and length of the reference's own directory: the
        # program looks at each directory on a file's path, so the calls
        # come in the same numbers.
        case = Case(traced, tmp_path / ("case%05d" % index) / "with", operation.setup)
        target = operation.target(case.host)
        result, lines = case.run(operation.args, inject, env=operation.env(case.host),
                                 paths=traced_paths(traced, target))
        assert any("INJECTED" in line or "killed by SIGKILL" in line for line in lines), label

        assert target.read_bytes() in versions, label
        if fault == "error":
            operation.check_error(case.host, result, target.read_bytes())
            # A failed call leaves no file of its own; what was planted goes
            # only where a save removes it.
            left = leftovers(target.parent, target)
            assert set(operation.kept) <= set(left) <= set(operation.planted), (label, left)
        else:
            assert result.status == -9, label
            operation.check_later(case.host, versions)
            # The next save leaves nothing of the killed one's, and removes
            # only what a killed save left.
            assert leftovers(target.parent, target) == sorted(operation.kept), label


RENAME = re.compile(r'^\d+ +rename(?:at2?)?\(.*?"((?:\\x[0-9a-f]{2})*)"')


# The order of the last call of each kind on the saved file or its
# temporary file, and of the flush of its directory. Under Wine the
# program's process flushes and closes; the rename and the cut to length are
# made by Wine's server, after the close.
FLUSH_ORDERS = {
    ("host", "save"): ["write", "fsync", "rename", "directory fsync"],
    ("host", "save-in-place"): ["write", "ftruncate", "fsync", "close"],
    ("wine", "save-in-place"): ["write", "fsync", "close"],
}


SAVES = [op for op in OPERATIONS if op.name in ("save", "save-in-place")]


@pytest.mark.parametrize("operation", SAVES, ids=[op.name for op in SAVES])
def test_save_reaches_the_disk_before_it_takes_the_name(traced, tmp_path, operation):
    """A replacement is flushed after its last write and before the rename
    that makes it the file, and its directory after the rename; a file
    written in place is flushed after it is cut to length and before it is
    closed."""
    if traced.kind == "wine" and operation.name == "save":
        pytest.skip(WINE_RANDOM_NAMES)
    _, _, lines = reference(traced, tmp_path, operation)
    target = operation.target(traced.for_case(tmp_path / "with"))
    last = {}
    for position, line in enumerate(lines):
        m = FILE_CALL.match(line)
        if m and is_save_file(_unhex(m.group(2)), target):
            last[m.group(1)] = position
        if m and m.group(1) == "fsync" and _unhex(m.group(2)) == str(target.parent).encode():
            last["directory fsync"] = position
        if RENAME.match(line):
            last["rename"] = position
    order = FLUSH_ORDERS[traced.kind, operation.name]
    assert [last.get(name) for name in order] == sorted(last.get(name, -1) for name in order), \
        (order, last)
    if operation.name == "save-in-place":
        assert "rename" not in last, last


# An error met by the replacement's own file, at which of its calls of that
# kind, and the way the save then takes. Every name taken, no free inode or
# block, a quota, an owner or attribute the new file cannot take (an id a
# user namespace does not map, a file system without them) leave the old
# file to be written as a plain write would ("in place"); a failing disk,
# which the write in place would meet too, leaves it as it was ("not
# saved"). A file system without unnamed files, a system without /proc to
# name one through, or without locks, still replaces it, with a named
# temporary file or an unlocked one ("replaced"). The calls: "every" from
# the first on (every name tried), "once" (the first only), "both tries"
# (the first of each of a failed save's two attempts).
REPLACEMENT_ERRORS = [
    ("openat", "EEXIST", "every", "in place"),
    ("openat", "ENOSPC", "every", "in place"),
    ("openat", "EDQUOT", "every", "in place"),
    ("openat", "EOPNOTSUPP", "once", "replaced"),
    ("flock", "ENOLCK", "every", "replaced"),
    ("fchown", "EINVAL", "once", "in place"),
    ("fsetxattr", "EOPNOTSUPP", "once", "in place"),
    ("write", "ENOSPC", "once", "in place"),
    ("fsync", "EDQUOT", "once", "in place"),
    ("linkat", "EEXIST", "every", "in place"),
    ("linkat", "ENOENT", "once", "replaced"),
    ("write", "EIO", "both tries", "not saved"),
    ("fsync", "EIO", "both tries", "not saved"),
    ("renameat", "EIO", "both tries", "not saved"),
]


def _replaced_file_setup(host):
    """A file of another group, with an attribute: its replacement gives the
    new file both."""
    useropt = host.cwd / "useropt"
    useropt.write_bytes(OLD_OPTIONS)
    os.chown(useropt, 0, 65534)
    os.setxattr(useropt, "user.origin", b"installer")


def _temporary_file_calls(lines):
    """(name, occurrence in the run) of each call on the temporary file."""
    calls, seen = [], {}
    for line in lines:
        m = CALL.match(line)
        if not m:
            continue
        seen[m.group(1)] = seen.get(m.group(1), 0) + 1
        if ("O_EXCL" in line or "O_TMPFILE" in line or
                re.search(r'useropt\.[0-9a-f]{16}["<>]|/#\d+>\(deleted\)', _unhex_all(line))):
            calls.append((m.group(1), seen[m.group(1)]))
    return calls


def _unhex_all(line):
    return re.sub(r"((?:\\x[0-9a-f]{2})+)", lambda m: _unhex(m.group(1)).decode("latin-1"),
                  line)


@pytest.mark.parametrize("call, error, calls, way", REPLACEMENT_ERRORS,
                         ids=["%s-%s" % (c, e) for c, e, _, _ in REPLACEMENT_ERRORS])
def test_replacement_that_cannot_be_made_is_written_in_place(traced, tmp_path, call, error,
                                                             calls, way):
    if traced.kind != "host" or os.geteuid() != 0:
        pytest.skip("Linux calls, on a file of another group")
    reference = Case(traced, tmp_path / "reference", _replaced_file_setup)
    _, lines = reference.run(["-show_fps"])
    occurrences = [n for name, n in _temporary_file_calls(lines) if name == call]
    assert occurrences, (call, lines)
    first = occurrences[0]
    when = {"every": "%d+" % first, "once": "%d" % first,
            "both tries": "%d..%d" % (first, first + 1)}[calls]
    case = Case(traced, tmp_path / "case", _replaced_file_setup)
    useropt = case.host.cwd / "useropt"
    inode = useropt.stat().st_ino

    result, lines = case.run(["-show_fps"], "%s:error=%s:when=%s" % (call, error, when))

    assert any("INJECTED" in line for line in lines)
    assert (result.status, result.stdout) == (0, b"")
    if way != "not saved":
        assert (result.stderr, useropt.read_bytes()) == (b"", NEW_OPTIONS)
        assert (useropt.stat().st_ino == inode) == (way == "in place")
    else:
        assert result.stderr == b"could not open './useropt' or './useropt' for writing\n"
        assert useropt.read_bytes() == OLD_OPTIONS
    assert (useropt.stat().st_gid, os.getxattr(useropt, "user.origin")) == (65534, b"installer")
    assert leftovers(useropt.parent, useropt) == []


# A file written in place that is shorter than the new record (version 0,
# 18 bytes) is grown to its size first, its blocks set aside: a full disk
# then stops the save before any old byte changes. A file system that sets
# no blocks aside still has the file grown.
GROWTH_ERRORS = [("ENOSPC", "not saved"), ("EDQUOT", "not saved"), ("EOPNOTSUPP", "in place")]


@pytest.mark.parametrize("error, way", GROWTH_ERRORS, ids=[e for e, _ in GROWTH_ERRORS])
def test_write_in_place_grows_the_file_before_it_writes(traced, tmp_path, error, way):
    if traced.kind != "host":
        pytest.skip("Linux calls")
    old = encode_v0(1, 3, 2, 1)

    def setup(host):
        _in_place_setup(host)
        _in_place_target(host).write_bytes(old)

    case = Case(traced, tmp_path / "case", setup)
    target = _in_place_target(case.host)
    result, lines = case.run(["-show_fps"], "fallocate:error=%s" % error,
                             env=_in_place_env(case.host))

    assert any("fallocate(" in line and "INJECTED" in line for line in lines)
    assert (result.status, result.stdout) == (0, b"")
    if way == "in place":
        # The version 0 file's interface, and the new choice.
        saved = decode_v15(target.read_bytes())
        assert (result.stderr, saved.driver, saved.show_fps_meter) == (b"", 3, 1)
    else:
        assert result.stderr == (
            "could not open '%s' or '%s' for writing\n" % ((_in_place_shown(case.host),) * 2)
        ).encode()
        assert target.read_bytes() == old
    assert (case.host.case_dir / "second-name").read_bytes() == target.read_bytes()


def test_save_whose_writes_fail_keeps_the_old_file(prefgen):
    """Every write fails (a file-size limit of 0), the write in place's too:
    on Windows that is WriteFile failing under Wine, whose server runs
    outside the limit."""
    useropt = prefgen.cwd / "useropt"
    useropt.write_bytes(OLD_OPTIONS)

    result = prefgen.run("-show_fps", file_size_limit=0)

    assert (result.status, result.stdout) == (0, b"")
    assert result.stderr == prefgen.console(
        b"could not open './useropt' or './useropt' for writing\n")
    assert useropt.read_bytes() == OLD_OPTIONS
    assert sorted(p.name for p in prefgen.cwd.iterdir()) == ["readlog.txt", "useropt"]
    # Nothing is left that the next save would trip over.
    assert (prefgen.run("-show_fps").status, useropt.read_bytes()) == (0, NEW_OPTIONS)


def test_two_saves_at_once(prefgen, tmp_path):
    """Two processes save the same file again and again; each writes the
    same bytes whatever it read, so the file is always one of two versions."""
    shared = tmp_path / "shared"
    shared.mkdir()
    useropt = shared / "useropt"
    useropt.write_bytes(encode_v1(OTHER))
    versions = {"-windowed": encode_v1(OTHER.but(use_windowed_mode=True, res=0)),
                "-fullscreen": encode_v1(OTHER.but(use_windowed_mode=False, res=0))}
    env = {"CONFIG_PATH": prefgen.native_path(shared)}
    # Each process in a current directory of its own, for its readlog.txt.
    for option in versions:
        (tmp_path / option).mkdir()

    def save(option):
        return prefgen.run(option, "-lowres", env=env, cwd=tmp_path / option)

    rounds = 300 if prefgen.kind == "host" else 20
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for round_number in range(rounds):
            for result in pool.map(save, versions):
                assert (result.status, result.stdout) == (0, b""), (round_number, result.stderr)
                # Under Wine a replacement may meet the other's and give up,
                # with the message; the file then holds the other's version.
                if prefgen.kind == "host":
                    assert result.stderr == b"", round_number
            assert useropt.read_bytes() in versions.values(), round_number
    assert sorted(p.name for p in shared.iterdir()) == ["useropt"]
