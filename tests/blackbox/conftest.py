import shutil
from pathlib import Path
from typing import Iterator

import pytest

pytest.register_assert_rewrite("expected")

from testkit.regedit import regedit_text
from testkit.runners import HostRunner, PRODUCT_KEY, Runner, WineRunner
from testkit.wine import WINE, WinePrefix, fix_address_layout

REPO = Path(__file__).resolve().parents[2]


def pytest_addoption(parser):
    group = parser.getgroup("prefgen")
    group.addoption("--prefgen", help="the program built with the release key")
    group.addoption("--prefgen-testkey", help="the program built with the test key")
    group.addoption("--runner", choices=("host", "wine"), default="host",
                    help="how the programs run: host (the Linux build) or wine (the "
                         "Windows build under Wine, with a Wine prefix of its own)")
    group.addoption("--wine-loader", default=WINE,
                    help="Wine's loader for the programs under test: /usr/lib/wine/wine64 "
                         "(the default) for the 64-bit build, /usr/lib/wine/wine for the "
                         "32-bit one")
    group.addoption("--wine-system-library", action="append", default=[], metavar="DLL",
                    help="a library the Wine prefix gets in its system directory of the "
                         "library's size (the control cache service's test double); may be "
                         "given more than once")
    group.addoption("--recording-library", metavar="DLL",
                    help="a library that logs where it was loaded from, for the cases that "
                         "plant it where the program must not load libraries")
    group.addoption("--opengl-library", metavar="DLL",
                    help="the OpenGL driver library's test double, which the probe's cases "
                         "install in the system directory")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "host_only(reason): the case needs something only the Linux build has")
    config.addinivalue_line(
        "markers", "wine_only(reason): the case needs the Windows build, run under Wine "
                   "(--runner=wine); the reason says what of Windows it tests")
    if config.getoption("runner") == "wine":
        # Every Wine process of the session, the prefix's own included.
        fix_address_layout()


def pytest_collection_modifyitems(config, items):
    # The mark that does not fit the runner skips the case before any of its
    # fixtures is made.
    other = "host_only" if config.getoption("runner") == "wine" else "wine_only"
    label = {"host_only": "host build only: ", "wine_only": "runs only with --runner=wine: "}
    for item in items:
        marker = item.get_closest_marker(other)
        if marker is not None:
            item.add_marker(pytest.mark.skip(reason=label[other] + marker.args[0]))


def _program(config, option):
    value = config.getoption(option)
    if not value:
        raise pytest.UsageError("--%s=PATH is required" % option.replace("_", "-"))
    path = Path(value).resolve()
    if not path.is_file():
        raise pytest.UsageError("--%s: no program at %s" % (option.replace("_", "-"), path))
    return path


@pytest.fixture(scope="session")
def wine_prefix(request, tmp_path_factory):
    """The session's Wine prefix, created on first use."""
    if request.config.getoption("runner") != "wine":
        pytest.skip("runs only with --runner=wine")
    loader = request.config.getoption("wine_loader")
    if not Path(loader).is_file():
        pytest.fail("no Wine loader at %s" % loader)
    libraries = [Path(path).resolve() for path in request.config.getoption("wine_system_library")]
    for library in libraries:
        if not library.is_file():
            pytest.fail("--wine-system-library: no library at %s" % library)
    prefix = WinePrefix(tmp_path_factory.mktemp("wine"), loader=loader,
                        system_libraries=libraries)
    yield prefix
    prefix.close()


@pytest.fixture
def prefgen(request, tmp_path) -> Iterator[Runner]:
    """The release program in a fresh case: an empty current directory and a
    registry that holds the product key with no values."""
    program = _program(request.config, "prefgen")
    runner: Runner
    if request.config.getoption("runner") == "wine":
        runner = WineRunner(program, tmp_path, request.getfixturevalue("wine_prefix"))
    else:
        runner = HostRunner(program, tmp_path)
    runner.seed_registry(regedit_text({PRODUCT_KEY: {}}))
    yield runner
    runner.close()


@pytest.fixture
def drive_y(prefgen):
    """Drive Y: of the Wine prefix, mapped to an empty directory that holds
    a directory work: a program run in it has Y:\\work as its current
    directory, so Y:'s root is the case's own. Wine caches what each drive
    letter leads to for a while, so the letter keeps its directory for the
    whole session and only the contents are new."""
    if prefgen.kind != "wine":
        pytest.skip("drive letters are Windows'")
    root = Path(prefgen.prefix.path).parent / "drive_y"
    link = Path(prefgen.prefix.path) / "dosdevices" / "y:"
    if not link.is_symlink():
        root.mkdir()
        link.symlink_to(root)
    (root / "work").mkdir()
    yield root
    for entry in root.iterdir():
        shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()


@pytest.fixture
def system_library(prefgen):
    """Replaces (or, given None, removes) a library in the Wine prefix's
    system directory of the program's size for one case, or adds one the
    system lacks, and puts back what was there afterwards:
    replace(name, library or None)."""
    if prefgen.kind != "wine":
        pytest.skip("the system directory is a Windows one")
    yield from system_library_replacer(prefgen)


def system_library_replacer(runner):
    """The system_library fixture's work for the prefix of runner (a
    WineRunner): yields replace(name, library or None), then puts back."""
    directory = runner.prefix.system_directory(runner.pointer_bits)
    kept = []

    def replace(name, library):
        target = directory / name
        aside = runner.case_dir / ("system-" + name)
        if target.exists():
            shutil.move(target, aside)
        kept.append((aside, target))
        if library is not None:
            shutil.copy2(library, target)

    yield replace
    for aside, target in kept:
        target.unlink(missing_ok=True)
        if aside.exists():
            shutil.move(aside, target)


@pytest.fixture
def prefgen_testkey(request, prefgen: Runner) -> Runner:
    """The program that trusts the test key, in the same case as prefgen."""
    return prefgen.for_program(_program(request.config, "prefgen_testkey"))


@pytest.fixture(scope="session")
def recording_library(request):
    """The library that logs where it was loaded from (built from tests/wine)."""
    return _test_library(request.config, "recording_library")


@pytest.fixture(scope="session")
def opengl_library(request):
    """The OpenGL driver library's double, opengl32.dll (built from tests/wine)."""
    return _test_library(request.config, "opengl_library")


def _test_library(config, option):
    """The Windows library that the option names, which must exist."""
    if config.getoption("runner") != "wine":
        pytest.skip("the library is a Windows one")
    flag = "--" + option.replace("_", "-")
    value = config.getoption(option)
    if not value:
        pytest.fail("%s=PATH is required for this case" % flag)
    path = Path(value).resolve()
    if not path.is_file():
        pytest.fail("%s: no library at %s" % (flag, path))
    return path


@pytest.fixture(scope="session")
def keys_dir():
    return REPO / "tests" / "keys"


@pytest.fixture(scope="session")
def sign_tool():
    return REPO / "scripts" / "sign-xrc"
