"""Which view of HKEY_LOCAL_MACHINE\\SOFTWARE the Windows builds use, in a
64-bit Wine prefix: the one 32-bit programs see (the game client is one), in
both builds. The other cases seed and read the registry through that view;
these look at it from outside: a 32-bit program's own reading, and the 64-bit
view beside it."""

import subprocess
from pathlib import Path

import pytest

from testkit.regedit import regedit_text
from testkit.runners import PRODUCT_KEY
from testkit.wine import REG, WINE

pytestmark = pytest.mark.wine_only("registry views exist only on Windows")

# Wine's 32-bit loader and the 32-bit registry tool, which knows no view but
# that of 32-bit programs.
WINE32 = "/usr/lib/wine/wine"
REG32 = r"C:\windows\syswow64\reg.exe"


def reg(prefix, loader, tool, *args):
    """Runs Wine's registry tool; its status and output as text."""
    done = subprocess.run([loader, tool, *args], env=prefix.env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return done.returncode, (done.stdout + done.stderr).decode(errors="replace")


def query(prefix, loader, tool, *view):
    """The product key's values as `reg query` lists them, folded to lower
    case: {name: (type, data)}; None when the key is not there."""
    status, output = reg(prefix, loader, tool, "query", PRODUCT_KEY, *view)
    if status != 0:
        assert "Unable to find" in output, output
        return None
    values = {}
    for line in output.splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) == 3 and fields[1].startswith("REG_"):
            values[fields[0].lower()] = (fields[1], fields[2])
    return values


def test_a_32_bit_program_reads_what_was_written(prefgen):
    assert Path(WINE32).is_file(), "no 32-bit Wine loader: scripts/setup/wine32.sh sets it up"

    result = prefgen.run("-windowed", "-DX9", "-stdout")

    assert (result.status, result.stderr) == (0, b"")
    seen = query(prefgen.prefix, WINE32, REG32)
    assert seen == {
        "usingwindowedmode": ("REG_DWORD", "0x1"),
        "lastscreensize": ("REG_SZ", "640x480"),
        "gfxapiused": ("REG_DWORD", "0xa"),
    }
    # The 64-bit view of the same path holds nothing of it.
    assert query(prefgen.prefix, WINE, REG, "/reg:64") is None


def test_a_product_key_only_in_the_64_bit_view_is_not_found(prefgen, tmp_path):
    # The 32-bit view has the key's parent only.
    prefgen.seed_registry(regedit_text({PRODUCT_KEY.rsplit("\\", 1)[0]: {}}))
    seed = tmp_path / "64.reg"
    seed.write_text(regedit_text({PRODUCT_KEY: {"GfxApiUsed": ("dword", 5)}}))
    assert reg(prefgen.prefix, WINE, REG, "import", prefgen.native_path(seed), "/reg:64")[0] == 0
    try:
        result = prefgen.run("-stdout")

        assert result.status == 7
        assert query(prefgen.prefix, WINE, REG, "/reg:64") == {"gfxapiused": ("REG_DWORD", "0x5")}
    finally:
        status, output = reg(prefgen.prefix, WINE, REG, "delete",
                             PRODUCT_KEY.rsplit("\\", 2)[0], "/f", "/reg:64")
        assert status == 0, output
