"""The Windows programs' stack guard, read from a fresh process at each run:
print_stack_guard.exe, built from tests/wine with the programs' own start-up
code (src/driver/stack_guard_win32.cc), prints it, and lies beside the
program. A guard that an attacker can work out from the time, the process or
one leaked half of it protects nothing.

Each check allows far more than chance gives: the bounds lie more than five
standard deviations from what independent random bits average."""

import pytest

pytestmark = pytest.mark.wine_only(
    "the guard is made by the Windows programs' start-up code")

RUNS = 16


def popcount(value):
    return bin(value).count("1")


def mean(values):
    return sum(values) / len(values)


@pytest.fixture
def guards(prefgen):
    """The guards of RUNS processes, and their width in bits."""
    probe = prefgen.for_program(prefgen.program.parent / "print_stack_guard.exe")
    values = []
    for _ in range(RUNS):
        result = probe.run()
        assert (result.status, result.stderr) == (0, b""), result
        values.append(int(result.stdout.strip(), 16))
    return values, prefgen.pointer_bits


def test_guard_is_never_zero_and_new_in_every_process(guards):
    values, bits = guards
    assert 0 not in values
    assert len(set(values)) == RUNS, ["%x" % value for value in values]
    # About half of the bits differ from one process to the next.
    changed = mean([popcount(a ^ b) for a, b in zip(values, values[1:])])
    assert bits / 2 - bits / 8 <= changed <= bits / 2 + bits / 8, (
        changed, ["%x" % value for value in values])


def test_halves_of_the_64_bit_guard_are_unrelated(guards):
    values, bits = guards
    if bits != 64:
        pytest.skip("a 32-bit guard has no halves to compare")
    mixed = [(value >> 32) ^ (value & 0xFFFFFFFF) for value in values]
    # Independent halves agree in about half of their 32 bits, and how they
    # differ changes from one process to the next as much again.
    agreeing = mean([32 - popcount(m) for m in mixed])
    assert 12 <= agreeing <= 20, (agreeing, ["%x" % value for value in values])
    varying = mean([popcount(a ^ b) for a, b in zip(mixed, mixed[1:])])
    assert 12 <= varying <= 20, (varying, ["%x" % value for value in values])
