"""Names in the code pages, under Wine.

The double-byte code pages: Japanese (932), Simplified Chinese (936) and
Traditional Chinese (950), where the second byte of a two-byte character
may be 0x5C, the byte of "\\". A search directory whose name ends in such a
character is read and saved to; one with it in the middle, and one without
it, the same; a control cache directory so named loses the control's files
and nothing beside it. Each against the shipped program, which declares
UTF-8 as its code page in its manifest and so gets every name in UTF-8,
and against a copy whose manifest the loader does not find (the program as
a Windows before 1903 runs it), which gets the names in the locale's code
page.

Names outside the Western code page (1252): a search directory named in
Cyrillic, Greek, Chinese, with a Polish letter, with an emoji (a four-byte
character) is read, saved to and traced, and the document is as ever; a
control cache directory named in Cyrillic loses the control's files and
nothing beside it.

Wine takes its ANSI code page from the locale: each case runs Wine's
programs (the registry's import among them) in a locale compiled by
localedef into a directory of the session's own (LOCPATH), so the
machine's locales stay as they are. The names are UTF-8 on the disk.

Wine 8's GetEnvironmentVariableA returns such a value one byte short for
each character of more than one byte in it, or more (two for one of three
bytes), as it does for any program; so a word follows the directory in
CONFIG_PATH, and it is that word that is cut."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from expected import check_document_stderr, document
from testkit.pe import without_manifest
from testkit.regedit import regedit_text
from testkit.runners import PRODUCT_KEY
from testkit.wine import import_registry
from useropt import OTHER, encode_v1

pytestmark = pytest.mark.wine_only("code pages are Windows'")

OLD = encode_v1(OTHER)
SAVED = OTHER.but(show_fps_meter=True)
NEW = encode_v1(SAVED)
SETTINGS_KEY = (r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion"
                r"\Internet Settings")
# Longer than the cut: a byte or two for each character of the value that
# takes more than one.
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

# The Western European code page's locale and codec, and players' names it
# has no characters for.
WESTERN = ("en_US.UTF-8", "cp1252")
OUTSIDE_WESTERN = {
    "cyrillic": "Пользователь",
    "greek": "Χρήστης",
    "chinese": "用户",
    "polish": "Łukasz",
    "emoji": "gracz🎮",
}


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
def in_locale(prefgen, locales, monkeypatch):
    """Runs the case's Wine programs in a locale: in_locale(name)."""
    directory, compiled = locales

    def enter(locale):
        monkeypatch.setitem(prefgen.prefix.env, "LOCPATH", str(directory))
        monkeypatch.setitem(prefgen.prefix.env, "LC_ALL", compiled(locale))

    return enter


@pytest.fixture(scope="session")
def copy_without_manifest(request, tmp_path_factory):
    """The program with its manifest hidden from the loader: the same code,
    with the names in the locale's code page, as on a Windows before 1903."""
    program = Path(request.config.getoption("prefgen")).resolve()
    copy = tmp_path_factory.mktemp("without-manifest") / program.name
    copy.write_bytes(without_manifest(program.read_bytes()))
    return copy


@pytest.fixture(params=["shipped", "without-manifest"])
def in_code_page(request, prefgen, in_locale):
    """Runs the case's Wine programs in a code page's locale, and gives the
    program to run, the shipped one or the copy without its manifest, and
    the codec that spells the names it is given and writes: in(code page)
    gives (runner, codec)."""

    def enter(code_page):
        locale, codec, _ = CODE_PAGES[code_page]
        in_locale(locale)
        if request.param == "shipped":
            return prefgen, "utf-8"
        return prefgen.for_program(request.getfixturevalue("copy_without_manifest")), codec

    return enter


@pytest.mark.parametrize("trailing", ["", "\\"], ids=["as-named", "trailing-backslash"])
@pytest.mark.parametrize("code_page,kind", CASES)
def test_search_directory_is_read_and_saved_to(prefgen, in_code_page, code_page, kind,
                                               trailing):
    program, codec = in_code_page(code_page)
    directory = prefgen.case_dir / "cfg" / name_of(code_page, kind)
    directory.mkdir(parents=True)
    (directory / "useropt").write_bytes(OLD)
    named = prefgen.native_path(directory)

    result = program.run("-show_fps", env={"CONFIG_PATH": named + trailing + CUT_WORD})

    check_read_saved_and_traced(prefgen, result, named, codec, directory)


@pytest.mark.parametrize("code_page,kind", CASES)
def test_cache_directory_loses_the_control_and_nothing_beside_it(prefgen, in_code_page,
                                                                 code_page, kind):
    program, codec = in_code_page(code_page)
    # `reg import` reads the file in the locale's code page, where a second
    # byte 0x5C is no escape.
    check_cache_emptied(prefgen, program, name_of(code_page, kind), name_of(code_page, "middle"),
                        codec, CODE_PAGES[code_page][1])


@pytest.mark.parametrize("script", OUTSIDE_WESTERN)
def test_name_outside_the_western_code_page_is_read_saved_to_and_traced(prefgen, in_locale,
                                                                          script):
    in_locale(WESTERN[0])
    name = outside_western(script)
    directory = prefgen.case_dir / "players" / name
    directory.mkdir(parents=True)
    (directory / "useropt").write_bytes(OLD)
    named = prefgen.native_path(directory)
    env = {"CONFIG_PATH": named + CUT_WORD}

    saved = prefgen.run("-show_fps", env=env)
    check_read_saved_and_traced(prefgen, saved, named, "utf-8", directory)
    assert os.listdir(directory.parent) == [name]

    shown = prefgen.run("-stdout", env=env)
    assert (shown.status, shown.stdout) == (0, prefgen.console(document(SAVED,
                                                                         saved_file_found=True)))
    check_document_stderr(prefgen, shown.stderr, SAVED)


def test_cache_named_outside_the_western_code_page_loses_the_control(prefgen, in_locale):
    in_locale(WESTERN[0])
    # The Western code page cannot spell the value for `reg import`: the
    # file goes in UTF-16, which the import reads whatever the locale.
    check_cache_emptied(prefgen, prefgen, outside_western("cyrillic"), outside_western("greek"),
                        "utf-8", "utf-16-le")


def outside_western(script):
    """The name of that script, checked to have a character the Western code
    page lacks."""
    name = OUTSIDE_WESTERN[script]
    with pytest.raises(UnicodeEncodeError):
        name.encode(WESTERN[1])
    return name


def check_read_saved_and_traced(prefgen, result, named, codec, directory):
    """A run with -show_fps read the saved options in directory, which
    CONFIG_PATH named as named, traced that in readlog.txt in the codec
    (the one the program was given the name in), and saved to it; it wrote
    nothing else in the current directory."""
    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (prefgen.cwd / "readlog.txt").read_bytes().startswith(
        b"Trying to read standard file: %s/useropt\nopened standard file" % named.encode(codec))
    assert (directory / "useropt").read_bytes() == NEW
    assert sorted(os.listdir(prefgen.cwd)) == ["readlog.txt"]


def check_cache_emptied(prefgen, program, name, inner, codec, seed_codec):
    """The removal, run by program with "ActiveXCache" naming a directory
    called name (a directory called inner in it), hands the control's copy to
    the service by its name in the codec, deletes the control's files and
    leaves the rest, and what lies beside the directory. The registry file
    is written in seed_codec."""
    parent = prefgen.case_dir / "caches"
    cache = parent / name
    beside = ["zdinst.dll", "zdinst.inf", "beside/zdinst.dll"]
    inside = ["zdinst.dll", "zdinst.inf", "other.txt", inner + "/zdinst.dat"]
    for root, entries in ((parent, beside), (cache, inside)):
        for entry in entries:
            (root / entry).parent.mkdir(parents=True, exist_ok=True)
            (root / entry).write_bytes(b"control")
    log = prefgen.case_dir / "occache.log"
    # The test kit's reader, which keeps track of what each seeding brings
    # in, reads the file in Latin-1 and would take a second byte 0x5C for
    # an escape. So a placeholder goes in first, which the next case's
    # seeding takes away, and then the value, quoted by characters and
    # spelt in seed_codec.
    prefgen.seed_registry(regedit_text({
        PRODUCT_KEY: {}, SETTINGS_KEY: {"ActiveXCache": ("sz", "placeholder")}}))
    text = regedit_text({SETTINGS_KEY: {"ActiveXCache": ("sz", prefgen.native_path(cache))}})
    if seed_codec == "utf-16-le":
        # What `reg import` reads as UTF-16 begins with the byte order mark
        # and names the later format.
        text = "\ufeff" + text.replace("REGEDIT4", "Windows Registry Editor Version 5.00", 1)
    import_registry(text.encode(seed_codec).decode("latin-1"), prefgen.case_dir / "seed.reg",
                    prefgen.prefix.env)

    result = program.run("-uninstall_activex",
                         env={"PREFGEN_OCCACHE_LOG": prefgen.native_path(log)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert [line.split(b"\t")[0] for line in log.read_bytes().splitlines()] == [
        (prefgen.native_path(cache) + "\\zdinst.dll").encode(codec)]
    assert {p.relative_to(cache).as_posix() for p in cache.rglob("*")} == {inner, "other.txt"}
    assert all((parent / entry).read_bytes() == b"control" for entry in beside)
