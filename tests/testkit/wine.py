"""Wine prefixes: a prefix for a test session (created once, its server
kept up, registry seeding undone between cases), copies with an X display,
and the registry of the 32-bit view, seeded with `reg import` and read with
`reg export`.

Wine's own tools run through the 64-bit loader, natively; programs under
test through the loader they are given (the 32-bit one runs under
user-mode emulation, about a second per process)."""

import contextlib
import ctypes
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path, PureWindowsPath

from testkit.pe import pointer_bits
from testkit.regedit import parse_regedit, quote, read_editor_export, regedit_lines

PRODUCT_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Corvane Online\Zindara"
# Creating a prefix must not try to install .NET or HTML runtimes.
DLL_OVERRIDES = "mscoree,mshtml="

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
STRACE = shutil.which("strace") or "/usr/bin/strace"
# Wine's tools by their full paths: a bare name goes through the shell's
# program look-up, which takes twice as long and now and then fails
# ("ShellExecuteEx failed: Internal error").
REG = r"C:\windows\system32\reg.exe"
REGEDIT = r"C:\windows\regedit.exe"
CMD = r"C:\windows\system32\cmd.exe"
# The program reaches HKEY_LOCAL_MACHINE\SOFTWARE through the view of 32-bit
# programs, whatever its own size; seeding and reading go there too.
VIEW = "/reg:32"


# Debian's 64-bit loader lies at a fixed address, 0x7d000000, and the kernel
# starts its heap at a random place up to 1 GiB above it. About once in 2,600
# starts the heap covers 0x7ffe0000, where Windows keeps the page that every
# process shares with the system, and Wine ends the process with status 1
# before the program's own code runs. Without the randomization the heap
# starts right after the loader, far below that page.
ADDR_NO_RANDOMIZE = 0x0040000


def fix_address_layout():
    """Turns the kernel's address randomization off for this process and
    every process it starts from now on, Wine's among them (see
    ADDR_NO_RANDOMIZE). `setarch -R` does the same for a shell's command."""
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        raise OSError(ctypes.get_errno(), "personality: cannot fix the address layout")


class WineStartFailure(RuntimeError):
    """Wine ended a process before the program's own code ran: no result of
    the program's, whatever its status says."""


def failed_to_start(status, output):
    """Whether a process under Wine ended before the program's own code ran,
    from its status and everything it printed: status 1 and not a word.
    Wine's loader ends so when it cannot lay out the process (once in 2,600
    starts here while the layout was random; see ADDR_NO_RANDOMIZE), while
    every program started here says something whenever it ends with status
    1: prefgen its usage text or the removal's message, the test programs
    their failures, Wine's tools their error."""
    return status == 1 and not output.strip()


def failed_at_exit(status, output):
    """Whether a Wine process failed as it ended, its work done: now and
    then, on a busy machine, the C library's check of the loaded libraries
    fails while the process exits, which ends it with status 127 and that
    check's message. Only Wine's own tools, which may run twice with the
    same effect, are run again for it."""
    return status == 127 and b"Inconsistency detected by ld.so: dl-fini.c" in output


def ended_by_wine(status, output):
    """Whether Wine, not the tool, ended a run of one of Wine's own tools:
    it failed to start, or failed as it ended. Such a run is made once
    more."""
    return failed_to_start(status, output) or failed_at_exit(status, output)


def warn_run_again(command, status):
    """Says, in the warnings a test run reports, that Wine ended one of its
    tools with a status that is not the tool's own, and that it is run
    once more."""
    warnings.warn("Wine ended %s with status %d, not the tool's own; ran it once more" % (
        " ".join(map(str, command)), status), RuntimeWarning)


def start_failure(command, attempts):
    """The error for a command that ended so in each of its attempts."""
    return WineStartFailure("Wine failed to start %s: status 1 with nothing printed, %s" % (
        " ".join(map(str, command)), "twice" if attempts == 2 else "on its only try"))


def _key_parents(path):
    """The key itself and each key above it, outermost first, without the root."""
    parts = path.split("\\")
    return ["\\".join(parts[:i]) for i in range(2, len(parts) + 1)]


def _in_view(path):
    """Where a key path of the 32-bit view lies in the registry as a whole,
    as the registry editor exports it."""
    parts = path.split("\\")
    if ([part.lower() for part in parts[:2]] == ["hkey_local_machine", "software"]
            and (len(parts) < 3 or parts[2].lower() != "wow6432node")):
        parts.insert(2, "Wow6432Node")
    return "\\".join(parts)


def outermost_keys(paths):
    """paths without those that lie in another one (letter case ignored)."""
    folded = {path.lower(): path for path in paths}
    return [path for name, path in folded.items()
            if not any(name.startswith(other + "\\") for other in folded)]


class WinePrefix:
    """A Wine prefix of one test session. It is created once, and its
    wineserver stays up until close(), so that starting a program costs a
    fraction of a second. Between cases only the registry keys and values
    that seeding brought in are removed again; everything Wine made itself
    stays as it was created.

    Wine's desktop, which every program that uses windows joins, outlives
    such a program by a moment and keeps the display it was started with. So
    runs that need an X display get a prefix of their own: with_display
    copies the fresh prefix kept for that."""

    def __init__(self, root, display=None, source=None, loader=WINE, system_libraries=()):
        """Sets the prefix up in the empty directory root, which close()
        removes. Programs under test run through loader (Wine's 64-bit or
        32-bit one); the prefix itself is a 64-bit one, as Windows is. Each
        of system_libraries (DLL files) is put in the system directory of
        its size, as Windows keeps its own libraries."""
        self.root = Path(root)
        self.loader = source.loader if source is not None else loader
        self.path = self.root / "prefix"
        self.fresh_copy = None
        self.env = environment(self.path, self.root, display)
        # REGEDIT4 lines that remove what the last seeding brought in, and the
        # keys where that lies.
        self.undo_lines = []
        self.watched = []
        try:
            if source is None:
                self._create(system_libraries)
            else:
                shutil.copytree(source.fresh_copy, self.path, symlinks=True)
                self.pristine = source.pristine
            self._quiet([WINESERVER, "-p"], timeout=60)
            # The system processes Wine starts now live as long as the server;
            # they get no pipe of a test run to hold open.
            self._quiet([WINE, CMD, "/c", "exit"], timeout=60)
        except BaseException:
            self.close()
            raise

    def _create(self, system_libraries):
        create_prefix(self.path, self.env, system_libraries)
        # The whole export holds HKEY_LOCAL_MACHINE and HKEY_USERS; the
        # current user's keys appear there only under the user's id.
        self.pristine = set()
        for root in [[], ["HKEY_CURRENT_USER"]]:
            export = self.root / "pristine.reg"
            self._quiet([WINE, REGEDIT, "/E", self.windows_path(export), *root], timeout=300)
            self.pristine |= {line[1:-1].lower() for line in read_editor_export(export).split("\n")
                              if line.startswith("[") and line.endswith("]")}
            export.unlink()
        # The desktop that creating the prefix started goes with the server,
        # which writes the registry files when it ends.
        self._quiet([WINESERVER, "-k"], timeout=60)
        self._quiet([WINESERVER, "-w"], timeout=60)
        self.fresh_copy = self.root / "fresh"
        shutil.copytree(self.path, self.fresh_copy, symlinks=True)

    def with_display(self, root, display):
        """A copy of the fresh prefix in root, with its own server, whose
        programs all reach the X display named by display (DISPLAY,
        XAUTHORITY)."""
        return WinePrefix(root, display, source=self)

    def _quiet(self, command, timeout):
        run_quietly(command, self.env, timeout)

    def system_directory(self, bits):
        return system_directory(self.path, bits)

    def server_pid(self):
        """The process id of the prefix's wineserver, which opens, renames
        and cuts files for its programs; None when none runs."""
        wanted = ("WINEPREFIX=%s" % self.env["WINEPREFIX"]).encode()
        for entry in Path("/proc").iterdir():
            try:
                if (entry.name.isdigit()
                        and os.readlink(entry / "exe").rsplit("/", 1)[-1].startswith("wineserver")
                        and wanted in (entry / "environ").read_bytes().split(b"\0")):
                    return int(entry.name)
            except OSError:
                continue
        return None

    @contextlib.contextmanager
    def traced_server(self, trace, names=(), options=()):
        """strace on the prefix's wineserver, which opens, renames and cuts
        files for its programs, writing to trace: narrowed to the calls that
        name one of names (host paths, as the host and as drive Z: spell
        them; every call when there are none), with strace's options added.
        Yields the server's process id once strace is attached, and stops
        strace at the end."""
        pid = self.server_pid()
        if pid is None:
            raise RuntimeError("no wineserver runs for the prefix")
        drive_z = self.path / "dosdevices" / "z:"
        command = [STRACE, "-p", str(pid), "-qq", "-y", "-o", str(trace), *options]
        for name in names:
            command += ["-P", str(name), "-P", "%s%s" % (drive_z, name)]
        tracer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while _tracer_of(pid) != tracer.pid:
                if tracer.poll() is not None:
                    raise RuntimeError("strace ended: %s" % tracer.stderr.read())
                if time.monotonic() >= deadline:
                    raise RuntimeError("strace did not attach to the wineserver")
                time.sleep(0.05)
            yield pid
        finally:
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=60)

    @staticmethod
    def windows_path(path):
        return windows_path(path)

    def outermost_new_key(self, path):
        """The outermost key on the way to path that the fresh prefix did not
        have; None when it had path itself."""
        for parent in _key_parents(path):
            if _in_view(parent).lower() not in self.pristine:
                return parent
        return None

    def seed(self, text, scratch):
        """Imports a REGEDIT4 text with `reg import`, after removing what the
        seeding before brought in."""
        keys = parse_regedit(text)
        lines, line_end = regedit_lines(text)
        undo, watched = [], []
        # The product key is never created by the program; should it appear
        # all the same, the next seeding takes it away too.
        for path in [PRODUCT_KEY, *keys]:
            new = self.outermost_new_key(path)
            if new is not None:
                if new not in watched:
                    # By its path in the registry as a whole: Wine's `reg
                    # import` removes keys in the 64-bit view whatever view
                    # it is given (values it removes in the right one).
                    undo += ["[-%s]" % _in_view(new), ""]
                watched.append(new)
            elif keys.get(path):
                undo += ["[%s]" % path] + ["%s=-" % (quote(name) if name else "@")
                                           for name in keys[path]] + [""]
                watched.append(path)
        imported = [lines[0], ""] + self.undo_lines + undo + lines[1:]
        scratch.mkdir(parents=True, exist_ok=True)
        import_registry(line_end.join(imported), scratch / "seed.reg", self.env)
        self.undo_lines = undo
        self.watched = outermost_keys(watched)

    def export(self, paths, scratch):
        """{key path: {value name: (type, data)}} of the keys at paths and
        below them, read with `reg export`; a key that is not there adds
        nothing."""
        scratch.mkdir(parents=True, exist_ok=True)
        files = [scratch / ("export-%d.reg" % i) for i in range(len(paths))]
        started = [subprocess.Popen([WINE, REG, "export", path, self.windows_path(file), "/y", VIEW],
                                    env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                   for path, file in zip(paths, files)]
        keys = {}
        for path, process, file in zip(paths, started, files):
            output, errors = process.communicate(timeout=60)
            if ended_by_wine(process.returncode, output + errors):
                command = [WINE, REG, "export", path, self.windows_path(file), "/y", VIEW]
                warn_run_again(command, process.returncode)
                process = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                                         capture_output=True, timeout=60)
                output, errors = process.stdout, process.stderr
                if failed_to_start(process.returncode, output + errors):
                    raise start_failure(command, 2)
            if process.returncode == 0:
                keys.update(parse_regedit(read_editor_export(file)))
                file.unlink()
            elif (output + errors).strip() != b"reg: Unable to find the specified registry key":
                raise RuntimeError("reg export %s failed with status %d: %r" % (
                    path, process.returncode, output + errors))
        return keys

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([WINESERVER, "-w"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.root, ignore_errors=True)


def _tracer_of(pid):
    """The process id of the process tracing pid; 0 for none."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("TracerPid:"):
                return int(line.split()[1])
    return 0


def environment(prefix, home, display=None):
    """The variables Wine's programs run with in the prefix at path prefix:
    quiet, without the .NET and HTML runtimes that creating a prefix would
    try to install, and with the X display named by display (DISPLAY,
    XAUTHORITY) when one is given."""
    return {
        "WINEPREFIX": str(prefix),
        # Wine's own diagnostics would land on the program's standard error.
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": DLL_OVERRIDES,
        "HOME": str(home),
        "PATH": "/usr/bin:/bin",
        **(display or {}),
    }


def run_quietly(command, env, timeout):
    """Runs one of Wine's tools; raises RuntimeError, with what it said, when
    it fails. One that Wine failed to start, or that failed as it ended, is
    run once more; a second failure to start raises WineStartFailure."""
    # Into a file, not a pipe: the server and the system processes that
    # start here outlive the command and would hold a pipe open.
    for attempt in range(2):
        with tempfile.TemporaryFile() as output:
            status = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=output, timeout=timeout).returncode
            output.seek(0)
            said = output.read()
        if not ended_by_wine(status, said):
            break
        if attempt == 0:
            warn_run_again(command, status)
    if failed_to_start(status, said):
        raise start_failure(command, 2)
    if status != 0:
        raise RuntimeError("%s failed with status %d: %s" % (
            " ".join(map(str, command)), status, said.decode(errors="replace")))


def system_directory(prefix, bits):
    """The host path of the directory that GetSystemDirectoryA names to a
    program of that pointer size: on 64-bit Windows a 32-bit program's
    "system32" is redirected to its own copy, syswow64."""
    return Path(prefix) / "drive_c" / "windows" / ("system32" if bits == 64 else "syswow64")


def create_prefix(prefix, env, system_libraries=()):
    """Creates a (64-bit) prefix at prefix, and puts each of
    system_libraries (DLL files) in the system directory of its size, as
    Windows keeps its own libraries."""
    Path(prefix).mkdir()
    run_quietly([WINE, "wineboot", "-i"], env, timeout=600)
    install_system_libraries(prefix, system_libraries)


def install_system_libraries(prefix, libraries):
    for library in libraries:
        shutil.copy2(library, system_directory(prefix, pointer_bits(library)) / Path(library).name)


def import_registry(text, seed_file, env):
    """Imports a REGEDIT4 text into the view of 32-bit programs."""
    Path(seed_file).write_bytes(text.encode("latin-1"))
    run_quietly([WINE, REG, "import", windows_path(seed_file), VIEW], env, timeout=60)


def windows_path(path):
    """A host path as a Windows program under Wine names it: absolute ones
    on drive Z:, which is the host's root; relative ones with backslashes."""
    path = Path(path)
    return "Z:" + str(PureWindowsPath(path)) if path.is_absolute() else str(PureWindowsPath(path))


def main(argv):
    """For the shell scripts, with tests/ on PYTHONPATH:
        python3 -m testkit.wine env PREFIX
            the variables Wine's programs need there, as shell assignments;
        python3 -m testkit.wine prepare PREFIX SEED.reg [LIBRARY...]
            creates the prefix once and seeds its registry, and puts the
            libraries in its system directories (each time)."""
    if len(argv) >= 2 and argv[0] == "env":
        for name, value in environment(argv[1], os.environ.get("HOME", argv[1])).items():
            if name != "PATH":
                print("%s=%s; export %s" % (name, shlex.quote(value), name))
        return 0
    if len(argv) >= 3 and argv[0] == "prepare":
        fix_address_layout()
        prefix, seed = Path(argv[1]), Path(argv[2])
        env = environment(prefix, os.environ.get("HOME", prefix))
        # Marks a prefix that is complete and seeded.
        ready = prefix / "prefgen-seeded"
        if not ready.exists():
            print("---- creating the Wine prefix %s (once)" % prefix, file=sys.stderr)
            shutil.rmtree(prefix, ignore_errors=True)
            create_prefix(prefix, env)
            import_registry(seed.read_text(encoding="latin-1"), prefix / "seed.reg", env)
            ready.touch()
        install_system_libraries(prefix, argv[3:])
        return 0
    print(main.__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
