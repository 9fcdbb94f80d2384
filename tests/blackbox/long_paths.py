"""Directories whose paths come near the system's limit on a path's length."""

from pathlib import Path

# Longest path the Linux system calls take, without its NUL.
PATH_MAX = 4095


def long_directory(root, total, create=True):
    """A directory below root whose path with "/useropt" is total bytes
    long; made unless create is false."""
    left = total - len(str(root)) - len("/useropt")
    parts = []
    while left > 0:
        # Each part costs its name and a "/"; no name may pass 255 bytes, and
        # none may be empty.
        size = min(200, left - 1)
        if left - (size + 1) == 1:
            size -= 1
        parts.append("d" * size)
        left -= size + 1
    directory = Path(root).joinpath(*parts)
    assert len(str(directory / "useropt")) == total
    if create:
        directory.mkdir(parents=True)
    return directory
