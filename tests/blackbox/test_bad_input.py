"""Outside data of awkward sizes and shapes: a huge sparse useropt, a search
path of ten thousand directories, a huge xrc.sig, registry files that are
not what the stand-in reads or that hold lines it does not understand."""

import subprocess
import time

import pytest

from expected import document
from testkit.runners import PRODUCT_KEY, Runner
from useropt import DEFAULTS, DISTINCT, OTHER, decode_v15, encode_v1

# Generous bounds for a loaded machine; reading 2 GiB, or a search path
# handled in quadratic time, takes far longer.
QUICK = {"host": 3.0, "wine": 15.0}


def timed_run(runner: Runner, *args, env=None):
    started = time.monotonic()
    result = runner.run(*args, env=env)
    return result, time.monotonic() - started


def test_sparse_2_gib_useropt_is_read_only_at_its_start(prefgen):
    useropt = prefgen.cwd / "useropt"
    with open(useropt, "wb") as out:
        out.write(encode_v1(DISTINCT))
        out.truncate(2 << 30)

    result, seconds = timed_run(prefgen, "-stdout")

    assert result.stdout == prefgen.console(document(DISTINCT, saved_file_found=True))
    assert result.status == 0
    assert seconds < QUICK[prefgen.kind], seconds
    assert useropt.stat().st_size == 2 << 30


@pytest.mark.host_only("Windows limits an environment variable to 32,767 characters")
def test_search_path_of_ten_thousand_directories(prefgen):
    names = ["d/%d" % i for i in range(10000)]
    for name in (names[0], names[-1]):
        (prefgen.cwd / name).mkdir(parents=True)
    (prefgen.cwd / names[-1] / "useropt").write_bytes(encode_v1(OTHER))

    result, seconds = timed_run(prefgen, "-lowres", env={"CONFIG_PATH": " ".join(names)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (prefgen.cwd / "readlog.txt").read_bytes().startswith(
        b"Trying to read standard file: d/9999/useropt\nopened standard file")
    assert decode_v15((prefgen.cwd / "d/0/useropt").read_bytes()) == OTHER.but(res=0)
    assert seconds < QUICK[prefgen.kind], seconds


def test_one_mib_signature_gives_no_block(prefgen_testkey, sign_tool, keys_dir):
    cwd = prefgen_testkey.cwd
    (cwd / "xrc").write_bytes(b"want-fog #f\n")
    subprocess.run([str(sign_tool), str(keys_dir / "xrc-test-private.pem"), "xrc"], cwd=cwd,
                   check=True, capture_output=True)
    # The valid signature, at the end of a megabyte of zero bytes: as a
    # number the same, but far longer than the key.
    signature = (cwd / "xrc.sig").read_bytes()
    (cwd / "xrc.sig").write_bytes(bytes((1 << 20) - len(signature)) + signature)

    result, seconds = timed_run(prefgen_testkey, "-stdout")

    assert result.stdout == prefgen_testkey.console(document(DEFAULTS))
    assert (result.status, result.stderr) == (0, b"")
    assert seconds < QUICK[prefgen_testkey.kind], seconds


REGISTRY_FILE = pytest.mark.host_only("the registry file of the Linux stand-in")

PRODUCT_SECTION = "[%s]" % PRODUCT_KEY
UTF16 = ("REGEDIT4\r\n\r\n%s\r\n\r\n" % PRODUCT_SECTION).encode("utf-16")


@REGISTRY_FILE
@pytest.mark.parametrize("data", [
    pytest.param(UTF16, id="utf-16-with-byte-order-mark"),
    pytest.param(b"\xef\xbb\xbf" + ("REGEDIT4\n\n%s\n" % PRODUCT_SECTION).encode(),
                 id="utf-8-byte-order-mark"),
    pytest.param(b"\x00" * 64, id="nul-bytes"),
])
def test_registry_file_in_another_form_holds_no_key(prefgen, data):
    prefgen.registry_file.write_bytes(data)

    result = prefgen.run("-stdout")

    assert (result.status, result.stderr) == (7, b"")
    assert result.stdout == document(DEFAULTS)
    assert prefgen.registry_file.read_bytes() == data


GARBAGE = [
    "garbage without quotes",
    "\"unterminated=dword:1",
    "\"Name\"",
    "=\"no name\"",
    "[unterminated section",
    "\x01\x02\x7f\xff\xfe binary",
    "\"Tail\"=dword:1 trailing",
    "x" * 100000,
]


@REGISTRY_FILE
@pytest.mark.parametrize("line_end", ["\n", "\r\n"], ids=["lf", "crlf"])
def test_registry_garbage_lines_are_kept(prefgen, line_end):
    lines = ["REGEDIT4", "", PRODUCT_SECTION] + GARBAGE + [""]
    prefgen.registry_file.write_bytes(line_end.join(lines).encode("latin-1"))

    result = prefgen.run("-stdout", "-DX9", "-windowed")

    assert (result.status, result.stderr) == (0, b"")
    text = prefgen.registry_file.read_bytes().decode("latin-1")
    kept = text.split("\n")
    # Each line not understood stays as it was, in its place.
    assert kept[3:3 + len(GARBAGE)] == GARBAGE
    assert kept[3 + len(GARBAGE):3 + len(GARBAGE) + 3] == [
        '"UsingWindowedMode"=dword:00000001', '"LastScreenSize"="640x480"',
        '"GfxApiUsed"=dword:0000000a']
