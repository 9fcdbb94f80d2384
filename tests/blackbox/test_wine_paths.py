"""Search directories as Windows reads them, under Wine: a directory in the
"\\\\?\\" form, a bare root, and a name that fits in MAX_PATH while the
temporary file beside it would not. In each, the saved options are read
from and saved to the directory the player named. A saved file with a
second name, which the save must reach under both, and one that is a link
out of its directory or to a file whose path the system cannot name. The
rename that replaces the file, by its handle, as Wine's trace shows it; and
what a killed save left, which the next save removes when it is the
player's own."""

import os
import re

import pytest

from long_paths import long_directory
from testkit.runners import Runner
from useropt import DEFAULTS, OTHER, encode_v1

pytestmark = pytest.mark.wine_only("Windows path forms")

OLD = encode_v1(OTHER)
NEW = encode_v1(OTHER.but(show_fps_meter=True))
NEW_FROM_DEFAULTS = encode_v1(DEFAULTS.but(show_fps_meter=True))


def check_read_and_saved(runner: Runner, result, shown, directory, cwd):
    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (cwd / "readlog.txt").read_bytes().startswith(
        ("Trying to read standard file: %s\nopened standard file" % shown).encode())
    assert (directory / "useropt").read_bytes() == NEW
    assert not (cwd / "useropt").exists()


def test_directory_in_the_long_path_form(prefgen):
    cfg = prefgen.case_dir / "cfg"
    cfg.mkdir()
    (cfg / "useropt").write_bytes(OLD)
    # After this prefix "/" is a plain character of a name.
    directory = "\\\\?\\" + prefgen.native_path(cfg)

    result = prefgen.run("-show_fps", env={"CONFIG_PATH": directory})

    check_read_and_saved(prefgen, result, directory + "\\useropt", cfg, prefgen.cwd)


def test_directory_that_is_the_drives_root(prefgen, drive_y):
    # Only "\\": Wine may take a name starting with "/" for a path of the
    # host's own file system. The unit tests join "/" as well.
    (drive_y / "useropt").write_bytes(OLD)

    result = prefgen.run("-show_fps", env={"CONFIG_PATH": "\\"}, cwd=drive_y / "work")

    check_read_and_saved(prefgen, result, "\\useropt", drive_y, drive_y / "work")


@pytest.mark.parametrize("exists", [True, False], ids=["file-exists", "new-file"])
def test_name_that_leaves_no_room_for_a_temporary_file(prefgen, exists):
    # "Z:" and the host path with "/useropt": 255 characters, within MAX_PATH
    # (260 with the NUL); the temporary name beside it adds ten or more.
    cfg = long_directory(prefgen.case_dir, 255 - len("Z:"))
    if exists:
        (cfg / "useropt").write_bytes(OLD)
    assert len(prefgen.native_path(cfg) + "/useropt") == 255

    result = prefgen.run("-show_fps", env={"CONFIG_PATH": prefgen.native_path(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (cfg / "useropt").read_bytes() == (NEW if exists else NEW_FROM_DEFAULTS)
    assert [p.name for p in cfg.iterdir()] == ["useropt"]
    assert not (prefgen.cwd / "useropt").exists()


def test_file_with_a_second_name_is_saved_under_both(prefgen):
    cfg = prefgen.case_dir / "cfg"
    cfg.mkdir()
    (cfg / "useropt").write_bytes(OLD)
    # A hard link of the host's file system, as `ln` makes it; Wine reports
    # two links for the file.
    second = prefgen.case_dir / "second-name"
    os.link(cfg / "useropt", second)

    result = prefgen.run("-show_fps", env={"CONFIG_PATH": prefgen.native_path(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (cfg / "useropt").read_bytes() == NEW
    assert second.read_bytes() == NEW
    assert (cfg / "useropt").stat().st_ino == second.stat().st_ino
    assert [p.name for p in cfg.iterdir()] == ["useropt"]


# Where the link leads: a directory beside, and one whose path with
# "/useropt" is 359 characters on drive Z:, past MAX_PATH, where Wine names
# no final path (as Windows names none on a volume without a drive letter or
# mount folder).
LINK_TARGETS = {"other-directory": lambda root: root / "real",
                "past-max-path": lambda root: long_directory(root, 359 - len("Z:"), create=False)}


@pytest.mark.parametrize("where", LINK_TARGETS)
def test_file_that_is_a_link_out_of_its_directory_is_written_where_it_leads(prefgen, where):
    """A useropt that is a symbolic link of the host's to a file in another
    directory: its final path lies outside the directory the save holds, or
    cannot be named at all, so the file it leads to is written in place, as
    a plain write would, and the link stays a link (a replacement would put
    a file in its place)."""
    cfg = prefgen.case_dir / "cfg"
    cfg.mkdir()
    real = LINK_TARGETS[where](prefgen.case_dir)
    real.mkdir(parents=True)
    (real / "useropt").write_bytes(OLD)
    identity = (real / "useropt").stat().st_ino
    (cfg / "useropt").symlink_to(real / "useropt")

    result = prefgen.run("-show_fps", env={"CONFIG_PATH": prefgen.native_path(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (cfg / "useropt").is_symlink()
    assert (real / "useropt").read_bytes() == NEW
    assert (real / "useropt").stat().st_ino == identity
    assert sorted(p.name for p in real.iterdir()) == ["useropt"]
    assert [p.name for p in cfg.iterdir()] == ["useropt"]


# Wine's trace of NtSetInformationFile: (handle, status block, information,
# its length, class in hexadecimal); FileRenameInformation is 10.
SET_INFORMATION = re.compile(rb"trace:file:NtSetInformationFile \(0x[0-9a-f]+,0x[0-9a-f]+,"
                             rb"0x[0-9a-f]+,0x[0-9a-f]+,0x([0-9a-f]+)\)")
FILE_RENAME_INFORMATION = 10


@pytest.mark.parametrize("exists", [True, False], ids=["file-exists", "new-file"])
def test_replacement_is_renamed_by_its_handle(prefgen, exists):
    """The new file is renamed over the target through its own handle, to
    the name relative to the directory the save holds (outside the current
    directory here, so that a name taken from the current one would miss),
    once; no move by name."""
    cfg = prefgen.case_dir / "cfg"
    cfg.mkdir()
    identity = None
    if exists:
        (cfg / "useropt").write_bytes(OLD)
        identity = (cfg / "useropt").stat().st_ino

    result = prefgen.run("-show_fps", env={"WINEDEBUG": "-all,trace+file",
                                           "CONFIG_PATH": prefgen.native_path(cfg)})

    assert (result.status, result.stdout) == (0, b"")
    assert (cfg / "useropt").read_bytes() == (NEW if exists else NEW_FROM_DEFAULTS)
    # A new file, not the old one written in place.
    assert not exists or (cfg / "useropt").stat().st_ino != identity
    classes = [int(c, 16) for c in SET_INFORMATION.findall(result.stderr)]
    assert classes.count(FILE_RENAME_INFORMATION) == 1, classes
    assert b"MoveFile" not in result.stderr
    assert [p.name for p in cfg.iterdir()] == ["useropt"]


def test_next_save_removes_only_what_a_killed_save_left(prefgen):
    """A file of the temporary form that the player owns and no save holds
    is removed by the next save; one of another Unix user's, to which Wine
    gives another owner, is kept."""
    (prefgen.cwd / "useropt").write_bytes(OLD)
    left = prefgen.cwd / "useropt.0123456789abcdef.tmp"
    others = prefgen.cwd / "useropt.fedcba9876543210.tmp"
    for stale in (left, others):
        stale.write_bytes(OLD[:20])
    os.chown(others, 65534, 65534)

    result = prefgen.run("-show_fps")

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (prefgen.cwd / "useropt").read_bytes() == NEW
    assert sorted(p.name for p in prefgen.cwd.iterdir()) == [
        "readlog.txt", "useropt", others.name]
