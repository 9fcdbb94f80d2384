"""Browser control removal by the Windows build under Wine, on a real
directory tree. occache.dll in the Wine prefix's system directory (of the
program's size) is the test double built from tests/wine: it logs each
RemoveControlByName call (one line: path, class identifier, third argument,
the two flags) and deletes the file it is given, or, with
PREFGEN_OCCACHE_KEEP set, leaves it in place.

The message box for a locked file is left to the unit tests: a modal box
would stop the run."""

import concurrent.futures
import os
import shutil
import time
from pathlib import PurePath

import pytest

from long_paths import long_directory
from testkit.regedit import regedit_text
from testkit.runners import PRODUCT_KEY, Runner
from testkit.wine import STRACE

pytestmark = pytest.mark.wine_only("the control cache service is a Windows library")

SETTINGS_KEY = (r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion"
                r"\Internet Settings")
CLASS_ID = "{5E1F7A3C-9B24-4D86-A0C3-7F2B91D4E6A8}"
ERROR_LINE = b"Error uninstalling zdinst.dll!\n"


@pytest.fixture
def wine(prefgen):
    if not (prefgen.prefix.system_directory(prefgen.pointer_bits) / "occache.dll").is_file():
        pytest.fail("no occache.dll in the Wine prefix's system directory: the suite puts the "
                    "one built from tests/wine there (--wine-system-library)")
    return prefgen


class Cache:
    """A control cache directory in the case, and what the service logged."""

    def __init__(self, runner: Runner):
        self.runner = runner
        self.root = runner.case_dir / "cache"
        self.log = runner.case_dir / "occache.log"
        self.root.mkdir()

    def make(self, entries):
        """Entries are paths below the cache; a trailing "/" makes a directory."""
        for entry in entries:
            path = self.root / entry
            if entry.endswith("/"):
                path.mkdir(parents=True, exist_ok=True)
            else:
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(b"control " + entry.encode())

    def tree(self):
        """Every file and directory below the cache, "/" after directories."""
        return {p.relative_to(self.root).as_posix() + ("/" if p.is_dir() else "")
                for p in self.root.rglob("*")}

    def seed(self, value):
        self.runner.seed_registry(regedit_text({
            PRODUCT_KEY: {},
            SETTINGS_KEY: {} if value is None else {"ActiveXCache": value},
        }))

    def run(self, keep=False, **options):
        env = {"PREFGEN_OCCACHE_LOG": self.runner.native_path(self.log)}
        if keep:
            env["PREFGEN_OCCACHE_KEEP"] = "1"
        return self.runner.run("-uninstall_activex", env=env, **options)

    def calls(self):
        """The service's calls, each as its tab-separated arguments."""
        if not self.log.exists():
            return []
        return [line.split("\t") for line in self.log.read_text().splitlines()]


@pytest.fixture
def cache(wine):
    return Cache(wine)


def check_search_order(paths):
    """Checks that paths (relative, "\\"-separated) come in the order of the
    search: a directory's own match before anything below it, and everything
    below one subdirectory together."""
    parts = [PurePath(*path.split("\\")).parent.parts for path in paths]
    for i, here in enumerate(parts):
        for later in parts[i + 1:]:
            assert later[:len(here)] == here or here[:len(later)] != later, \
                "%r comes after a match below its own directory: %r" % (paths, here)
    for i, here in enumerate(parts):
        for depth in range(1, len(here) + 1):
            block = [j for j, other in enumerate(parts) if other[:depth] == here[:depth]]
            assert block == list(range(block[0], block[-1] + 1)), \
                "matches below %r are not together in %r" % ("/".join(here[:depth]), paths)


# The tree (a trailing "/" marks a directory), whether the service leaves the
# files it is given, the files it is called for and what stays afterwards.
# The first search goes for zdinst.dll, the second, after the service, for
# zdinst*; a directory in which the name matches nothing is not descended into.
BIG_TREE = [
    "zdinst.dll", "zdinst.inf", "ZDINST.OSD", "other.dll", "xzdinst.dll",
    # A directory matching the names: searched, never deleted.
    "zdinst_dir/zdinst.dll", "zdinst_dir/readme.txt",
    # sub still matches zdinst* after the service, so deeper is searched.
    "sub/zdinst.dll", "sub/zdinst.log", "sub/deeper/zdinst.dat",
    # nomatch matches neither name: deep is never searched.
    "nomatch/deep/zdinst.dll", "nomatch/notes.txt",
    ".hidden/zdinst.dll",
]
BIG_TREE_STAYS = {
    "other.dll", "xzdinst.dll", "zdinst_dir/", "zdinst_dir/readme.txt", "sub/", "sub/deeper/",
    "nomatch/", "nomatch/deep/", "nomatch/deep/zdinst.dll", "nomatch/notes.txt", ".hidden/",
    ".hidden/zdinst.dll",
}

TREES = [
    pytest.param(BIG_TREE, False, ["zdinst.dll", "zdinst_dir\\zdinst.dll", "sub\\zdinst.dll"],
                 BIG_TREE_STAYS, id="service-removes-copies"),
    # What the service leaves matches zdinst* and goes in the second pass;
    # sub still holds its copy then, so deeper is searched as before.
    pytest.param(BIG_TREE, True, ["zdinst.dll", "zdinst_dir\\zdinst.dll", "sub\\zdinst.dll"],
                 BIG_TREE_STAYS, id="service-leaves-copies"),
    # No copy at the top: the service is not called and sub is not searched
    # for copies; the second pass finds zdinst.txt at the top and goes down.
    pytest.param(["zdinst.txt", "sub/zdinst.dll", "sub/keep.txt"], False, [],
                 {"sub/", "sub/keep.txt"}, id="no-copy-at-the-top"),
    pytest.param(["readme.txt", "sub/zdinst.dll", "sub/zdinst.inf"], False, [],
                 {"readme.txt", "sub/", "sub/zdinst.dll", "sub/zdinst.inf"},
                 id="nothing-matches-at-the-top"),
    # A directory named like the control makes the top match: it is
    # searched, its copy removed, and it stays.
    pytest.param(["zdinst.dll/zdinst.dll", "zdinst.dll/zdinst.cab", "zdinst.dll/other.cab"],
                 False, ["zdinst.dll\\zdinst.dll"], {"zdinst.dll/", "zdinst.dll/other.cab"},
                 id="directory-named-like-the-control"),
    pytest.param(["ZdInst.Dll", "a/zdinst.dll", "a/b/ZDINST.DLL", "a/b/c/zdinst.dll", "d/zdinst.dll"],
                 False, ["ZdInst.Dll", "a\\zdinst.dll", "a\\b\\ZDINST.DLL", "a\\b\\c\\zdinst.dll",
                         "d\\zdinst.dll"], {"a/", "a/b/", "a/b/c/", "d/"},
                 id="letter-case-and-depth"),
    pytest.param([], False, [], set(), id="empty-cache"),
]


@pytest.mark.parametrize("entries, keep, called, stays", TREES)
def test_removal_in_the_cache_tree(cache, entries, keep, called, stays):
    cache.make(entries)
    cache.seed(("sz", cache.runner.native_path(cache.root)))
    registry_before = cache.runner.registry_state()

    result = cache.run(keep=keep)

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert cache.tree() == stays
    top = cache.runner.native_path(cache.root) + "\\"
    calls = cache.calls()
    assert all(call[1:] == [CLASS_ID, "<null>", "1", "1"] for call in calls), calls
    assert all(call[0].startswith(top) for call in calls), calls
    paths = [call[0][len(top):] for call in calls]
    assert sorted(paths) == sorted(called)
    check_search_order(paths)
    assert cache.runner.registry_state() == registry_before


def _as_stored(root):
    return root


def _trailing_backslash(root):
    return root + "\\"


def _forward_slashes(root):
    return root.replace("\\", "/")


# How the cache directory is stored: the paths handed to the service are that
# text, a backslash and the names, with nothing normalised.
CACHE_TEXTS = [
    pytest.param(_as_stored, id="as-is"),
    pytest.param(_trailing_backslash, id="trailing-backslash"),
    pytest.param(_forward_slashes, id="forward-slashes"),
]


@pytest.mark.parametrize("stored", CACHE_TEXTS)
def test_paths_are_the_stored_text_and_the_names(cache, stored):
    cache.make(["zdinst.dll", "sub/zdinst.dll"])
    text = stored(cache.runner.native_path(cache.root))
    cache.seed(("sz", text))

    result = cache.run()

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert sorted(call[0] for call in cache.calls()) == [
        text + "\\sub\\zdinst.dll", text + "\\zdinst.dll"]
    assert cache.tree() == {"sub/"}


def _expand_sz(text):
    """A REG_EXPAND_SZ value in REGEDIT4 form: the text's bytes and a NUL."""
    return ("raw", "hex(2):" + ",".join("%02x" % b for b in text.encode("latin-1") + b"\0"))


@pytest.mark.parametrize("kind", [lambda text: ("sz", text), _expand_sz], ids=["sz", "expand-sz"])
def test_environment_references_name_no_cache(cache, kind):
    # Unexpanded, the reference is a relative path: no cache tree at all,
    # nothing to remove, and no failure.
    cache.make(["zdinst.dll", "zdinst.inf"])
    cache.seed(kind("%PREFGEN_CACHE%"))

    result = cache.runner.run("-uninstall_activex", env={
        "PREFGEN_CACHE": cache.runner.native_path(cache.root),
        "PREFGEN_OCCACHE_LOG": cache.runner.native_path(cache.log)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert cache.tree() == {"zdinst.dll", "zdinst.inf"}
    assert cache.calls() == []


def _binary(data):
    return ("raw", "hex:" + ",".join("%02x" % b for b in data))


# Values that name no absolute directory; searched, each would sweep the
# current drive's root or the current directory. Text names no cache there,
# which is no failure; data of any other type is no cache value at all.
NOT_A_CACHE = [
    pytest.param(("sz", ""), 0, id="empty"),
    pytest.param(("sz", "zdinst_dir"), 0, id="relative"),
    pytest.param(("sz", "\\"), 0, id="current-drive-root"),
    pytest.param(("sz", "Y:"), 0, id="drive-without-root"),
    pytest.param(("dword", 0), 1, id="dword-0"),
    # The bytes of C:\ and a NUL, and of Y:\ and a NUL.
    pytest.param(("dword", 0x005C3A43), 1, id="dword-drive-c-root"),
    pytest.param(_binary(b"Y:\\\0"), 1, id="binary-drive-y-root"),
]


@pytest.mark.parametrize("value, status", NOT_A_CACHE)
def test_value_that_names_no_absolute_directory_removes_nothing(cache, drive_y, value, status):
    (drive_y / "zdinst_notes.txt").write_bytes(b"not in any cache")
    (drive_y / "work" / "zdinst_dir").mkdir()
    (drive_y / "work" / "zdinst_dir" / "zdinst.dll").write_bytes(b"control")
    (drive_y / "work" / "zdinst.log").write_bytes(b"log")
    cache.seed(value)

    result = cache.run(cwd=drive_y / "work")

    assert (result.status, result.stdout, result.stderr) == (
        status, b"", cache.runner.console(ERROR_LINE) if status else b"")
    assert (drive_y / "zdinst_notes.txt").exists()
    assert (drive_y / "work" / "zdinst.log").exists()
    assert (drive_y / "work" / "zdinst_dir" / "zdinst.dll").exists()
    assert cache.calls() == []


@pytest.mark.parametrize("far", [False, True], ids=["near", "final-path-past-max-path"])
def test_linked_files_are_neither_removed_nor_deleted(cache, far):
    """Wine's DeleteFileA deletes the file a file link leads to, and so does
    the service given one: here, files outside the cache, in a directory
    whose final path is short or too long for a MAX_PATH buffer."""
    if far:
        outside = long_directory(cache.runner.case_dir, 300)
    else:
        outside = cache.runner.case_dir / "outside"
        outside.mkdir()
    (outside / "settings.cfg").write_bytes(b"not in the cache")
    (outside / "control.dll").write_bytes(b"not in the cache")
    cache.make(["zdinst.dll", "sub/zdinst.inf"])
    (cache.root / "zdinst.cfg").symlink_to(outside / "settings.cfg")
    (cache.root / "sub" / "zdinst.dll").symlink_to(outside / "control.dll")
    cache.seed(("sz", cache.runner.native_path(cache.root)))

    result = cache.run()

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert sorted(p.name for p in outside.iterdir()) == ["control.dll", "settings.cfg"]
    assert cache.tree() == {"sub/", "sub/zdinst.dll", "zdinst.cfg"}
    assert [call[0] for call in cache.calls()] == [
        cache.runner.native_path(cache.root) + "\\zdinst.dll"]


def test_cache_at_a_drive_root(cache, drive_y):
    """A root's final path ends in its separator, unlike a directory's; the
    files found there are no links."""
    (drive_y / "zdinst.dll").write_bytes(b"control")
    (drive_y / "zdinst.inf").write_bytes(b"control")
    cache.seed(("sz", "Y:\\"))

    result = cache.run()

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert [call[0] for call in cache.calls()] == ["Y:\\\\zdinst.dll"]
    assert sorted(p.name for p in drive_y.iterdir()) == ["work"]


@pytest.mark.parametrize("size, removed", [(512, True), (513, False)],
                         ids=["fills-the-buffer", "one-byte-more"])
def test_cache_value_at_the_buffers_size(cache, size, removed):
    """The value is read into 512 bytes: the path, its NUL and filler fill
    them exactly, or pass them by one."""
    cache.make(["zdinst.dll"])
    text = cache.runner.native_path(cache.root).encode("latin-1") + b"\0"
    # Raw bytes; `reg import` adds a NUL to data that does not end in one,
    # so the filler ends in its own.
    data = text + b"x" * (size - len(text) - 1) + b"\0"
    cache.seed(("raw", "hex(2):" + ",".join("%02x" % b for b in data)))

    result = cache.run()

    if removed:
        assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
        assert cache.tree() == set()
    else:
        assert (result.status, result.stdout, result.stderr) == (
            1, b"", cache.runner.console(ERROR_LINE))
        assert cache.tree() == {"zdinst.dll"}


def test_linked_directories_are_never_entered(cache):
    """One link leads out of the cache, two lead back into it: entered, the
    first would delete outside the cache and the others would make the
    search grow without end."""
    outside = cache.runner.case_dir / "outside"
    outside.mkdir()
    (outside / "zdinst.dll").write_bytes(b"not in the cache")
    (outside / "zdinst.inf").write_bytes(b"not in the cache")
    cache.make(["zdinst.dll", "zdinst.inf", "sub/zdinst.dll", "sub/zdinst.dat"])
    (cache.root / "zdinst_out").symlink_to(outside)
    (cache.root / "zdinst_loop").symlink_to(cache.root)
    (cache.root / "sub" / "zdinst_up").symlink_to("..")
    cache.seed(("sz", cache.runner.native_path(cache.root)))

    result = cache.run(timeout=120)

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert sorted(p.name for p in outside.iterdir()) == ["zdinst.dll", "zdinst.inf"]
    assert cache.tree() == {"sub/", "zdinst_out/", "zdinst_loop/", "sub/zdinst_up/"}
    top = cache.runner.native_path(cache.root) + "\\"
    assert sorted(call[0] for call in cache.calls()) == [top + "sub\\zdinst.dll",
                                                         top + "zdinst.dll"]


def _no_value(cache, system_library):
    cache.seed(None)


def _value_too_long(cache, system_library):
    # The buffer holds 512 bytes; a longer text cannot be read.
    cache.seed(("sz", cache.runner.native_path(cache.root) + "\\" * 520))


def _no_service(cache, system_library):
    cache.seed(("sz", cache.runner.native_path(cache.root)))
    system_library("occache.dll", None)


def _service_without_entry_point(cache, system_library):
    # Any Windows library without RemoveControlByName: one of Wine's own, of
    # the program's size.
    cache.seed(("sz", cache.runner.native_path(cache.root)))
    directory = cache.runner.prefix.system_directory(cache.runner.pointer_bits)
    system_library("occache.dll", directory / "version.dll")


FAILURES = [
    pytest.param(_no_value, id="no-cache-value"),
    pytest.param(_value_too_long, id="cache-value-too-long"),
    pytest.param(_no_service, id="no-occache-dll"),
    pytest.param(_service_without_entry_point, id="no-entry-point"),
]


@pytest.mark.parametrize("prepare", FAILURES)
def test_removal_fails_before_removing_anything(cache, system_library, prepare):
    cache.make(["zdinst.dll", "zdinst.inf", "sub/zdinst.dll"])
    before = cache.tree()
    prepare(cache, system_library)
    registry_before = cache.runner.registry_state()

    result = cache.run()

    assert (result.status, result.stdout, result.stderr) == (
        1, b"", cache.runner.console(ERROR_LINE))
    assert cache.tree() == before
    assert cache.calls() == []
    assert cache.runner.registry_state() == registry_before


OPENAT = 257  # x86-64: the wineserver is a 64-bit program


def _traced_server(cache, path, trace, options=(), directory=False):
    """strace on the prefix's wineserver, on its opens of path; of a
    directory, also by its name with a "/" after it, as a search opens it."""
    names = [path, "%s/" % path] if directory else [path]
    return cache.runner.prefix.traced_server(trace, names, ["-e", "trace=openat", *options])


def _wait_until_held(pid, timeout=60):
    """Waits until the wineserver stands at an openat for a while (held by
    strace's delay there), not merely passing one."""
    end, seen = time.monotonic() + timeout, 0
    while time.monotonic() < end:
        fields = open("/proc/%d/syscall" % pid).read().split()
        seen = seen + 1 if fields and fields[0] == str(OPENAT) else 0
        if seen == 5:
            return
        time.sleep(0.02)
    pytest.fail("the wineserver never stood at the entry's open")


def test_entry_swapped_for_a_link_after_the_listing_is_passed_over(cache, tmp_path):
    """A file of the cache, listed as a file, is swapped for a link to a
    file outside it before it is deleted: the wineserver is held (strace's
    delay injection) at the last open of the entry, the deletion's, and the
    swap made there. Wine's open follows the link: the handle's final path
    lies outside the cache, so nothing is deleted, neither the link nor the
    file it leads to."""
    if not os.path.exists(STRACE):
        pytest.fail("strace is missing; scripts/setup/packages.sh installs it")
    outside = cache.runner.case_dir / "outside"
    outside.mkdir()
    victim = outside / "settings.cfg"
    entry = cache.root / "zdinst.inf"
    cache.seed(("sz", cache.runner.native_path(cache.root)))

    # Which of the server's opens of the entry is the deletion's: the last,
    # counted in a run like it.
    cache.make(["zdinst.inf"])
    with _traced_server(cache, entry, tmp_path / "reference.txt"):
        cache.run()
    opens = [line for line in (tmp_path / "reference.txt").read_text().splitlines()
             if line.startswith("openat(")]
    assert opens and not entry.exists(), opens

    cache.make(["zdinst.inf"])
    victim.write_bytes(b"not in the cache")
    hold = "inject=openat:delay_enter=3000000:when=%d" % len(opens)
    with _traced_server(cache, entry, tmp_path / "trace.txt", ["-e", hold]) as pid, \
            concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        running = pool.submit(cache.run)
        _wait_until_held(pid)
        (cache.root / "swap").symlink_to(victim)
        os.replace(cache.root / "swap", entry)
        result = running.result()

    assert any("(DELAYED)" in line for line in
               (tmp_path / "trace.txt").read_text().splitlines()), "the open was never held"
    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert victim.read_bytes() == b"not in the cache"
    assert entry.is_symlink()


def test_subdirectory_swapped_for_a_link_at_any_open_leaves_the_outside(cache, tmp_path):
    """A subdirectory of the cache is swapped for a link to a directory
    outside it, at each of the wineserver's opens of it in turn (held there
    by strace's delay injection): as its parent lists it, as it is searched,
    as it is searched again after the service. Whenever the swap comes,
    nothing outside the cache is deleted, by the program or by the service,
    and the service is handed only names of the cache's own files."""
    if not os.path.exists(STRACE):
        pytest.fail("strace is missing; scripts/setup/packages.sh installs it")
    outside = cache.runner.case_dir / "outside"
    moved = cache.runner.case_dir / "moved"
    sub = cache.root / "sub"
    outside_files = ["zdinst.dll", "zdinst.inf", "deeper/zdinst.dll"]
    top = cache.runner.native_path(cache.root)
    cache.seed(("sz", top))

    def fresh():
        for directory in (cache.root, outside, moved):
            if directory.is_symlink() or directory.exists():
                shutil.rmtree(directory)
        cache.root.mkdir()
        cache.make(["zdinst.dll", "zdinst.inf", "sub/zdinst.dll", "sub/zdinst.inf"])
        for name in outside_files:
            (outside / name).parent.mkdir(parents=True, exist_ok=True)
            (outside / name).write_bytes(b"not in the cache")
        if cache.log.exists():
            cache.log.unlink()

    # The server's opens of the subdirectory, counted in a run like it.
    fresh()
    with _traced_server(cache, sub, tmp_path / "reference.txt", directory=True):
        assert cache.run().status == 0
    opens = [line for line in (tmp_path / "reference.txt").read_text().splitlines()
             if line.startswith("openat(")]
    assert len(opens) > 1 and cache.tree() == {"sub/"}, (opens, cache.tree())

    for when in range(1, len(opens) + 1):
        fresh()
        trace = tmp_path / ("trace-%d.txt" % when)
        hold = "inject=openat:delay_enter=3000000:when=%d" % when
        with _traced_server(cache, sub, trace, ["-e", hold], directory=True) as pid, \
                concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            running = pool.submit(cache.run)
            _wait_until_held(pid)
            sub.rename(moved)
            sub.symlink_to(outside)
            result = running.result()

        assert any("(DELAYED)" in line for line in trace.read_text().splitlines()), \
            "open %d was never held" % when
        assert (result.status, result.stdout, result.stderr) == (0, b"", b""), when
        for name in outside_files:
            assert (outside / name).read_bytes() == b"not in the cache", (when, name)
        # Handed over before the swap, the cache's own copy was removed
        # through its name; after it, the name leads outside and is not
        # handed over.
        handed = [call[0] for call in cache.calls()]
        assert set(handed) <= {top + "\\zdinst.dll", top + "\\sub\\zdinst.dll"}, (when, handed)
