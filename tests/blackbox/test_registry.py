"""The display record: the values stored under the product key after the
document, and exit status 7 when the key cannot be opened."""

import re
import resource

import pytest

from expected import check_document_stderr, display_record, document
from testkit.regedit import parse_regedit, regedit_text
from testkit.runners import PRODUCT_KEY, HostRunner, key_values, skip_if_sanitized
from useropt import (API_DIRECT3D8, API_DIRECT3D8_CHOSEN, API_DIRECT3D9, API_NONE, API_OPENGL,
                     DEFAULTS, encode_v1)

D = DEFAULTS

# Left by an earlier run; a run that does not write them keeps them.
EARLIER = {"OGLVendor": ("sz", "Old Vendor"), "OGLVersion": ("sz", "1.1")}

RECORDS = [
    pytest.param(D.but(res=0), id="res-0"),
    pytest.param(D, id="res-1"),
    pytest.param(D.but(res=2), id="res-2"),
    pytest.param(D.but(res=3), id="res-3"),
    pytest.param(D.but(res=4, use_windowed_mode=True), id="res-4-windowed"),
    pytest.param(D.but(res=5), id="res-5"),
    pytest.param(D.but(res=200), id="res-200"),
    pytest.param(D.but(driver=API_OPENGL), id="driver-0"),
    pytest.param(D.but(driver=API_DIRECT3D8), id="driver-1"),
    pytest.param(D.but(driver=API_DIRECT3D9, use_windowed_mode=True), id="driver-3-windowed"),
    pytest.param(D.but(driver=API_NONE), id="driver-4"),
    pytest.param(D.but(driver=API_DIRECT3D8_CHOSEN), id="driver-5"),
    pytest.param(D.but(driver=6), id="driver-6"),
    pytest.param(D.but(driver=255), id="driver-255"),
]


@pytest.mark.parametrize("record", RECORDS)
def test_display_record_values(prefgen, record):
    prefgen.seed_registry(regedit_text({PRODUCT_KEY: EARLIER}))
    (prefgen.cwd / "useropt").write_bytes(encode_v1(record))

    result = prefgen.run("-stdout")

    assert result.status == 0
    check_document_stderr(prefgen, result.stderr, record)
    assert result.stdout == prefgen.console(document(record, saved_file_found=True))
    stored = key_values(prefgen.read_registry())
    assert stored == {name.lower(): value
                      for name, value in {**EARLIER, **display_record(record)}.items()}
    width, height = stored["lastscreensize"][1].split("x")
    assert prefgen.console(("win-size %s %s\n" % (width, height)).encode()) in result.stdout


SEEDED = (
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"
    "\"Path\"=\"C:\\\\Games\\\\Corvane \\\"Online\\\"\"\n"
    "\n"
    "[hkey_local_machine\\software\\CORVANE\\corvane online\\zindara]\n"
    "\"gfxapiused\"=dword:00000005\n"
    "\"LASTSCREENSIZE\"=\"1x1\"\n"
    "\"InstallDir\"=\"C:\\\\Zindara\"\n"
    "\"Flags\"=hex:01,02,ff\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Online\\Zindara\\Patches]\n"
    "\"Level\"=dword:0000002a\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\n"
    "@=\"default value\"\n"
    "\n"
)


@pytest.mark.parametrize("line_end", ["\n", "\r\n"], ids=["lf", "crlf"])
def test_other_keys_and_values_are_kept(prefgen, line_end):
    prefgen.seed_registry(SEEDED.replace("\n", line_end))
    before = prefgen.read_registry()

    result = prefgen.run("-stdout", "-windowed", "-DX9")

    assert (result.status, result.stderr) == (0, b"")
    after = prefgen.read_registry()
    product = PRODUCT_KEY.lower()
    assert {k: v for k, v in after.items() if k.lower() != product} == \
        {k: v for k, v in before.items() if k.lower() != product}
    # Names compare without regard to case: existing values are replaced,
    # never doubled.
    assert key_values(after) == {
        "gfxapiused": ("dword", 10),
        "lastscreensize": ("sz", "640x480"),
        "usingwindowedmode": ("dword", 1),
        "installdir": ("sz", "C:\\Zindara"),
        "flags": ("raw", "hex:01,02,ff"),
    }


@pytest.mark.host_only("the registry file of the Linux stand-in")
def test_registry_file_is_replaced_without_leftovers(prefgen):
    prefgen.seed_registry(SEEDED)

    result = prefgen.run("-stdout", "-windowed", "-DX9")

    assert (result.status, result.stderr) == (0, b"")
    assert key_values(prefgen.read_registry())["gfxapiused"] == ("dword", 10)
    assert [p.name for p in prefgen.registry_file.parent.iterdir()] == ["system.reg"]


def _remove(runner: HostRunner):
    runner.registry_file.unlink()


def _directory(runner: HostRunner):
    runner.registry_file.unlink()
    runner.registry_file.mkdir()


def _text(text):
    return lambda runner: runner.seed_registry(text)


REGISTRY_FILE = pytest.mark.host_only("the registry file of the Linux stand-in")

NO_KEY = [
    pytest.param(_remove, id="file-missing", marks=REGISTRY_FILE),
    pytest.param(_directory, id="unreadable", marks=REGISTRY_FILE),
    pytest.param(_text(""), id="empty-file", marks=REGISTRY_FILE),
    pytest.param(_text("Windows Registry Editor Version 5.00\n\n[%s]\n\n" % PRODUCT_KEY),
                 id="not-regedit4", marks=REGISTRY_FILE),
    pytest.param(_text(regedit_text({PRODUCT_KEY.rsplit("\\", 1)[0]: {"X": ("dword", 1)}})),
                 id="parent-key-only"),
    pytest.param(_text(regedit_text({PRODUCT_KEY + "2": {"X": ("dword", 1)}})),
                 id="longer-name-only"),
    # In a real registry a subkey cannot exist without the key above it.
    pytest.param(_text(regedit_text({PRODUCT_KEY + "\\Sub": {}, PRODUCT_KEY + "2": {}})),
                 id="neighbouring-keys-only", marks=REGISTRY_FILE),
    pytest.param(_text(regedit_text({PRODUCT_KEY.replace("HKEY_LOCAL_MACHINE",
                                                         "HKEY_CURRENT_USER"): {}})),
                 id="other-root"),
]


@pytest.mark.parametrize("make", NO_KEY)
def test_no_product_key_gives_status_7_after_whole_document(prefgen, make):
    make(prefgen)
    before = prefgen.registry_state()

    result = prefgen.run("-stdout", "-OGL")

    assert result.status == 7
    assert result.stdout == prefgen.console(document(D.but(driver=API_OPENGL)))
    assert result.stderr == b""
    assert prefgen.registry_state() == before


@REGISTRY_FILE
def test_registry_in_missing_directory(prefgen):
    result = prefgen.run("-stdout", env={"PREFGEN_REGISTRY": str(prefgen.case_dir / "no" / "r")})

    assert (result.status, result.stderr) == (7, b"")
    assert result.stdout == prefgen.console(document(D))
    assert not (prefgen.case_dir / "no").exists()


def _sparse_file(runner, start, size):
    with open(runner.registry_file, "wb") as registry:
        registry.write(start)
        registry.truncate(size)


# Registry files far larger than the program may take in memory: one that
# is not REGEDIT4 is refused after its first line, unread beyond it; a
# REGEDIT4 one fails as a malformed one, never with a crash.
LARGE_FILES = [
    pytest.param(b"REGEDIT5\n", 4 << 30, 64 << 10, id="not-regedit4"),
    pytest.param(b"REGEDIT4\n", 2 << 30, None, id="regedit4"),
]


@REGISTRY_FILE
@pytest.mark.parametrize("start,size,most_read", LARGE_FILES)
def test_registry_file_too_large_for_memory(prefgen, tmp_path, start, size, most_read):
    skip_if_sanitized(prefgen, "reserves more address space than the limit allows")
    _sparse_file(prefgen, start, size)
    log = tmp_path / "reads.log"
    limit = ["prlimit", "--as=%d" % (1 << 30), "--"]

    result = prefgen.run("-stdout", wrapper=["strace", "-y", "-e", "trace=read", "-o", str(log),
                                             *limit], timeout=120)

    assert (result.status, result.stderr) == (7, b"")
    assert result.stdout == prefgen.console(document(D))
    if most_read is not None:
        registry = "<%s>" % prefgen.registry_file
        counts = [re.search(r"= (-?\d+)", line) for line in log.read_text().splitlines()
                  if registry in line]
        assert sum(max(0, int(count.group(1))) for count in counts if count) <= most_read


def _hex_rows(count, wrapped):
    """count rows of 25 bytes of hex data: one value wrapped as the registry
    editor wraps it, or as many values."""
    row = ",".join(["ab"] * 25)
    if wrapped:
        values = ['"Blob"=hex:%s,\\' % row] + ["  %s,\\" % row] * (count - 2) + ["  " + row]
    else:
        values = ['"Blob%d"=hex:%s' % (i, row) for i in range(count)]
    return "\n".join(values)


def _cpu_seconds_of(run):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = run()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return result, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


@REGISTRY_FILE
def test_wrapped_value_costs_what_its_bytes_cost(prefgen):
    # 3 MB of values in another key, either way; the processor time of the
    # run, not the time on the clock, so that a busy machine slows both alike.
    seconds = {}
    for wrapped in (False, True):
        values = _hex_rows(40000, wrapped)
        prefgen.seed_registry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n%s\n\n[%s]\n\n"
                              % (values, PRODUCT_KEY))
        result, seconds[wrapped] = _cpu_seconds_of(lambda: prefgen.run("-stdout"))

        assert (result.status, result.stderr) == (0, b"")
        text = prefgen.registry_file.read_text("latin-1")
        assert "]\n%s\n\n[" % values in text
        product = parse_regedit("REGEDIT4\n\n" + text[text.index("[%s]" % PRODUCT_KEY):])
        assert key_values(product) == {
            name.lower(): value for name, value in display_record(D).items()}

    assert seconds[True] <= 4 * seconds[False] + 0.25, seconds
