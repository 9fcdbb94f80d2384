"""Errors met inside Wine's server while the Windows build saves. Wine's
server, not the program's own process, opens the files (the temporary one
included), sets an access list, renames the temporary file over the target
and cuts a file to length; the fault table of test_faults.py, which traces
the program, never reaches those calls. Here the session's wineserver is
traced with strace, one of its calls on the saved file or its temporary
files fails, and the code Wine makes of the Unix error decides the save's
way: a refusal (no right, a sharing violation, a full disk, every name
taken) is written in place, keeping the file's identity; a failing disk
fails the save, the old file whole. The opens a file its user may not
read meets are refused: the save still replaces it. And the program is
killed at each of the server's calls on the temporary file: no temporary
file stays once the next save has run."""

import concurrent.futures
import os
import re
import signal
import time

import pytest

from long_paths import long_directory
from testkit.runners import Runner, WineRunner
from testkit.wine import STRACE
from useropt import DEFAULTS, OTHER, encode_v1

pytestmark = pytest.mark.wine_only("Wine's server")

OLD = encode_v1(OTHER)
NEW = encode_v1(OTHER.but(show_fps_meter=True))
NEW_FROM_DEFAULTS = encode_v1(DEFAULTS.but(show_fps_meter=True))
# The names a save draws for its temporary file before it writes in place.
TEMPORARY_NAME_ATTEMPTS = 16


@pytest.fixture
def wine(prefgen):
    if not os.path.exists(STRACE):
        pytest.fail("strace is missing; scripts/setup/packages.sh installs it")
    return prefgen


def _save(runner: Runner):
    """useropt in the current directory: replaced."""
    target = runner.cwd / "useropt"
    target.write_bytes(OLD)
    return target, None


def _save_in_place(runner: Runner):
    """useropt whose path leaves no room for a temporary name (255
    characters with "Z:"): written in place. Its old contents are longer, so
    the file is cut."""
    directory = long_directory(runner.case_dir, 255 - len("Z:"))
    target = directory / "useropt"
    target.write_bytes(OLD + b"longer")
    return target, {"CONFIG_PATH": runner.native_path(directory)}


class Server:
    """The session's wineserver, traced on the calls that name the saved
    file: by the Windows path on drive Z: when it opens it, by the host path
    when it renames it or uses a descriptor."""

    def __init__(self, runner: WineRunner, target):
        self.runner = runner
        self.target = [str(target)]
        # A temporary file's name is drawn at random: its calls are found
        # among all the server's calls of their kind.
        self.temporary = []

    def run(self, names, inject, env, trace, calls=None):
        """Runs the save with the server traced on names (host paths; on
        every name when there are none) and on calls (a strace list; every
        call when None), the fault injected; the result and the trace's
        lines."""
        options = []
        if calls:
            options += ["-e", "trace=" + calls]
        if inject:
            options += ["-e", "inject=" + inject]
        with self.runner.prefix.traced_server(trace, names, options):
            result = self.runner.run("-show_fps", env=env)
        return result, trace.read_text(errors="replace").splitlines()


def _temporaries(target):
    """The names of the files a save left beside the target."""
    return [p.name for p in target.parent.iterdir() if p.name.startswith(target.name + ".")]


def _opens_of_the_target(lines, target):
    return [line for line in lines if line.startswith("openat(") and
            ('z:%s"' % target) in line]


def _security_read(server, target, env, trace):
    """The second of the two opens with which GetFileSecurityA reads the
    target's access list (the two last opens of the target before the
    temporary file is created, in a reference run), at the first try."""
    _, lines = server.run([], None, env, trace, calls="openat")
    first_temporary = next(i for i, line in enumerate(lines) if _on_a_temporary(line))
    return "%d" % len(_opens_of_the_target(lines[:first_temporary], target))


def _on_a_temporary(line):
    """Whether a line of strace's names a temporary file of the save (the
    server's own, for the registry, end in .tmp too)."""
    return re.search(r"useropt\.[0-9a-f]{16}\.tmp", line) is not None


def _first_on_a_temporary(call, and_later=False):
    """The occurrence, among all the server's calls of its kind, of the
    first call that names a temporary file, in a reference run (the fewer
    of two: a Wine service the server starts now and then only adds calls);
    with and_later, every call of the kind from there on, so that the
    save's second try meets the fault too."""
    def occurrence(server, target, env, trace):
        found = []
        for _ in range(2):
            _, lines = server.run([], None, env, trace, calls=call)
            lines = [line for line in lines if line.startswith(call + "(")]
            found.append(next(i + 1 for i, line in enumerate(lines) if _on_a_temporary(line)))
        return "%d%s" % (min(found), "+" if and_later else "")
    return occurrence


_first_create = _first_on_a_temporary("openat")


def _every_temporary_name(server, target, env, trace):
    """Every name the save draws, from the first: its creates fail as
    though another file had each name (EEXIST, which Wine's server makes
    ERROR_FILE_EXISTS of). Random names cannot all be planted beforehand."""
    first = int(_first_create(server, target, env, trace))
    return "%d..%d" % (first, first + TEMPORARY_NAME_ATTEMPTS - 1)


# The set-up, the names traced, the call that fails and its error (at the
# occurrence a reference run gives, where the names have other calls of that
# kind; else at every call, in the save's second try too), and the way the
# save must take: "in place" (new bytes, same file, nothing left beside it)
# or "not saved" (the message, no temporary file; the old bytes, unless the
# in-place write had begun). Wine's server makes ERROR_ACCESS_DENIED of EACCES and EPERM,
# ERROR_SHARING_VIOLATION of ETXTBSY, ERROR_DISK_FULL of ENOSPC and
# ERROR_NOACCESS of EIO. A temporary file's calls are counted among all the
# server's calls of their kind, as its name is drawn at random.
CASES = [
    pytest.param(_save, "temporary", "openat", "EACCES", _first_create, "in place",
                 id="temporary-file-access-denied"),
    pytest.param(_save, "temporary", "openat", "ETXTBSY", _first_create, "in place",
                 id="temporary-file-sharing-violation"),
    pytest.param(_save, "temporary", "openat", "ENOSPC", _first_create, "in place",
                 id="temporary-file-disk-full"),
    pytest.param(_save, "temporary", "openat", "EEXIST", _every_temporary_name, "in place",
                 id="every-temporary-name-taken"),
    pytest.param(_save, "target", "openat", "EACCES", _security_read, "in place",
                 id="access-list-unreadable"),
    pytest.param(_save, "temporary", "fchmod", "EPERM", _first_on_a_temporary("fchmod"), "in place",
                 id="access-list-not-kept"),
    pytest.param(_save, "temporary", "rename", "ETXTBSY", _first_on_a_temporary("rename"), "in place",
                 id="move-sharing-violation"),
    pytest.param(_save, "temporary", "rename", "ENOSPC", _first_on_a_temporary("rename"), "in place",
                 id="move-disk-full"),
    pytest.param(_save, "temporary", "rename", "EIO", _first_on_a_temporary("rename", True),
                 "not saved",
                 id="move-io-error"),
    pytest.param(_save_in_place, "target", "ftruncate", "EIO", None, "not saved",
                 id="in-place-cut-fails"),
]


@pytest.mark.parametrize("setup, traced, call, error, occurrence, way", CASES)
def test_error_in_the_server_picks_the_saves_way(wine, tmp_path, setup, traced, call, error,
                                                 occurrence, way):
    target, env = setup(wine)
    old = target.read_bytes()
    server = Server(wine, target)
    # A call of the server's own (saving the registry, now and then) may
    # come between the reference and the case and shift the count: the
    # case is then run once more, from a new reference.
    for _ in range(3):
        target.write_bytes(old)
        inject = "%s:error=%s" % (call, error)
        if occurrence is not None:
            inject += ":when=" + occurrence(server, target, env, tmp_path / "reference.txt")
            target.write_bytes(old)
        identity = target.stat().st_ino

        result, lines = server.run(getattr(server, traced), inject, env, tmp_path / "trace.txt",
                                   calls=call if traced == "temporary" else None)

        injected = [line for line in lines if "(INJECTED)" in line]
        if traced != "temporary" or all(_on_a_temporary(line) for line in injected):
            break
    assert injected, lines[-20:]
    assert traced != "temporary" or all(_on_a_temporary(line) for line in injected), injected
    if occurrence is _every_temporary_name:
        assert len(injected) == TEMPORARY_NAME_ATTEMPTS, injected
    assert _temporaries(target) == []
    if way == "in place":
        assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
        assert (target.read_bytes(), target.stat().st_ino) == (NEW, identity)
    else:
        shown = "./useropt" if env is None else env["CONFIG_PATH"] + "/useropt"
        message = "could not open '%s' or '%s' for writing\n" % (shown, shown)
        assert (result.status, result.stdout, result.stderr) == (
            0, b"", wine.console(message.encode()))
        if call != "ftruncate":
            assert target.read_bytes() == old


def test_file_that_cannot_be_inspected_is_still_replaced(wine, tmp_path):
    """A file its user may not read, while its access list may be read and
    a new file may take its name: on Windows, an access list that grants
    writing, deleting and reading the list, but not reading. The open for
    no access that tells a disk file from a device is refused then, as the
    reads are, and the save goes on to replace the file. Wine's server
    opens a file its user may not read for none of the save's calls (with
    O_RDONLY, or O_RDWR to write it), so the refusals are injected into
    the first three opens of the target: the two reads (under its own name,
    then under the first directory's, the same name here) and the open for
    no access. GetFileSecurityA's opens, after them, succeed."""
    target, env = _save(wine)
    identity = target.stat().st_ino
    server = Server(wine, target)

    result, lines = server.run(server.target, "openat:error=EACCES:when=1..3", env,
                               tmp_path / "trace.txt")

    assert len([line for line in lines if "(INJECTED)" in line]) == 3, lines
    assert (result.status, result.stdout, result.stderr) == (
        0, b"", wine.console(b"f2 = ./useropt\n"))
    assert target.read_bytes() == NEW_FROM_DEFAULTS
    assert target.stat().st_ino != identity
    assert _temporaries(target) == []


def _server_calls_on_a_temporary(lines):
    """(call, its occurrence among the server's calls of its kind) of each
    call of a trace that names a temporary file of the save."""
    seen, found = {}, []
    for line in lines:
        m = re.match(r"([a-z_0-9]+)\(", line)
        if not m:
            continue
        seen[m.group(1)] = seen.get(m.group(1), 0) + 1
        if _on_a_temporary(line):
            found.append((m.group(1), seen[m.group(1)]))
    return found


def _killed_at(wine, call, occurrence, env, trace, pid_file):
    """Runs the save with the server held for a while after its call of the
    given kind and occurrence, before it answers; the program is killed
    while the server is held. The result and the trace's lines."""
    pid_file.unlink(missing_ok=True)
    options = ["-e", "trace=" + call,
               "-e", "inject=%s:delay_exit=2000000:when=%d" % (call, occurrence)]
    # The program's process id, from a shell that then becomes Wine's loader.
    wrapper = ["sh", "-c", 'echo $$ > "$0" && exec "$@"', str(pid_file)]
    with wine.prefix.traced_server(trace, (), options), \
            concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        run = pool.submit(wine.run, "-show_fps", env=env, wrapper=wrapper, timeout=120)
        deadline = time.monotonic() + 120
        while not run.done() and time.monotonic() < deadline:
            if "(DELAYED)" in trace.read_text(errors="replace"):
                os.kill(int(pid_file.read_text()), signal.SIGKILL)
                break
            time.sleep(0.01)
        result = run.result(timeout=180)
    return result, trace.read_text(errors="replace").splitlines()


def test_save_killed_at_each_server_call_leaves_no_temporary_file(wine, tmp_path):
    """The program is killed (as a crash or a closed game window would end
    it) after each call Wine's server makes on the temporary file: its
    making, the access list set on it, the rename. Windows deletes a file
    marked for deletion when the process that holds it ends, and Wine's
    server does so when it closes a killed program's handles; a kill before
    the mark is set, or after it is cleared, leaves the file, which the
    next save removes. The target holds its old or its new bytes, whole."""
    if not str(wine.prefix.loader).endswith("64"):
        # Under the emulated 32-bit loader the server's count of a call kind
        # shifts between two runs of the same save by ten calls and more, so
        # no count can hold the server at one call on the temporary file.
        pytest.skip("the server's call counts differ from run to run under the 32-bit loader")
    target, env = _save(wine)
    server = Server(wine, target)
    _, lines = server.run([], None, env, tmp_path / "reference.txt")
    steps = _server_calls_on_a_temporary(lines)
    assert len(steps) >= 3, lines[-40:]
    killed = []
    for index, (call, _) in enumerate(steps):
        # A call of the server's own (saving the registry, now and then)
        # may shift the count: the step is then taken once more, from a new
        # reference.
        for _ in range(3):
            # Each run from the same start, so that the counts agree.
            _start_afresh(target)
            _, lines = server.run([], None, env, tmp_path / "reference.txt")
            found = _server_calls_on_a_temporary(lines)
            if len(found) != len(steps) or found[index][0] != call:
                continue
            _start_afresh(target)
            result, lines = _killed_at(wine, call, found[index][1], env,
                                       tmp_path / "trace.txt", tmp_path / "pid")
            delayed = [line for line in lines if "(DELAYED)" in line]
            if delayed and _on_a_temporary(delayed[0]):
                break
        label = "%s #%d" % (call, index)
        assert delayed and _on_a_temporary(delayed[0]), (label, delayed)
        assert result.status == -signal.SIGKILL, (label, result)
        assert target.read_bytes() in (OLD, NEW), label
        killed.append((label, _temporaries_once_settled(target)))

        result = wine.run("-show_fps", env=env)

        assert (result.status, result.stdout, result.stderr) == (0, b"", b""), label
        assert target.read_bytes() == NEW, label
        assert _temporaries(target) == [], label
    # Only a kill inside the making (the server's calls of the create,
    # before the program can set the mark) leaves the file; from the access
    # list on, the mark is set, and the rename comes after it is cleared.
    left = [bool(files) for _, files in killed]
    made = left.index(False)
    assert left == [True] * made + [False] * (len(left) - made), killed
    assert 0 < made <= [call for call, _ in steps].index("fchmod"), killed


def _start_afresh(target):
    """The old bytes in target, and nothing beside it."""
    target.write_bytes(OLD)
    for name in _temporaries(target):
        (target.parent / name).unlink()


def _temporaries_once_settled(target):
    """The temporary files beside target once Wine's server has closed a
    killed program's handles, which it does when it next runs: what is
    left after a few seconds."""
    deadline = time.monotonic() + 5
    while _temporaries(target) and time.monotonic() < deadline:
        time.sleep(0.05)
    return _temporaries(target)
