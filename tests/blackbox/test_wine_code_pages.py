"""Names in the double-byte code pages, under Wine: Japanese (932),
Simplified Chinese (936) and Traditional Chinese (950), where the second
byte of a two-byte character may be 0x5C, the byte of "\\". A search
directory whose name ends in such a character is read and saved to; one
with it in the middle, and one without it, the same; a control cache
directory so named loses the control's files and nothing beside it.

Wine takes its ANSI code page from the locale: each case runs Wine's
programs (the registry's import among them) in a locale compiled by
localedef into a directory of the session's own (LOCPATH), so the
machine's locales stay as they are. The names are UTF-8 on the disk; the
program sees them in the code page.

Wine 8's GetEnvironmentVariableA returns such a value one byte short for
each two-byte character in it, as it does for any program; so a word
follows the directory in CONFIG_PATH, and it is that word that is cut."""

import os
import shutil
import subprocess

import pytest

from testkit.regedit import regedit_text
from testkit.runners import PRODUCT_KEY
from testkit.wine import import_registry
from useropt import OTHER, encode_v1

pytestmark = pytest.mark.wine_only("code pages are Windows'")

OLD = encode_v1(OTHER)
NEW = encode_v1(OTHER.but(show_fps_meter=True))
SETTINGS_KEY = (r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion"
                r"\Internet Settings")
# Longer than the cut: one byte for each two-byte character of the value.
CUT_WORD = " cut-from-the-end"

# Each code page: the locale Wine maps to it, Python's codec for it, and
# three names: one ending in a character whose second byte is 0x5C, one
# with that character in the middle, one without such a character.
CODE_PAGES = {
    932: ("ja_JP.UTF-8", "cp932", {"end": "機能", "middle": "能力", "control": "ゲーム"}),
    936: ("zh_CN.UTF-8", "gbk", {"end": "数据乗", "middle": "乗客", "control": "游戏"}),
    950: ("zh_TW.UTF-8", "cp950", {"end": "成功", "middle": "功能", "control": "遊戲"}),
}
CASES = [pytest.param(code_page, kind, id="%d-%s" % (code_page, kind))
         for code_page in CODE_PAGES for kind in ("end", "middle", "control")]


def name_of(code_page, kind):
    """The name of that kind in the code page, checked to be spelt as its
    kind says."""
    _, codec, names = CODE_PAGES[code_page]
    spelt = names[kind].encode(codec)
    ends = spelt.endswith(b"\\")
    assert {"end": ends, "middle": b"\\" in spelt and not ends,
            "control": b"\\" not in spelt}[kind], (code_page, kind, spelt)
    return names[kind]


@pytest.fixture(scope="session")
def locales(tmp_path_factory):
    """A directory for LOCPATH, and a function that compiles a locale into
    it once and returns its name."""
    if not shutil.which("localedef") or not os.path.isdir("/usr/share/i18n/locales"):
        pytest.fail("localedef and the locale sources are missing; scripts/setup/packages.sh "
                    "installs them (locales)")
    directory = tmp_path_factory.mktemp("locales")

    def compiled(name):
        if not (directory / name).is_dir():
            source, charmap = name.split(".")
            subprocess.run(["localedef", "-i", source, "-f", charmap, str(directory / name)],
                           check=True, capture_output=True)
        return name

    return directory, compiled


@pytest.fixture
def in_code_page(prefgen, locales, monkeypatch):
    """Runs the case's Wine programs in a code page's locale: in(code page)
    gives the codec that spells the program's names."""
    directory, compiled = locales

    def enter(code_page):
        locale, codec, _ = CODE_PAGES[code_page]
        monkeypatch.setitem(prefgen.prefix.env, "LOCPATH", str(directory))
        monkeypatch.setitem(prefgen.prefix.env, "LC_ALL", compiled(locale))
        return codec

    return enter


@pytest.mark.parametrize("trailing", ["", "\\"], ids=["as-named", "trailing-backslash"])
@pytest.mark.parametrize("code_page,kind", CASES)
def test_search_directory_is_read_and_saved_to(prefgen, in_code_page, code_page, kind,
                                               trailing):
    codec = in_code_page(code_page)
    directory = prefgen.case_dir / "cfg" / name_of(code_page, kind)
    directory.mkdir(parents=True)
    (directory / "useropt").write_bytes(OLD)
    named = prefgen.native_path(directory)

    result = prefgen.run("-show_fps", env={"CONFIG_PATH": named + trailing + CUT_WORD})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (prefgen.cwd / "readlog.txt").read_bytes().startswith(
        b"Trying to read standard file: %s/useropt\nopened standard file" % named.encode(codec))
    assert (directory / "useropt").read_bytes() == NEW
    assert sorted(os.listdir(prefgen.cwd)) == ["readlog.txt"]


@pytest.mark.parametrize("code_page,kind", CASES)
def test_cache_directory_loses_the_control_and_nothing_beside_it(prefgen, in_code_page,
                                                                 code_page, kind):
    codec = in_code_page(code_page)
    parent = prefgen.case_dir / "caches"
    cache = parent / name_of(code_page, kind)
    beside = ["zdinst.dll", "zdinst.inf", "beside/zdinst.dll"]
    inside = ["zdinst.dll", "zdinst.inf", "other.txt", name_of(code_page, "middle") + "/zdinst.dat"]
    for root, entries in ((parent, beside), (cache, inside)):
        for entry in entries:
            (root / entry).parent.mkdir(parents=True, exist_ok=True)
            (root / entry).write_bytes(b"control")
    log = prefgen.case_dir / "occache.log"
    # `reg import` reads the file in the locale's code page, where a second
    # byte 0x5C is no escape; the test kit's reader, which keeps track of
    # what each seeding brings in, would take it for one. So a placeholder
    # goes in first, which the next case's seeding takes away, and then the
    # value, quoted by characters and spelt in the code page.
    prefgen.seed_registry(regedit_text({
        PRODUCT_KEY: {}, SETTINGS_KEY: {"ActiveXCache": ("sz", "placeholder")}}))
    import_registry(regedit_text({
        SETTINGS_KEY: {"ActiveXCache": ("sz", prefgen.native_path(cache))},
    }).encode(codec).decode("latin-1"), prefgen.case_dir / "seed.reg", prefgen.prefix.env)

    result = prefgen.run("-uninstall_activex",
                         env={"PREFGEN_OCCACHE_LOG": prefgen.native_path(log)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert [line.split(b"\t")[0] for line in log.read_bytes().splitlines()] == [
        (prefgen.native_path(cache) + "\\zdinst.dll").encode(codec)]
    assert {p.relative_to(cache).as_posix() for p in cache.rglob("*")} == {
        name_of(code_page, "middle"), "other.txt"}
    assert all((parent / entry).read_bytes() == b"control" for entry in beside)
