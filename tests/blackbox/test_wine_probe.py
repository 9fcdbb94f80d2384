"""The OpenGL probe of the Windows build under Wine. With an X display
(Xvfb, started through xvfb-run, and Mesa's software renderers) Wine offers
driver pixel formats, so the probe gets a context and records the driver's
strings; without a display it reports its failure and keeps what was stored.

The strings are not compared with fixed names: the checks use what Mesa lets
a run choose (the renderer, the version it reports) through its environment."""

import re
import subprocess
import time

import pytest

from conftest import system_library_replacer
from expected import display_record, document
from testkit.regedit import regedit_text
from testkit.runners import PRODUCT_KEY, Runner, WineRunner, key_values
from testkit.wine import DLL_OVERRIDES, REG, WINE, run_quietly
from useropt import API_DIRECT3D9, API_OPENGL, DEFAULTS, decode_v15, encode_v1

pytestmark = pytest.mark.wine_only("the probe's Windows calls")

# Left by an earlier run; a probe that does not run, or fails, keeps them.
EARLIER = {"OGLVendor": ("sz", "Old Vendor"), "OGLRenderer": ("sz", "Old Renderer"),
           "OGLVersion": ("sz", "1.1")}
PROBED = ("oglvendor", "oglrenderer", "oglversion")

OPENGL = DEFAULTS.but(driver=API_OPENGL)


@pytest.fixture(scope="module")
def display():
    """An X server for the module: the variables a client needs to reach it."""
    server = subprocess.Popen(
        ["xvfb-run", "-a", "sh", "-c", 'echo "$DISPLAY"; echo "$XAUTHORITY"; exec cat'],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        name = server.stdout.readline().decode().strip()
        authority = server.stdout.readline().decode().strip()
        if not name:
            pytest.fail("xvfb-run started no X server")
        yield {"DISPLAY": name, "XAUTHORITY": authority}
    finally:
        # cat ends, and xvfb-run stops the server behind it.
        server.stdin.close()
        server.wait(timeout=30)


@pytest.fixture(scope="module")
def display_prefix(wine_prefix, display, tmp_path_factory):
    prefix = wine_prefix.with_display(tmp_path_factory.mktemp("wine-display"), display)
    yield prefix
    # Before the X server goes: Wine's processes end while they still reach it.
    prefix.close()


@pytest.fixture
def gl(prefgen: Runner, display_prefix) -> WineRunner:
    """The release program in a fresh case of the prefix with a display."""
    runner = WineRunner(prefgen.program, prefgen.case_dir, display_prefix)
    runner.seed_registry(regedit_text({PRODUCT_KEY: EARLIER}))
    return runner


def check_written(runner: Runner, result, record=OPENGL, saved_file_found=False):
    """The run wrote the whole document and the display record, and the probe
    succeeded silently; gives the three strings it stored."""
    assert result.status == 0
    assert result.stdout == runner.console(document(record, saved_file_found=saved_file_found))
    assert result.stderr == b""
    stored = key_values(runner.read_registry())
    for name, value in display_record(record).items():
        assert stored[name.lower()] == value
    assert stored["gfxapiused"] == ("dword", 1)
    strings = {}
    for name in PROBED:
        kind, text = stored[name]
        assert kind == "sz" and text, "%s holds %r" % (name, stored[name])
        strings[name] = text
    # Each value is replaced, none kept from before.
    assert all(strings[name.lower()] != text for name, (_, text) in EARLIER.items())
    # Every OpenGL version string starts with "major.minor".
    assert re.match(r"\d+\.\d+", strings["oglversion"])
    return strings


def test_probe_records_the_drivers_strings(gl):
    result = gl.run("-OGL", "-stdout")

    check_written(gl, result)


def test_stored_strings_follow_the_driver(gl):
    # Mesa picks its renderer and the version it reports from the environment.
    first = check_written(gl, gl.run(
        "-OGL", "-stdout", env={"GALLIUM_DRIVER": "llvmpipe", "MESA_GL_VERSION_OVERRIDE": "2.1"}))
    gl.seed_registry(regedit_text({PRODUCT_KEY: EARLIER}))
    second = check_written(gl, gl.run(
        "-OGL", "-stdout", env={"GALLIUM_DRIVER": "softpipe", "MESA_GL_VERSION_OVERRIDE": "3.0"}))

    assert first["oglvendor"] == second["oglvendor"]
    assert first["oglrenderer"] != second["oglrenderer"]
    assert first["oglversion"].startswith("2.1 ")
    assert second["oglversion"].startswith("3.0 ")


# The saved record (None: no file), the arguments, whether the probe runs.
CHOICES = [
    pytest.param(None, ["-DX9", "-stdout"], False, id="direct3d-chosen"),
    pytest.param(DEFAULTS.but(driver=API_DIRECT3D9), ["-NoOverride", "-OGL", "-stdout"], False,
                 id="saved-interface-kept"),
    pytest.param(OPENGL, ["-stdout"], True, id="opengl-saved"),
    pytest.param(DEFAULTS, ["-NoOverride", "-OGL", "-stdout"], True,
                 id="opengl-replaces-default-interface"),
]


@pytest.mark.parametrize("saved, args, probes", CHOICES)
def test_probe_runs_when_opengl_is_the_choice(gl, saved, args, probes):
    if saved is not None:
        (gl.cwd / "useropt").write_bytes(encode_v1(saved))

    result = gl.run(*args)

    if probes:
        check_written(gl, result, saved.but(driver=API_OPENGL), saved_file_found=True)
    else:
        assert (result.status, result.stderr) == (0, b"")
        stored = key_values(gl.read_registry())
        assert {name: stored[name] for name in PROBED} == \
            {name.lower(): value for name, value in EARLIER.items()}
        assert stored["gfxapiused"] == ("dword", 10)


def test_no_probe_without_the_product_key(gl):
    gl.seed_registry(regedit_text({PRODUCT_KEY.rsplit("\\", 1)[0]: {}}))
    before = gl.registry_state()

    result = gl.run("-OGL", "-stdout")

    assert (result.status, result.stderr) == (7, b"")
    assert result.stdout == gl.console(document(OPENGL))
    assert gl.registry_state() == before


def test_probe_without_a_display_fails_and_keeps_the_values(prefgen):
    prefgen.seed_registry(regedit_text({PRODUCT_KEY: EARLIER}))

    result = prefgen.run("-OGL", "-stdout")

    assert result.status == 0
    assert result.stdout == prefgen.console(document(OPENGL))
    # Without a display Wine describes no pixel format at all. Handles are
    # written as the system's stream library writes a pointer: every hex
    # digit of its width.
    digits = b"{%d}" % (prefgen.pointer_bits // 4)
    assert re.fullmatch(
        rb"failing OGL Check: DescribePixelFormat returns 0, hWnd: 0x0" + digits +
        rb" hDC: 0x[0-9A-F]" + digits + rb"  GetLastError=(\d+|ERROR_MOD_NOT_FOUND)\r\n"
        rb"Error: OGL mode set, but detected no OpenGL hardware support!\r\n",
        result.stderr), result.stderr
    stored = key_values(prefgen.read_registry())
    assert stored == {**{name.lower(): value for name, value in EARLIER.items()},
                      **{name.lower(): value for name, value in display_record(OPENGL).items()}}


def test_layer_calls_on_the_display(gl):
    """The unit tests that need a desktop: the real message box's caption,
    text, button, owner and place, read through a hook; the pixel format a
    window's device context holds after the layer set it; and the class and
    window the layer made, read back."""
    tests = gl.for_program(gl.program.parent / "prefgen_tests.exe")

    result = tests.run("--gtest_filter=*OnADisplay*", env={"PREFGEN_TEST_DISPLAY": "1"},
                       timeout=120)

    output = result.stdout.decode(errors="replace")
    assert result.status == 0, output
    assert "[  PASSED  ] 3 tests." in output, output
    assert "SKIPPED" not in output, output


# How long one call into the driver may take before the probe gives up on it.
CALL_LIMIT = 5.0
# What the driver library's double answers.
DOUBLE_STRINGS = {"oglvendor": ("sz", "Double Vendor"), "oglrenderer": ("sz", "Double Renderer"),
                  "oglversion": ("sz", "1.1 Double")}
# A write to address 0. The emulated 32-bit Wine here may raise it as an
# illegal instruction (0xC000001D) in place of an access violation.
FAULT_CODES = {64: {b"0xC0000005"}, 32: {b"0xC0000005", b"0xC000001D"}}


@pytest.fixture(scope="module")
def no_crash_debugger(display_prefix):
    """Wine starts its crash debugger for a process that faults and lets it
    write its report on the process's standard output; a debugger that
    exits at once leaves the output to the program."""
    aedebug = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
    for view in ("/reg:64", "/reg:32"):
        for name, data in (("Debugger", "cmd /c exit"), ("Auto", "1")):
            run_quietly([WINE, REG, "add", aedebug, "/v", name, "/d", data, "/f", view],
                        display_prefix.env, timeout=60)


@pytest.fixture
def double(gl, opengl_library, no_crash_debugger):
    """The program on the display, in a case whose system directory holds the
    driver library's double in place of the system's opengl32.dll."""
    replacer = system_library_replacer(gl)
    next(replacer)("opengl32.dll", opengl_library)
    yield gl
    next(replacer, None)


# What the double does wrong (None: nothing), and the line the run prints:
# "fault" stands for the fault's line with its code.
DRIVERS = [
    pytest.param("fault:wglCreateContext", b"fault", id="fault-in-wglCreateContext"),
    pytest.param("fault:glGetString", b"fault", id="fault-in-glGetString"),
    pytest.param("hang:wglMakeCurrent",
                 b"Error: the OpenGL driver stopped responding in wglMakeCurrent\r\n",
                 id="hang-in-wglMakeCurrent"),
    pytest.param("hang:wglCreateContext",
                 b"Error: the OpenGL driver stopped responding in wglCreateContext\r\n",
                 id="hang-in-wglCreateContext"),
    pytest.param(None, b"", id="driver-that-behaves"),
]


def run_with_double(runner, misbehaviour):
    """Runs the program with the double doing as told; the result and the
    seconds the run took."""
    # Wine prefers its own opengl32 to one in the system directory unless told.
    env = {"PREFGEN_OPENGL_DOUBLE": misbehaviour, "WINEDLLOVERRIDES": DLL_OVERRIDES + ";opengl32=n"}
    started = time.monotonic()
    result = runner.run("-OGL", "-stdout", env=env)
    return result, time.monotonic() - started


@pytest.mark.parametrize("misbehaviour, line", DRIVERS)
def test_driver_that_faults_or_hangs_ends_the_probe_not_the_run(double, misbehaviour, line):
    # Starting the run and its probe process takes more than 2 s under the
    # emulated 32-bit Wine: the time allowed counts from a run whose driver
    # behaves.
    _, usual = run_with_double(double, None)
    double.seed_registry(regedit_text({PRODUCT_KEY: EARLIER}))

    result, taken = run_with_double(double, misbehaviour)

    assert result.status == 0
    assert result.stdout == double.console(document(OPENGL))
    if line == b"fault":
        call = misbehaviour.split(":")[1].encode()
        match = re.fullmatch(rb"Error: the OpenGL driver failed in " + call +
                             rb", code=(0x[0-9A-F]{8})\r\n", result.stderr)
        assert match and match.group(1) in FAULT_CODES[double.pointer_bits], result.stderr
    else:
        assert result.stderr == line
    stored = key_values(double.read_registry())
    assert stored["gfxapiused"] == ("dword", 1)
    assert {name: stored[name] for name in PROBED} == (
        DOUBLE_STRINGS if misbehaviour is None
        else {name.lower(): value for name, value in EARLIER.items()})
    assert taken <= usual + CALL_LIMIT + 2, (taken, usual)
    if misbehaviour and misbehaviour.startswith("hang:"):
        # The hung call had its full time.
        assert taken >= CALL_LIMIT, taken


def test_channel_variable_alone_does_not_make_a_probe_process(prefgen):
    """Only the probe's own start, with a pipe it hands over, makes a probe
    process: the variable with a handle value (among them, under Wine, those
    of the run's own standard pipes) or with junk leaves an ordinary run."""
    for value in ["4", "8", "c", "10", "junk"]:
        result = prefgen.run("-DX9", "-stdout", env={"PREFGEN_OPENGL_PROBE_CHANNEL": value})

        assert (result.status, result.stderr) == (0, b""), value
        assert result.stdout == prefgen.console(document(DEFAULTS.but(driver=API_DIRECT3D9))), value


# What a launcher that passes its handles on sets the variable to, with
# "{write}" and "{read}" for the two ends of its own pipe, which holds a line
# of its own as long as a token: the form a probe process once took, and the
# form it takes now with a token the pipe does not hold.
LAUNCHER_VALUES = [
    pytest.param("{write}", id="its-pipe-alone"),
    pytest.param("{write},{read},00112233445566778899aabbccddeeff",
                 id="its-pipe-and-a-token-it-does-not-hold"),
]


@pytest.mark.parametrize("value", LAUNCHER_VALUES)
def test_launcher_that_passes_its_handles_on_gets_an_ordinary_run(prefgen, value):
    """Started by the launcher double (launch_with_pipe.exe, beside the
    program), the run prints the whole document, saves and records as any
    run, and leaves the launcher's pipe as it was."""
    launcher = prefgen.for_program(prefgen.program.parent / "launch_with_pipe.exe")
    chosen = DEFAULTS.but(driver=API_DIRECT3D9, use_windowed_mode=True, res=0)

    result = launcher.run(value, prefgen.native_path(prefgen.program), "-DX9", "-windowed",
                          "-stdout")

    assert (result.status, result.stderr) == (0, b"")
    assert result.stdout == prefgen.console(document(chosen))
    assert decode_v15((prefgen.cwd / "useropt").read_bytes()) == chosen
    assert key_values(prefgen.read_registry()) == {
        name.lower(): data for name, data in display_record(chosen).items()}
