"""Usage: release_zip.py --time EPOCH ARCHIVE FILE...

Writes a zip archive whose bytes depend on the files and the given time
alone; see docs/releasing.md.
"""

import argparse
import os
import sys
import time
import zipfile

# A zip entry's time is an MS-DOS date, which starts in 1980.
EARLIEST = 315532800


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--time", type=int, required=True)
    parser.add_argument("archive")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    date_time = time.gmtime(max(args.time, EARLIEST))[:6]
    with zipfile.ZipFile(args.archive, "w") as archive:
        for path in args.files:
            entry = zipfile.ZipInfo(os.path.basename(path), date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            # Made on Unix, a regular file with mode 0644: the same on every
            # machine, whatever the file's own mode or the umask.
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            with open(path, "rb") as file:
                archive.writestr(entry, file.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())
