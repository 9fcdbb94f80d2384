"""How a test case starts prefgen and reaches its registry.

Every case works in its own directory tree:

    <case>/cwd/       the program's current directory (useropt, readlog.txt, xrc, ...)
    <case>/registry/  the registry of the host build: one REGEDIT4 file

Tests only go through Runner, so that WineRunner (the Windows build under
Wine, with the real registry of a Wine prefix) can stand in for HostRunner.

Registry data types: ("dword", int), ("sz", str); anything else is kept as
("raw", text as it stands after the "=").
"""


import collections
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import warnings
from pathlib import Path
from typing import Mapping, Optional, Protocol, Sequence, Union

import pytest

from testkit.pe import pointer_bits
from testkit.regedit import parse_regedit
from testkit.wine import PRODUCT_KEY, failed_to_start, outermost_keys, start_failure

Result = collections.namedtuple("Result", "status stdout stderr")
# A path the runners take: a Path or a string.
AnyPath = Union[str, "os.PathLike[str]"]


class Runner(Protocol):
    """What a test may ask of the build it runs, on Linux or under Wine."""

    kind: str  # "host" or "wine"
    program: Path  # the build it runs
    case_dir: Path  # the case's directory tree
    cwd: Path  # the program's current directory: <case>/cwd

    def run(self, *args: str, env: Optional[Mapping[str, Optional[str]]] = None,
            cwd: Optional[AnyPath] = None, timeout: float = 60, wrapper: Sequence[str] = (),
            closed: Sequence[int] = (), reader_gone: bool = False,
            file_size_limit: Optional[int] = None) -> Result:
        """Runs the program with args in cwd (the case's own by default) and
        no input; its status and both outputs. env adds variables (a value of
        None leaves the variable unset). wrapper: a command (strace, say) that
        runs the program's own command line; closed: standard descriptors the
        program starts without; reader_gone: its standard output a pipe whose
        reader has gone; file_size_limit: no file grows past it (the host
        program starts with SIGXFSZ as the system sets it, which ends a
        process that does not ignore it itself)."""

    def for_program(self, program: AnyPath) -> "Runner":
        """A runner for another build, in the same case directories."""

    def for_case(self, case_dir: AnyPath) -> "Runner":
        """A runner for the same build, in other case directories."""

    def native_path(self, path: AnyPath) -> str:
        """A host path as the program must be given it."""

    def console(self, data: bytes) -> bytes:
        """What the program's text-mode standard output and standard error
        make of data."""

    def seed_registry(self, text: str) -> None:
        """Replaces the registry with a REGEDIT4 text."""

    def read_registry(self) -> dict:
        """{key path: {value name: (type, data)}}."""

    def registry_state(self) -> object:
        """Compares equal exactly when nothing was written in between."""

    def make_unopenable(self, path: AnyPath) -> None:
        """Puts a file at path that exists but that the program cannot open,
        until close()."""

    def close(self) -> None:
        """Ends what the case left running."""


# Passed through so that sanitizer builds can be run with the same cases.
_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def _run_program(command, base_env, extra_env, cwd, timeout, closed=(), reader_gone=False,
                 file_size_limit=None, ignore_file_size_signal=False):
    """Runs command in cwd with base_env plus extra_env (a value of None
    unsets the variable) and no input; its status and both outputs. The
    standard descriptors in closed start closed; with reader_gone, standard
    output is a pipe whose reader has already gone (and SIGPIPE is left as
    the system sets it, not ignored as Python ignores it). A file_size_limit
    makes every write past that size fail (EFBIG), as on a full disk, once
    SIGXFSZ is ignored: by the program itself, or already when it starts,
    with ignore_file_size_signal (otherwise the signal is left as the system
    sets it, which ends the process)."""

    def prepare():
        for fd in closed:
            os.close(fd)
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
            if ignore_file_size_signal:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    full_env = dict(base_env)
    for name, value in (extra_env or {}).items():
        if value is None:
            full_env.pop(name, None)
        else:
            full_env[name] = value
    stdout = subprocess.PIPE
    if reader_gone:
        reader, stdout = os.pipe()
        os.close(reader)
    try:
        done = subprocess.run(
            command,
            cwd=str(cwd),
            env=full_env,
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=subprocess.PIPE,
            timeout=timeout,
            preexec_fn=prepare if closed or file_size_limit is not None else None,
        )
    finally:
        if reader_gone:
            os.close(stdout)
    return Result(done.returncode, done.stdout or b"", done.stderr or b"")


def skip_if_sanitized(runner: Runner, why: str):
    """Skips the case when the runner's build carries the address sanitizer;
    why completes "which ..." with what the sanitizer does not allow."""
    if b"__asan_init" in runner.program.read_bytes():
        pytest.skip("the program is built with sanitizers, which " + why)


class HostRunner:
    """The Linux build: a plain process, and a REGEDIT4 file named by
    PREFGEN_REGISTRY standing in for the registry."""

    kind = "host"

    def __init__(self, program, case_dir):
        self.program = Path(program)
        self.case_dir = Path(case_dir)
        self.cwd = self.case_dir / "cwd"
        self.registry_file = self.case_dir / "registry" / "system.reg"
        self.cwd.mkdir(parents=True, exist_ok=True)
        self.registry_file.parent.mkdir(parents=True, exist_ok=True)

    def for_program(self, program):
        return HostRunner(program, self.case_dir)

    def for_case(self, case_dir):
        return HostRunner(self.program, case_dir)

    def run(self, *args, env=None, cwd=None, timeout=60, wrapper=(), **streams):
        """Runs the program with args, through the command wrapper when one
        is given. env adds variables (a value of None leaves the variable
        unset); nothing else is inherited but PATH."""
        full_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.case_dir),
            "PREFGEN_REGISTRY": str(self.registry_file),
        }
        for name in _PASSED_THROUGH:
            if name in os.environ:
                full_env[name] = os.environ[name]
        return _run_program([*wrapper, str(self.program), *args], full_env, env,
                            cwd or self.cwd, timeout, **streams)

    def native_path(self, path):
        return str(path)

    def console(self, data):
        return data

    def seed_registry(self, text):
        self.registry_file.write_bytes(text.encode("latin-1"))

    def read_registry(self):
        return parse_regedit(self.registry_file.read_bytes().decode("latin-1"))

    def registry_state(self):
        path = self.registry_file
        if not path.is_file():
            return ("not a file", path.exists())
        info = path.stat()
        return (path.read_bytes(), info.st_mtime_ns, info.st_ino)

    def make_unopenable(self, path):
        """A Unix socket: it exists as a non-directory, and no one, root
        included, can open it."""
        short_dir = tempfile.mkdtemp(prefix="pg", dir="/tmp")
        try:
            sock = socket.socket(socket.AF_UNIX)
            sock.bind(os.path.join(short_dir, "s"))
            sock.close()
            os.rename(os.path.join(short_dir, "s"), path)
        finally:
            shutil.rmtree(short_dir)

    def close(self):
        pass


class WineRunner:
    """The Windows build under Wine: the program runs in the case's current
    directory through Wine's loader, and the registry is the session prefix's
    own, seeded with `reg import` and read with `reg export`."""

    kind = "wine"

    def __init__(self, program, case_dir, prefix):
        self.program = Path(program)
        self.case_dir = Path(case_dir)
        self.prefix = prefix
        self.pointer_bits = pointer_bits(self.program)
        self.cwd = self.case_dir / "cwd"
        self.scratch = self.case_dir / "registry"
        self.cwd.mkdir(parents=True, exist_ok=True)
        self.holders = []

    def for_program(self, program):
        return WineRunner(program, self.case_dir, self.prefix)

    def for_case(self, case_dir):
        return WineRunner(self.program, case_dir, self.prefix)

    def run(self, *args, env=None, cwd=None, timeout=60, wrapper=(), **streams):
        """Runs the program with args under Wine, through the command wrapper
        around Wine's loader when one is given. env adds variables (a value
        of None leaves the variable unset); paths in it must be given as
        native_path makes them. Nothing else is inherited.

        A run that Wine ended before the program's own code ran (status 1,
        nothing printed: see failed_to_start) is no result; it left nothing
        behind, so it is made once more, and a second such ending raises
        WineStartFailure. With standard error closed the program's own
        messages go nowhere, so such a run is taken as it ended."""
        command = [*wrapper, self.prefix.loader, str(self.program), *args]
        for attempt in range(2):
            # What a Windows program meets past a file-size limit is a
            # failed WriteFile; the signal is no part of it, so Wine starts
            # with it ignored.
            result = _run_program(command, dict(self.prefix.env), env, cwd or self.cwd, timeout,
                                  ignore_file_size_signal=True, **streams)
            if 2 in streams.get("closed", ()) or not failed_to_start(
                    result.status, result.stdout + result.stderr):
                return result
            if attempt == 0:
                warnings.warn("Wine failed to start %s (status 1, nothing printed); started "
                              "it once more" % " ".join(command), RuntimeWarning)
        raise start_failure(command, 2)

    def native_path(self, path):
        """Absolute paths on Wine's drive Z:, which is the host's root;
        relative ones with backslashes."""
        return self.prefix.windows_path(path)

    def console(self, data):
        return data.replace(b"\n", b"\r\n")

    def seed_registry(self, text):
        self.prefix.seed(text, self.scratch)

    def read_registry(self):
        """The keys that the last seeding brought in or gave values to, and
        the product key, each with everything below it."""
        paths = [self.prefix.outermost_new_key(PRODUCT_KEY) or PRODUCT_KEY, *self.prefix.watched]
        return self.prefix.export(outermost_keys(paths), self.scratch)

    def registry_state(self):
        """What read_registry gives; a write that stores the data already
        there goes unseen."""
        return self.read_registry()

    def make_unopenable(self, path):
        """A file that another process holds open without sharing it: every
        other open fails with a sharing violation. The holder, built from
        tests/wine, lies beside the program."""
        Path(path).write_bytes(b"held open by another process")
        holder = subprocess.Popen(
            [self.prefix.loader, str(self.program.parent / "hold_open.exe"),
             self.native_path(path)],
            env=self.prefix.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.holders.append(holder)
        # A holder that never answers is ended, and its answer is then short.
        deadline = threading.Timer(60, holder.kill)
        deadline.start()
        try:
            answer = holder.stdout.readline()
        finally:
            deadline.cancel()
        if answer != b"held\r\n":
            said = b"".join(holder.communicate(timeout=60))
            if failed_to_start(holder.returncode, answer + said):
                raise start_failure(holder.args, 1)
            raise RuntimeError("hold_open.exe could not hold %s: %r" % (path, answer + said))

    def close(self):
        for holder in self.holders:
            holder.communicate(timeout=60)
        self.holders = []


def key_values(keys, path=PRODUCT_KEY):
    """The values of the key whose path matches path without regard to case,
    with value names folded to lower case; None when there is no such key."""
    found = [values for name, values in keys.items() if name.lower() == path.lower()]
    if not found:
        return None
    assert len(found) == 1, "key %r appears %d times" % (path, len(found))
    folded = {name.lower(): value for name, value in found[0].items()}
    assert len(folded) == len(found[0]), "value names differ only in case: %r" % found[0]
    return folded
