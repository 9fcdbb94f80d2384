"""Set-ups that a save by replacement or a careless start gets wrong, while a
plain write would not: directories that refuse new files, sticky
directories, names near the length limit, links, files of other owners; a
standard output whose reader has gone and standard streams that start
closed. Whatever the set-up, the choice lands where the player's file is."""

import os
import shutil
import stat
import tempfile
from pathlib import Path

import pytest

from expected import display_record, document
from long_paths import PATH_MAX, long_directory
from testkit.regedit import regedit_text
from testkit.runners import HostRunner, PRODUCT_KEY, key_values
from useropt import DEFAULTS, OTHER, encode_v1

NOBODY = 65534
SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"
OLD = encode_v1(OTHER)
NEW = encode_v1(OTHER.but(show_fps_meter=True))
NEW_FROM_DEFAULTS = encode_v1(DEFAULTS.but(show_fps_meter=True))
# What a run with -DX9 and no saved file stores, as key_values gives it.
DX9_RECORD = {name.lower(): value for name, value in display_record(DEFAULTS.but(driver=3)).items()}


@pytest.fixture
def host(request, prefgen):
    if prefgen.kind != "host":
        pytest.skip("Unix owners, modes and links")
    if os.geteuid() != 0:
        pytest.skip("needs root, to set owners and to run as another user")
    # Everything the other user meets must be reachable by them, which the
    # test's own temporary directory is not.
    base = Path(tempfile.mkdtemp(prefix="prefgen-", dir="/tmp"))
    base.chmod(0o755)
    runner = HostRunner(prefgen.program, base)
    for path in (runner.cwd, runner.registry_file.parent):
        path.chmod(0o777)
    runner.seed_registry(regedit_text({PRODUCT_KEY: {}}))
    yield runner
    shutil.rmtree(base)


def as_user(runner, uid):
    """The runner's program run by uid, or by root when uid is 0."""
    if uid == 0:
        return runner
    if not Path(SETPRIV).exists():
        pytest.fail("setpriv is missing; scripts/setup/packages.sh installs util-linux")
    wrapper = runner.case_dir / "as-user"
    wrapper.write_text('#!/bin/sh\nexec %s --reuid=%d --regid=%d --clear-groups %s "$@"\n'
                       % (SETPRIV, uid, uid, runner.program))
    wrapper.chmod(0o755)
    return runner.for_program(wrapper)


def owned(path, uid, mode):
    os.chown(path, uid, uid)
    path.chmod(mode)


def _refusing_directory(cfg):
    owned(cfg, 0, 0o755)
    (cfg / "useropt").write_bytes(OLD)
    owned(cfg / "useropt", NOBODY, 0o644)


def _sticky_directory(cfg):
    owned(cfg, 0, 0o1777)
    (cfg / "useropt").write_bytes(OLD)
    owned(cfg / "useropt", 0, 0o666)


def _another_owner(cfg):
    (cfg / "useropt").write_bytes(OLD)
    owned(cfg / "useropt", NOBODY, 0o640)


def _link(cfg):
    real = cfg.parent / "real"
    real.mkdir()
    (real / "useropt").write_bytes(OLD)
    (cfg / "useropt").symlink_to("../real/useropt")


def _dangling_link(cfg):
    (cfg.parent / "real").mkdir()
    (cfg / "useropt").symlink_to("../real/useropt")


def _nothing(cfg):
    pass


# The set-up, who saves, where the bytes land (relative to the directory
# above cfg), what they are, and the owner and mode they keep.
SAVES = [
    pytest.param(_refusing_directory, NOBODY, "cfg/useropt", NEW, (NOBODY, 0o644),
                 id="directory-refuses-new-files"),
    pytest.param(_sticky_directory, NOBODY, "cfg/useropt", NEW, (0, 0o666),
                 id="sticky-directory-other-owner"),
    pytest.param(_another_owner, 0, "cfg/useropt", NEW, (NOBODY, 0o640),
                 id="root-saves-another-users-file"),
    pytest.param(_link, 0, "real/useropt", NEW, (0, None), id="link"),
    pytest.param(_dangling_link, 0, "real/useropt", NEW_FROM_DEFAULTS, (0, None),
                 id="link-to-a-file-not-made-yet"),
]


@pytest.mark.parametrize("setup, uid, lands, saved, keeps", SAVES)
def test_save_lands_in_the_players_file(host, setup, uid, lands, saved, keeps):
    cfg = host.case_dir / "cfg"
    cfg.mkdir()
    setup(cfg)
    before = sorted(p.name for p in cfg.iterdir())

    result = as_user(host, uid).run("-show_fps", env={"CONFIG_PATH": str(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    target = host.case_dir / lands
    assert target.read_bytes() == saved
    owner, mode = keeps
    assert target.stat().st_uid == owner
    if mode is not None:
        assert stat.S_IMODE(target.stat().st_mode) == mode
    # No temporary file stays, and a link stays a link.
    assert sorted(p.name for p in cfg.iterdir()) == before
    if (cfg / "useropt").is_symlink():
        assert os.readlink(cfg / "useropt") == "../real/useropt"
    assert not (host.cwd / "useropt").exists()


@pytest.mark.parametrize("exists", [True, False], ids=["file-exists", "new-file"])
def test_save_with_a_name_too_long_for_a_temporary_file(host, exists):
    # The file's own name fits; the temporary name beside it would not.
    cfg = long_directory(host.case_dir, PATH_MAX - 3)
    if exists:
        (cfg / "useropt").write_bytes(OLD)

    result = host.run("-show_fps", env={"CONFIG_PATH": str(cfg)})

    assert (result.status, result.stdout, result.stderr) == (0, b"", b"")
    assert (cfg / "useropt").read_bytes() == (NEW if exists else NEW_FROM_DEFAULTS)
    assert [p.name for p in cfg.iterdir()] == ["useropt"]
    # The save did not drop to the current directory.
    assert not (host.cwd / "useropt").exists()


def test_registry_file_that_may_not_be_written_refuses_the_key(host):
    host.registry_file.chmod(0o644)
    before = host.registry_state()

    result = as_user(host, NOBODY).run("-stdout")

    assert (result.status, result.stdout) == (7, document(DEFAULTS))
    assert host.registry_state() == before


def test_registry_file_in_a_refusing_directory_or_behind_a_link(host):
    # The file may be written; the directory refuses new files, and the
    # program reaches the file through a link.
    host.registry_file.chmod(0o666)
    host.registry_file.parent.chmod(0o755)
    link = host.cwd / "registry-link.reg"
    link.symlink_to(host.registry_file)

    result = as_user(host, NOBODY).run("-stdout", "-DX9",
                                       env={"PREFGEN_REGISTRY": str(link)})

    assert (result.status, result.stderr) == (0, b"")
    assert link.is_symlink()
    assert key_values(host.read_registry()) == DX9_RECORD


def test_document_reader_gone_the_record_still_follows(prefgen):
    result = prefgen.run("-stdout", "-DX9", reader_gone=True)

    assert result.status == 0
    assert key_values(prefgen.read_registry()) == DX9_RECORD


@pytest.mark.parametrize("closed", [0, 1, 2], ids=["stdin", "stdout", "stderr"])
def test_closed_standard_stream_is_not_taken_by_a_file(prefgen, closed):
    """A found file that cannot be opened makes the run say "f2 = " on
    standard error, and the document goes to standard output; neither may
    land in the trace file."""
    cfg = prefgen.case_dir / "cfg"
    cfg.mkdir()
    prefgen.make_unopenable(cfg / "useropt")
    name = prefgen.native_path(cfg) + "/useropt"

    result = prefgen.run("-stdout", "-DX9", env={"CONFIG_PATH": prefgen.native_path(cfg)},
                         closed=(closed,))

    assert result.status == 0
    assert (prefgen.cwd / "readlog.txt").read_bytes() == (
        "Trying to read standard file: %s\nTrying to read auxiliary file: %s\n"
        "no file could be read\n" % (name, name)).encode()
    if closed != 1:
        assert result.stdout == prefgen.console(document(DEFAULTS.but(driver=3)))
    if closed != 2:
        assert result.stderr == prefgen.console(("f2 = %s\n" % name).encode())
    assert key_values(prefgen.read_registry()) == DX9_RECORD
