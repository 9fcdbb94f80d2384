"""Set-ups that a save by replacement or a careless start gets wrong, while a
plain write would not: directories that refuse new files, sticky
directories, names near the length limit, links (planted ones among them),
files of other owners, with several names or with access lists, a
file-size limit; a standard output whose reader has gone and standard
streams that start closed. Whatever the set-up, the choice lands where the
player's file is, and nowhere else."""

import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path
from typing import Iterator, NamedTuple, Optional

import pytest

from expected import display_record, document
from long_paths import PATH_MAX, long_directory
from testkit.regedit import parse_regedit, regedit_text
from testkit.runners import HostRunner, PRODUCT_KEY, Runner, key_values
from useropt import API_DIRECT3D9, DEFAULTS, OTHER, encode_v1

NOBODY = 65534
SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"
OLD = encode_v1(OTHER)
NEW = encode_v1(OTHER.but(show_fps_meter=True))
NEW_FROM_DEFAULTS = encode_v1(DEFAULTS.but(show_fps_meter=True))
# What a run with -DX9 and no saved file stores, as key_values gives it.
DX9_RECORD = {name.lower(): value
              for name, value in display_record(DEFAULTS.but(driver=API_DIRECT3D9)).items()}


@pytest.fixture
def host(request, prefgen: Runner) -> Iterator[HostRunner]:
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


def as_user(runner: Runner, uid: int) -> Runner:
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


# Set-ups where a save must write exactly what a plain write would, or
# nothing. Links in a shared directory: t is sticky and anyone may write it,
# as /tmp is; real holds root's own files. A link there is followed only when
# it belongs to the user who runs the program or to t's owner, whatever
# fs.protected_symlinks says (it is off on the test machines). Then files
# with two names, with access lists and attributes, and a file-size limit.
def _shared(base, owner=0):
    """t, owned by owner, and real beside it."""
    (base / "t").mkdir()
    owned(base / "t", owner, 0o1777)
    (base / "real").mkdir()


def _link(link, target, owner):
    link.symlink_to(target)
    os.lchown(link, owner, owner)


def _planted_link(base):
    _shared(base)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "useropt", "../real/useropt", NOBODY)


def _planted_link_to_no_file(base):
    _shared(base)
    _link(base / "t" / "useropt", "../real/useropt", NOBODY)


def _own_link(base):
    _shared(base, owner=NOBODY)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "useropt", "../real/useropt", 0)


def _directory_owners_link(base):
    _shared(base, owner=NOBODY)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "useropt", "../real/useropt", NOBODY)


def _planted_second_hop(base):
    _planted_link(base)
    (base / "cfg").mkdir()
    (base / "cfg" / "useropt").symlink_to("../t/useropt")


def _planted_directory_link(base):
    _shared(base)
    (base / "real" / "useropt").write_bytes(OLD)
    _link(base / "t" / "cfg", "../real", NOBODY)


def _planted_trace_link(base):
    """The program runs in t, where the trace's name is a planted link."""
    _shared(base)
    (base / "real" / "readlog.txt").write_bytes(b"root's own file\n")
    _link(base / "t" / "readlog.txt", "../real/readlog.txt", NOBODY)
    _plain_file(base)


def _two_names(base):
    for name in ("cfg", "other"):
        (base / name).mkdir()
    (base / "cfg" / "useropt").write_bytes(OLD)
    os.link(base / "cfg" / "useropt", base / "other" / "useropt")


def setfacl(*args):
    program = shutil.which("setfacl")
    if not program:
        pytest.fail("setfacl is missing; scripts/setup/packages.sh installs acl")
    subprocess.run([program, *map(str, args)], check=True)


def _access_list(base):
    """root's file in root's directory, which the access list lets nobody
    write; the owning group may only read it."""
    (base / "cfg").mkdir()
    useropt = base / "cfg" / "useropt"
    useropt.write_bytes(OLD)
    owned(useropt, 0, 0o640)
    setfacl("-m", "u:%d:rw-" % NOBODY, useropt)
    os.setxattr(useropt, "user.origin", b"installer")


def _default_access_list(base):
    """A directory whose new files get an access list; the file has none."""
    (base / "cfg").mkdir()
    (base / "cfg" / "useropt").write_bytes(OLD)
    setfacl("-d", "-m", "u:%d:rwx" % NOBODY, base / "cfg")


def _attributes_that_cannot_be_read(base):
    """nobody's file, which nobody may write but not read: nor its user
    attributes, which a replacement could then not carry."""
    (base / "cfg").mkdir()
    owned(base / "cfg", NOBODY, 0o755)
    useropt = base / "cfg" / "useropt"
    useropt.write_bytes(OLD)
    os.setxattr(useropt, "user.origin", b"installer")
    owned(useropt, NOBODY, 0o200)


def _plain_file(base):
    (base / "cfg").mkdir()
    (base / "cfg" / "useropt").write_bytes(OLD)


SEEDED_REGISTRY = regedit_text({PRODUCT_KEY: {}}).encode()


def _planted_registry_link(base):
    _shared(base)
    (base / "real" / "registry.reg").write_bytes(SEEDED_REGISTRY)
    _link(base / "t" / "registry.reg", "../real/registry.reg", NOBODY)


def _registry_with_two_names(base):
    for name in ("cfg", "other"):
        (base / name).mkdir()
    (base / "cfg" / "registry.reg").write_bytes(SEEDED_REGISTRY)
    os.link(base / "cfg" / "registry.reg", base / "other" / "registry.reg")


def _plain_registry(base):
    (base / "cfg").mkdir()
    (base / "cfg" / "registry.reg").write_bytes(SEEDED_REGISTRY)


class Shared(NamedTuple):
    """A set-up below the case directory and what a run in it must do."""

    setup: object
    # The directory on CONFIG_PATH, or, for a registry case (a run with
    # -stdout -DX9), the registry file PREFGEN_REGISTRY names.
    given: str
    # What the files that change hold afterwards: the saved bytes, or, for a
    # registry file, DX9_RECORD. Everything else stays as it was: bytes,
    # link text, owner, mode (with an access list, its group bits are the
    # list's mask) and extended attributes (the access list among them).
    changed: dict
    # Who runs the program, one run each, in this order.
    uids: tuple = (0,)
    status: int = 0
    # Standard error, with {given} for the directory's useropt.
    stderr: str = ""
    file_size_limit: Optional[int] = None
    # The current directory.
    cwd: str = "cwd"


REFUSED = "f2 = {given}\ncould not open '' or '{given}' for writing\n"
FAILED = "could not open '{given}' or '{given}' for writing\n"

SHARED = [
    pytest.param(Shared(_planted_link, "t", {}, stderr=REFUSED), id="planted-link"),
    # The save falls back to the current directory, as a refused open of
    # the first choice would.
    pytest.param(Shared(_planted_link_to_no_file, "t", {"cwd/useropt": NEW_FROM_DEFAULTS}),
                 id="planted-link-to-no-file"),
    pytest.param(Shared(_own_link, "t", {"real/useropt": NEW}), id="link-of-the-user"),
    pytest.param(Shared(_directory_owners_link, "t", {"real/useropt": NEW}),
                 id="link-of-the-directory-owner"),
    pytest.param(Shared(_planted_second_hop, "cfg", {}, stderr=REFUSED),
                 id="planted-link-at-the-second-hop"),
    pytest.param(Shared(_planted_directory_link, "t/cfg", {}, stderr=REFUSED),
                 id="planted-directory-link"),
    # The save goes ahead; the trace is not written.
    pytest.param(Shared(_planted_trace_link, "cfg", {"cfg/useropt": NEW}, cwd="t"),
                 id="planted-trace-link"),
    pytest.param(Shared(_two_names, "cfg", {"cfg/useropt": NEW, "other/useropt": NEW}),
                 id="two-names"),
    # root saves first; then the user the list names still can.
    pytest.param(Shared(_access_list, "cfg", {"cfg/useropt": NEW}, uids=(0, NOBODY)),
                 id="access-list"),
    pytest.param(Shared(_default_access_list, "cfg", {"cfg/useropt": NEW}),
                 id="directory-with-a-default-access-list"),
    # Written in place, with the defaults: the file could not be read.
    pytest.param(Shared(_attributes_that_cannot_be_read, "cfg",
                        {"cfg/useropt": NEW_FROM_DEFAULTS}, uids=(NOBODY,),
                        stderr="f2 = {given}\n"),
                 id="attributes-that-cannot-be-read"),
    pytest.param(Shared(_plain_file, "cfg", {}, stderr=FAILED, file_size_limit=16),
                 id="file-size-limit"),
    pytest.param(Shared(_planted_registry_link, "t/registry.reg", {}, status=7),
                 id="registry-planted-link"),
    pytest.param(Shared(_registry_with_two_names, "cfg/registry.reg",
                        {"cfg/registry.reg": DX9_RECORD, "other/registry.reg": DX9_RECORD}),
                 id="registry-two-names"),
    pytest.param(Shared(_plain_registry, "cfg/registry.reg", {},
                        file_size_limit=len(SEEDED_REGISTRY)),
                 id="registry-file-size-limit"),
]


def tree_state(root):
    """Everything below root but the trace, as it stands on disk."""
    state = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(directory, name)
            if path == root / "cwd" / "readlog.txt":
                continue
            info = path.lstat()
            if stat.S_ISLNK(info.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                content = path.read_bytes()
            else:
                content = None
            attributes = {key: os.getxattr(path, key, follow_symlinks=False)
                          for key in os.listxattr(path, follow_symlinks=False)}
            state[str(path.relative_to(root))] = (
                content, info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), info.st_nlink,
                attributes)
    return state


@pytest.mark.parametrize("case", SHARED)
def test_save_in_a_shared_setup_writes_only_what_it_may(host, case):
    base = host.case_dir
    case.setup(base)
    given = base / case.given
    registry = case.given.endswith(".reg")
    if registry:
        args, env = ("-stdout", "-DX9"), {"PREFGEN_REGISTRY": str(given)}
        stdout = document(DEFAULTS.but(driver=API_DIRECT3D9))
    else:
        args, env, stdout = ("-show_fps",), {"CONFIG_PATH": str(given)}, b""
    runners = [as_user(host, uid) for uid in case.uids]
    before = tree_state(base)

    for runner in runners:
        result = runner.run(*args, env=env, cwd=base / case.cwd,
                            file_size_limit=case.file_size_limit)
        assert (result.status, result.stdout, result.stderr.decode()) == (
            case.status, stdout, case.stderr.format(given=given / "useropt"))

    after = tree_state(base)
    for name, held in case.changed.items():
        content, *metadata = after.pop(name)
        if registry:
            assert key_values(parse_regedit(content.decode("latin-1"))) == held, name
        else:
            assert content == held, name
        if name in before:
            assert metadata == list(before.pop(name)[1:]), name
    assert after == before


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
        assert result.stdout == prefgen.console(document(DEFAULTS.but(driver=API_DIRECT3D9)))
    if closed != 2:
        assert result.stderr == prefgen.console(("f2 = %s\n" % name).encode())
    assert key_values(prefgen.read_registry()) == DX9_RECORD
