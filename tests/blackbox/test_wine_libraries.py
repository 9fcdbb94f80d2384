"""Which libraries the Windows build loads, and from where.

The launch-time call loads only the libraries the program imports (and what
Wine's builds of them bring): nothing for windows, OpenGL or the control
cache service, which only the probe and the removal use, and no
cryptographic provider, whose load alone once cost as much as the rest of
the start (the stack protector's guard was made with it). Wine names every
library a process loads with WINEDEBUG=+loaddll.

Libraries planted where the Windows build must not load them from never
run. The Windows build loads two libraries that are not its own at run time:
the browser's control cache service (occache.dll, the system's copy only)
and OpenGL (opengl32.dll, beside the program first, then the system's). A
copy of a library that logs where it was loaded from (built from tests/wine)
is planted under one of those names in one place at a time: the working
directory, beside the program, or a directory on PATH.

The system's own copy would win over a plant in the working directory or on
PATH in a search by bare name, so it is taken out of the way: removed from
the prefix's system directory (for the control cache service, a Windows
without it, where the removal must fail), and Wine told to load no build of
its own. Only where the program looks keeps a plant out then. The one case
where the program must load the plant, an OpenGL wrapper beside the program,
shows that the planted library does log when it runs."""

import re
import shutil
import subprocess

import pytest

from long_paths import long_directory
from testkit.regedit import regedit_text
from testkit.runners import PRODUCT_KEY, Runner, WineRunner
from useropt import API_DIRECT3D9, DEFAULTS, encode_v1

pytestmark = pytest.mark.wine_only("Wine's loader names the libraries")

SETTINGS_KEY = (r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion"
                r"\Internet Settings")


def plant(runner: WineRunner, library, name, place):
    """Puts a copy of library, named name, in place; gives the runner to run
    (a copy of the program, for a plant beside it), the variables the run
    needs, and the planted file."""
    env = {}
    if place == "working-directory":
        target = runner.cwd / name
    elif place == "beside-the-program":
        directory = runner.case_dir / "game"
        directory.mkdir()
        copy = directory / runner.program.name
        shutil.copy2(runner.program, copy)
        runner = runner.for_program(copy)
        target = directory / name
    else:
        directory = runner.case_dir / "on-path"
        directory.mkdir()
        target = directory / name
        # Wine puts WINEPATH ahead of the Windows PATH it gives programs.
        env["WINEPATH"] = runner.native_path(directory)
    shutil.copy2(library, target)
    # Native libraries only: none of Wine's own builds stands in, whatever
    # the name (a build of its own would otherwise be preferred even to a
    # file given by its path, where Windows loads the file).
    env["WINEDLLOVERRIDES"] = "%s;%s=n" % (runner.prefix.env["WINEDLLOVERRIDES"],
                                          name[:-len(".dll")])
    return runner, env, target


def run_removal(runner: Runner, env):
    """The control removal on a cache that holds one copy of the control;
    gives the run's result and the cache."""
    cache = runner.case_dir / "cache"
    cache.mkdir()
    (cache / "zdinst.dll").write_bytes(b"control")
    runner.seed_registry(regedit_text({
        PRODUCT_KEY: {}, SETTINGS_KEY: {"ActiveXCache": ("sz", runner.native_path(cache))}}))
    return runner.run("-uninstall_activex", env=env), cache


def remove_control(runner, env):
    """The control removal, on a machine without the control cache service:
    it fails before removing anything."""
    result, cache = run_removal(runner, env)

    assert (result.status, result.stdout, result.stderr) == (
        1, b"", runner.console(b"Error uninstalling zdinst.dll!\n"))
    assert [path.name for path in cache.iterdir()] == ["zdinst.dll"]


def probe_opengl(runner: Runner, env):
    """The launch-time call with OpenGL chosen, which probes the driver:
    without a library it fails at the load; with one (and no display) later."""
    result = runner.run("-OGL", "-stdout", env=env)

    assert result.status == 0


# The library's name, where it is planted, whether the program must load it
# from there, and the run that loads the library.
CASES = [
    pytest.param("occache.dll", "working-directory", False, remove_control,
                 id="occache-in-working-directory"),
    pytest.param("occache.dll", "beside-the-program", False, remove_control,
                 id="occache-beside-the-program"),
    pytest.param("occache.dll", "path-directory", False, remove_control,
                 id="occache-on-path"),
    pytest.param("opengl32.dll", "working-directory", False, probe_opengl,
                 id="opengl32-in-working-directory"),
    pytest.param("opengl32.dll", "path-directory", False, probe_opengl,
                 id="opengl32-on-path"),
    # A wrapper that a player puts beside the game is what the game loads.
    pytest.param("opengl32.dll", "beside-the-program", True, probe_opengl,
                 id="opengl32-beside-the-program"),
]


@pytest.mark.parametrize("name, place, loaded, run", CASES)
def test_planted_library_runs_only_as_opengl_beside_the_program(
        prefgen, system_library, recording_library, name, place, loaded, run):
    system_library(name, None)
    runner, env, planted = plant(prefgen, recording_library, name, place)
    log = prefgen.case_dir / "planted.log"
    env["PREFGEN_PLANTED_LOG"] = prefgen.native_path(log)

    run(runner, env)

    ran = log.read_text().splitlines() if log.exists() else []
    assert ran == ([prefgen.native_path(planted)] if loaded else [])


@pytest.mark.parametrize("name", ["user32.dll", "gdi32.dll"])
def test_windowing_libraries_come_from_the_system_directory_only(
        prefgen, recording_library, name):
    # Wine's own copy must stay in the system directory; told to prefer a
    # native library (n,b), Wine still loads it from there by its full path,
    # and would load the plant for a load that looked beside the program.
    runner, env, planted = plant(prefgen, recording_library, name, "beside-the-program")
    env["WINEDLLOVERRIDES"] = "%s;%s=n,b" % (prefgen.prefix.env["WINEDLLOVERRIDES"],
                                            name[:-len(".dll")])
    log = prefgen.case_dir / "planted.log"
    env["PREFGEN_PLANTED_LOG"] = prefgen.native_path(log)

    probe_opengl(runner, env)

    assert not log.exists(), log.read_text()


def _long_program_name(case_dir):
    # The program's path (300 characters) does not fit the MAX_PATH
    # characters first read, while the wrapper's beside it (259) fits the
    # ANSI calls that find and load it. A program path too long for the
    # first read never leaves the directory past the first MAX_PATH
    # characters in reach of those calls; the wrapper can only be loaded
    # from a shorter one.
    directory = long_directory(case_dir, 259 - len("Z:\\opengl32.dll") + len("/useropt"))
    name = "prefgen-%s.exe" % ("p" * (300 - 259 + len("opengl32.dll") - len("prefgen-.exe")))
    return directory / name, directory / "opengl32.dll", (300, 259)


def _long_program_directory(case_dir):
    # The program's directory (301 characters) passes the MAX_PATH
    # characters first read; the cut falls in its last part, so only the
    # whole path says where the program lies. The wrapper lies in the
    # directory above, where the cut path would point.
    above = long_directory(case_dir, 200 - len("Z:") + len("/useropt"))
    directory = above / ("b" * 100)
    directory.mkdir()
    return directory / "prefgen.exe", above / "opengl32.dll", (313, 213)


@pytest.mark.parametrize("layout, loaded", [
    pytest.param(_long_program_name, True, id="beside-a-long-program-name"),
    pytest.param(_long_program_directory, False, id="above-a-long-program-directory"),
])
def test_opengl_wrapper_and_a_program_path_past_max_path(
        prefgen, system_library, recording_library, layout, loaded):
    system_library("opengl32.dll", None)
    program, planted, lengths = layout(prefgen.case_dir)
    shutil.copy2(prefgen.program, program)
    runner = prefgen.for_program(program)
    shutil.copy2(recording_library, planted)
    assert (len(runner.native_path(program)), len(runner.native_path(planted))) == lengths
    log = prefgen.case_dir / "planted.log"
    env = {"WINEDLLOVERRIDES": prefgen.prefix.env["WINEDLLOVERRIDES"] + ";opengl32=n",
           "PREFGEN_PLANTED_LOG": prefgen.native_path(log)}

    probe_opengl(runner, env)

    assert (log.read_text().splitlines() if log.exists() else []) == (
        [prefgen.native_path(planted)] if loaded else [])


def test_system_library_finds_its_own_imports_in_the_system_directory(
        prefgen, system_library, recording_library):
    """A system library loaded by its full path looks for the libraries it
    imports in its own directory first, not beside the program. The control
    cache double built as occache_kin (beside the recording library) imports
    recording.dll; a copy lies in the system directory and one beside the
    program."""
    system_library("occache.dll", recording_library.parent / "occache_kin.dll")
    system_library("recording.dll", recording_library)
    runner, env, planted = plant(prefgen, recording_library, "recording.dll",
                                 "beside-the-program")
    log = prefgen.case_dir / "planted.log"
    env["PREFGEN_PLANTED_LOG"] = prefgen.native_path(log)

    result, cache = run_removal(runner, env)

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert list(cache.iterdir()) == []
    ran = log.read_text().splitlines()
    assert len(ran) == 1 and ran[0].lower().startswith("c:\\windows\\"), ran


# Loaded only on the paths that need them, or never at all.
NOT_AT_LAUNCH = {"user32.dll", "gdi32.dll", "opengl32.dll", "occache.dll", "rsaenh.dll",
                 "bcrypt.dll", "crypt32.dll"}


def loaded_libraries(stderr):
    """The file names of the libraries Wine's +loaddll trace says were
    loaded, in lower case."""
    paths = re.findall(rb'Loaded L"([^"]+)"', stderr)
    return {path.decode().replace("\\\\", "\\").rsplit("\\", 1)[-1].lower() for path in paths}


def _saved_options(runner: Runner, keys_dir, sign_tool):
    (runner.cwd / "useropt").write_bytes(encode_v1(DEFAULTS.but(driver=API_DIRECT3D9)))


def _signed_extension(runner: Runner, keys_dir, sign_tool):
    # The signature check runs: MD5 and one RSA public-key operation.
    (runner.cwd / "xrc").write_bytes(b"extension 1\n")
    subprocess.run([str(sign_tool), str(keys_dir / "xrc-test-private.pem"), "xrc"],
                   cwd=runner.cwd, check=True, capture_output=True)


LAUNCHES = [
    pytest.param("prefgen", _saved_options, ["-stdout"], id="saved-options"),
    pytest.param("prefgen", _saved_options, ["-DX9", "-windowed", "-save", "-stdout"],
                 id="choices-saved"),
    pytest.param("prefgen_testkey", _signed_extension, ["-stdout"], id="signed-extension"),
]


@pytest.mark.parametrize("program, prepare, args", LAUNCHES)
def test_launch_time_call_loads_only_what_it_imports(
        request, program, prepare, args, keys_dir, sign_tool):
    runner = request.getfixturevalue(program)
    prepare(runner, keys_dir, sign_tool)

    result = runner.run(*args, env={"WINEDEBUG": "+loaddll"})

    assert result.status == 0
    loaded = loaded_libraries(result.stderr)
    # The trace is there: the program's own imports are named in it.
    assert {"advapi32.dll", "kernel32.dll", "msvcrt.dll"} <= loaded, result.stderr[-2000:]
    assert loaded & NOT_AT_LAUNCH == set()
