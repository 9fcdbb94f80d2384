"""Times commands in turn, one run of each per round, and prints the ratio
of the first command's median time to each other's. Taking the commands in
rounds keeps a slow spell of a shared machine from landing on one of them
alone, as it may when each runs all its times in a row.

    paired_times.py ROUNDS NAME COMMAND NAME COMMAND [NAME COMMAND ...]

Each COMMAND is split as the shell would split it, and run with its output
read from a pipe. A failing command ends the script with status 1."""

import shlex
import statistics
import subprocess
import sys
import time


def timed_run(argv):
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("%s: exit status %d" % (shlex.join(argv), result.returncode))
    return elapsed


def main():
    rounds = int(sys.argv[1])
    names = sys.argv[2::2]
    commands = [shlex.split(command) for command in sys.argv[3::2]]
    if len(names) < 2 or len(names) != len(commands):
        sys.exit(__doc__)
    # A few rounds first, untimed, so that caches are as warm for all.
    for _ in range(5):
        for argv in commands:
            timed_run(argv)
    times = [[] for _ in commands]
    for round_number in range(rounds):
        # Each round starts with another command, so none always runs first.
        order = list(range(len(commands)))
        shift = round_number % len(commands)
        for index in order[shift:] + order[:shift]:
            times[index].append(timed_run(commands[index]))
    medians = [statistics.median(values) for values in times]
    for name, median in zip(names[1:], medians[1:]):
        print("%s / %s: ratio of medians %.2f (%.2f ms / %.2f ms, %d rounds)" % (
            names[0], name, medians[0] / median, medians[0] * 1e3, median * 1e3, rounds))


if __name__ == "__main__":
    main()
