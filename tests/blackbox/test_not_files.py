"""Names that exist but are not regular files: a FIFO, a socket, a device.
Each counts as a file that cannot be opened, and none makes the program wait
or read without end: a useropt gets the auxiliary attempt, an xrc or xrc.sig
gives no block, a registry file gives no key. Directories count as absent.

Windows keeps no such things in a directory, and Wine shows a FIFO, a socket
or a device node there as no file at all: under Wine a useropt of that kind
is one that is not there."""

import os
import stat
import subprocess

import pytest

from expected import document
from testkit.runners import Runner
from useropt import API_DIRECT3D9, DEFAULTS, encode_v1

# Long enough for a loaded machine; a program that waits on a FIFO or reads
# the zero device without end takes longer.
TIMEOUT = 20


def fifo(path):
    os.mkfifo(path)


def unix_socket(path):
    # A socket's node, made directly: binding one needs a short path.
    os.mknod(path, 0o600 | stat.S_IFSOCK)


def endless_device(path):
    """A node of the zero device in the case's own directory: opened like a
    file, it never ends. Never a link to the machine's /dev/zero, which a
    broken save would replace for every program. Making one takes root, and
    a file system mounted nodev opens none: the case is skipped there."""
    if os.statvfs(os.path.dirname(path)).f_flag & os.ST_NODEV:
        pytest.skip("device nodes do not open on this file system (nodev)")
    try:
        os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 5))
    except PermissionError:
        pytest.skip("making a device node takes root")


def directory(path):
    os.mkdir(path)


KINDS = [fifo, unix_socket, endless_device]
KIND_IDS = [kind.__name__ for kind in KINDS]


def trace(*lines):
    return "".join(line + "\n" for line in lines).encode()


@pytest.mark.parametrize("make", KINDS, ids=KIND_IDS)
def test_useropt_that_is_not_a_file_cannot_be_opened(prefgen, make):
    useropt = prefgen.cwd / "useropt"
    make(useropt)

    result = prefgen.run("-pickbestres", "-stdout", timeout=TIMEOUT)

    readlog = prefgen.cwd / "readlog.txt"
    if prefgen.kind == "wine":
        assert result.stderr == b""
        assert not readlog.exists()
        assert result.stdout == prefgen.console(document(DEFAULTS, True))
    else:
        assert result.stderr == b"f2 = ./useropt\n"
        assert readlog.read_bytes() == trace(
            "Trying to read standard file: ./useropt", "Trying to read auxiliary file: ./useropt",
            "no file could be read")
        assert result.stdout == document(DEFAULTS, True, saved_file_found=True)
    assert result.status == 0


@pytest.mark.parametrize("make", KINDS, ids=KIND_IDS)
def test_useropt_that_is_not_a_file_in_a_later_directory(prefgen, make):
    (prefgen.cwd / "a").mkdir()
    (prefgen.cwd / "b").mkdir()
    record = DEFAULTS.but(driver=API_DIRECT3D9, res=2, show_fps_meter=True)
    (prefgen.cwd / "a" / "useropt").write_bytes(encode_v1(record))
    make(prefgen.cwd / "b" / "useropt")

    result = prefgen.run("-stdout", env={"CONFIG_PATH": "a b"}, timeout=TIMEOUT)

    # On Linux the auxiliary attempt reads the first directory's file
    # instead; under Wine only that file is found.
    assert result.stderr == (b"" if prefgen.kind == "wine" else b"f2 = a/useropt\n")
    assert result.stdout == prefgen.console(document(record, saved_file_found=True))
    assert result.status == 0


@pytest.mark.parametrize("make", KINDS, ids=KIND_IDS)
def test_saving_leaves_what_is_not_a_file_alone(prefgen, make):
    useropt = prefgen.cwd / "useropt"
    make(useropt)
    before = os.lstat(useropt)

    result = prefgen.run("-windowed", timeout=TIMEOUT)

    if prefgen.kind == "wine":
        # No file was found, so the record's own name is "useropt".
        assert result.stderr == b"could not open 'useropt' or './useropt' for writing\r\n"
        left = ["useropt"]
    else:
        # The record's own name is still empty: the file it found was not read.
        assert result.stderr == b"f2 = ./useropt\ncould not open '' or './useropt' for writing\n"
        left = ["readlog.txt", "useropt"]
    assert (result.status, result.stdout) == (0, b"")
    after = os.lstat(useropt)
    assert (after.st_ino, after.st_mode) == (before.st_ino, before.st_mode)
    assert sorted(p.name for p in prefgen.cwd.iterdir()) == left


@pytest.mark.host_only("Windows keeps no FIFOs in a directory")
@pytest.mark.parametrize("reader", [False, True], ids=["no_reader", "reader"])
def test_trace_file_that_is_a_fifo(prefgen, reader):
    """Nobody reading: the trace is lost, and the run does not wait for a
    reader. Someone reading: the trace reaches them whole."""
    record = DEFAULTS.but(driver=API_DIRECT3D9)
    (prefgen.cwd / "useropt").write_bytes(encode_v1(record))
    readlog = prefgen.cwd / "readlog.txt"
    # The trace as a regular file gets it.
    prefgen.run(timeout=TIMEOUT)
    trace_written = readlog.read_bytes()
    readlog.unlink()
    fifo(readlog)
    # Opened without waiting, the reader is there before the program starts;
    # what the program writes waits in the pipe until it is read.
    read_end = os.open(readlog, os.O_RDONLY | os.O_NONBLOCK) if reader else None

    result = prefgen.run("-stdout", timeout=TIMEOUT)

    assert (result.status, result.stderr) == (0, b"")
    assert result.stdout == document(record, saved_file_found=True)
    if reader:
        received = os.read(read_end, 1 << 16)
        os.close(read_end)
        assert received == trace_written
    assert stat.S_ISFIFO(os.lstat(readlog).st_mode)


def _signed(runner: Runner, sign_tool, keys_dir):
    (runner.cwd / "xrc").write_bytes(b"want-fog #f\n")
    subprocess.run([str(sign_tool), str(keys_dir / "xrc-test-private.pem"), "xrc"],
                   cwd=runner.cwd, check=True, capture_output=True)


@pytest.mark.parametrize("name", ["xrc", "xrc.sig"])
@pytest.mark.parametrize("make", KINDS + [directory], ids=KIND_IDS + ["directory"])
def test_extension_file_that_is_not_a_file_gives_no_block(prefgen_testkey, sign_tool, keys_dir,
                                                          name, make):
    _signed(prefgen_testkey, sign_tool, keys_dir)
    (prefgen_testkey.cwd / name).unlink()
    make(prefgen_testkey.cwd / name)

    result = prefgen_testkey.run("-stdout", timeout=TIMEOUT)

    assert result.stdout == prefgen_testkey.console(document(DEFAULTS))
    assert (result.status, result.stderr) == (0, b"")


@pytest.mark.host_only("the registry file of the Linux stand-in")
@pytest.mark.parametrize("make", KINDS, ids=KIND_IDS)
def test_registry_file_that_is_not_a_file_holds_no_key(prefgen, make):
    prefgen.registry_file.unlink()
    make(prefgen.registry_file)
    before = os.lstat(prefgen.registry_file)

    result = prefgen.run("-stdout", "-DX9", timeout=TIMEOUT)

    assert (result.status, result.stderr) == (7, b"")
    assert result.stdout == prefgen.console(document(DEFAULTS.but(driver=API_DIRECT3D9)))
    after = os.lstat(prefgen.registry_file)
    assert (after.st_ino, after.st_mode) == (before.st_ino, before.st_mode)
