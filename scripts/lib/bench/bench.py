"""What scripts/bench runs, with the test kit on PYTHONPATH: times prefgen's
launch-time call and its signed extension block against programs that only
print the same bytes; see docs/measurements.md, "How the figures are taken".
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from testkit.regedit import regedit_text
from testkit.wine import (PRODUCT_KEY, WINE, WinePrefix, failed_to_start, fix_address_layout,
                          windows_path)

ROOT = Path(__file__).resolve().parents[3]

# Untimed runs of each command before the timed rounds, so that caches are
# as warm for all (one with --short); and the rounds of every line with
# --short.
WARM_UP_RUNS = 5
SHORT_ROUNDS = 3


def ensure_built(packages, preset, *targets):
    """Installs what is missing and builds the targets of a preset."""
    subprocess.run(["sh", "-c", '. scripts/setup/packages.sh && ensure_packages %s' % packages],
                   cwd=ROOT, check=True)
    if not (ROOT / "build" / preset / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", preset, "--target", *targets], cwd=ROOT,
                   check=True, stdout=sys.stderr)


def timed_run(argv, cwd, env):
    # A run that Wine ended before the program started is no measurement:
    # it is said, and the run made once more.
    for attempt in range(2):
        start = time.perf_counter()
        done = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if argv[0] != WINE or not failed_to_start(done.returncode, done.stdout + done.stderr):
            break
        print("Wine failed to start %s (status 1, nothing printed)%s" % (
            shlex.join(argv), "; once more" if attempt == 0 else ""), file=sys.stderr)
    if done.returncode != 0:
        sys.exit("%s: exit status %d" % (shlex.join(argv), done.returncode))
    return elapsed


def compare(title, rounds, commands, cwd, env, short=False):
    """Times {name: argv} in rounds (a few, when short) and prints the first
    one's median against each other's."""
    names = list(commands)
    if short:
        rounds = SHORT_ROUNDS
    for _ in range(1 if short else WARM_UP_RUNS):
        for name in names:
            timed_run(commands[name], cwd, env)
    times = {name: [] for name in names}
    for round_number in range(rounds):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(timed_run(commands[name], cwd, env))
    medians = {name: statistics.median(values) for name, values in times.items()}
    print("== " + title)
    first = names[0]
    for name in names[1:]:
        print("%s / %s: ratio of medians %.2f (%.2f ms / %.2f ms, %d rounds)" % (
            first, name, medians[first] / medians[name], medians[first] * 1e3,
            medians[name] * 1e3, rounds), flush=True)


def host_lines(sandbox, short):
    ensure_built("$BUILD_PACKAGES", "host", "prefgen", "prefgen-testkey")
    sandbox.mkdir(parents=True)
    prefgen = str(ROOT / "build/host/prefgen")
    testkey = str(ROOT / "build/host/prefgen-testkey")
    for name in ("config", "launch", "xrc"):
        (sandbox / name).mkdir()
    registry = sandbox / "registry.reg"
    registry.write_text(regedit_text({PRODUCT_KEY: {}}))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "CONFIG_PATH": str(sandbox / "config"),
           "PREFGEN_REGISTRY": str(registry)}

    launch = sandbox / "launch"
    subprocess.run([prefgen, "-DX9", "-windowed"], cwd=launch, env=env, check=True)
    document = subprocess.run([prefgen, "-stdout"], cwd=launch, env=env, check=True,
                              stdout=subprocess.PIPE).stdout
    (launch / "document.txt").write_bytes(document)
    compare("launch-time call: prefgen -stdout, saved options file present", 300,
            {"prefgen": [prefgen, "-stdout"], "cat": ["cat", "document.txt"]}, launch, env, short)

    # Two sizes, to show time and memory growing in step with the file.
    xrc = sandbox / "xrc"
    for mib in (1, 4) if short else (16, 64):
        (xrc / "xrc").write_bytes(os.urandom(mib * 1024 * 1024))
        subprocess.run([str(ROOT / "scripts/sign-xrc"), str(ROOT / "tests/keys/xrc-test-private.pem"),
                        "xrc"], cwd=xrc, check=True)
        size = len(subprocess.run([testkey, "-stdout"], cwd=xrc, env=env, check=True,
                                  stdout=subprocess.PIPE).stdout)
        compare("%d MiB signed xrc: document of %d bytes" % (mib, size), 20,
                {"prefgen-testkey": [testkey, "-stdout"],
                 "md5sum+cat": ["sh", "-c", "md5sum xrc >/dev/null && cat xrc"]}, xrc, env, short)
        # Measured in a child of its own, so that no earlier run's peak counts.
        peak = subprocess.run(
            [sys.executable, "-c",
             "import resource, subprocess, sys\n"
             "subprocess.run([sys.argv[1], '-stdout'], stdout=subprocess.DEVNULL)\n"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)", testkey],
            cwd=xrc, env=env, check=True, stdout=subprocess.PIPE).stdout
        peak, size = int(peak), (xrc / "xrc").stat().st_size
        print("peak memory %.1f MiB for a %.1f MiB xrc: %.2f times its size" % (
            peak / 2**20, size / 2**20, peak / size), flush=True)


def windows_line(sandbox, short):
    ensure_built("$BUILD_PACKAGES $WINDOWS_PACKAGES", "win64", "prefgen")
    (sandbox / "wine").mkdir(parents=True)
    floor = sandbox / "print-file.exe"
    floor_registry = sandbox / "print-file-registry.exe"
    source = str(ROOT / "scripts/lib/bench/print-file.cc")
    compiler = "x86_64-w64-mingw32-g++-posix"
    subprocess.run([compiler, "-O2", "-static", "-o", str(floor), source], check=True)
    # The same floor with the registry library imported, as prefgen.exe must:
    # the launch-time call records the display choice in the registry.
    subprocess.run([compiler, "-O2", "-static", "-DIMPORT_REGISTRY_LIBRARY", "-o",
                    str(floor_registry), source, "-ladvapi32"], check=True)

    # A server that stays up, as on a desktop where Windows is already running.
    fix_address_layout()
    prefix = WinePrefix(sandbox / "wine")
    try:
        prefix.seed(regedit_text({PRODUCT_KEY: {}}), sandbox / "seed")
        launch = sandbox / "win-launch"
        (launch / "config").mkdir(parents=True)
        env = dict(prefix.env, CONFIG_PATH=windows_path(launch / "config"))
        program = str(ROOT / "build/win64/prefgen.exe")
        subprocess.run([WINE, program, "-DX9", "-windowed"], cwd=launch, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        document = subprocess.run([WINE, program, "-stdout"], cwd=launch, env=env, check=True,
                                  stdout=subprocess.PIPE).stdout
        (launch / "document.txt").write_bytes(document)
        printed = subprocess.run([WINE, str(floor), "document.txt"], cwd=launch, env=env,
                                 check=True, stdout=subprocess.PIPE).stdout
        if printed != document:
            sys.exit("print-file.exe printed other bytes than prefgen.exe")
        compare("Windows launch-time call under Wine64: prefgen.exe -stdout, saved DX9 options, "
                "key present", 100,
                {"prefgen.exe": [WINE, program, "-stdout"],
                 "print-file.exe": [WINE, str(floor), "document.txt"],
                 "print-file-registry.exe": [WINE, str(floor_registry), "document.txt"]},
                launch, env, short)
    finally:
        prefix.close()


def main():
    parser = argparse.ArgumentParser(prog="scripts/bench",
                                     description="Times prefgen's launch-time call.")
    parser.add_argument("--short", action="store_true",
                        help="a few rounds only: shows that it runs, measures nothing")
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--no-windows", action="store_true")
    only.add_argument("--windows-only", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        sandbox = Path(scratch)
        if not args.windows_only:
            host_lines(sandbox / "host", args.short)
        if not args.no_windows:
            windows_line(sandbox / "windows", args.short)


if __name__ == "__main__":
    main()
