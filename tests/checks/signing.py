"""Signs a built Windows program as a release does (scripts/lib/release/sign-program)
with a throwaway certificate made here, and checks the result on its own:

- the signature verifies against that certificate, with a SHA-256 digest,
  and not against the system's authorities alone;
- removing it (osslsigncode remove-signature) gives back the program's
  bytes, but for the header checksum and zero padding to a multiple of 8;
- the password reaches no command line (every program started during the
  signing is traced with strace);
- a wrong or missing password fails, and leaves no signed file.

Prints one line per fault and exits with status 1 when there is any.

Usage: signing.py --sign-program SCRIPT PROGRAM
"""

import argparse
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile

from testkit.pe import PeFile


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def make_signer(directory, password):
    """A self-signed code-signing certificate and its key, as a PKCS #12
    file protected by password; gives (p12 path, certificate path)."""
    key, cert, p12 = (os.path.join(directory, name) for name in ("key.pem", "cert.pem", "signer.p12"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=prefgen throwaway test signer", "-addext", "extendedKeyUsage=codeSigning",
         "-keyout", key, "-out", cert], check=True)
    run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
         "-passout", "env:PASSWORD"], check=True, env=dict(os.environ, PASSWORD=password))
    os.remove(key)
    return p12, cert


def differences_but_checksum_and_padding(original, removed):
    """What differs between the two, ignoring the PE checksum field and up
    to 7 zero bytes after the original's end; empty when nothing does."""
    faults = []
    checksum = PeFile(original).checksum_offset
    tail = removed[len(original):]
    if len(tail) >= 8 or tail != bytes(len(tail)):
        faults.append("%d bytes after the program's end, not up to 7 zero bytes" % len(tail))
    mask = lambda data: data[:checksum] + bytes(4) + data[checksum + 4:len(original)]
    if len(removed) < len(original) or mask(removed) != mask(original):
        differing = sum(1 for a, b in zip(mask(original), mask(removed)) if a != b)
        faults.append("%d bytes differ from the program's outside the checksum (sizes %d, %d)"
                      % (differing, len(original), len(removed)))
    return faults


def signing_faults(script, program, scratch):
    faults = []
    password = "pw-" + secrets.token_hex(12)
    p12, cert = make_signer(scratch, password)
    unsigned = os.path.join(scratch, "prefgen.exe")
    shutil.copy(program, unsigned)
    signed = os.path.join(scratch, "signed.exe")
    trace = os.path.join(scratch, "exec.trace")

    done = run(["strace", "-f", "-qq", "-e", "trace=execve", "-s", "100000", "-o", trace,
                script, p12, unsigned, signed],
               env=dict(os.environ, PREFGEN_SIGN_PASSWORD=password))
    if done.returncode != 0 or not os.path.exists(signed):
        return ["signing failed (status %d): %s" % (done.returncode, done.stderr.strip())]
    with open(trace, errors="replace") as file:
        started = [line for line in file if "execve(" in line]
    if not any("osslsigncode" in line for line in started):
        faults.append("the trace shows no osslsigncode run")
    for line in started:
        if password in line:
            faults.append("the password is on a command line: %s" % line.strip()[:200])

    verified = run(["osslsigncode", "verify", "-in", signed, "-CAfile", cert])
    if verified.returncode != 0:
        faults.append("the signature does not verify: %s" % verified.stdout[-500:])
    else:
        digests = re.findall(r"^Message digest algorithm\s*:\s*(\S+)", verified.stdout,
                             re.MULTILINE)
        if not digests or set(digests) != {"SHA256"}:
            faults.append("the signature's digest is %s, not SHA-256" % (digests or "unknown"))
    # Without the throwaway certificate as an authority, nothing vouches for it.
    if run(["osslsigncode", "verify", "-in", signed]).returncode == 0:
        faults.append("the signature verifies without its certificate: verify checks nothing")

    removed = os.path.join(scratch, "removed.exe")
    run(["osslsigncode", "remove-signature", "-in", signed, "-out", removed], check=True)
    with open(unsigned, "rb") as a, open(removed, "rb") as b, open(signed, "rb") as c:
        original, stripped, whole = a.read(), b.read(), c.read()
    if whole[:len(original)] == original:
        faults.append("the signed program is the unsigned one with bytes appended: no checksum "
                      "or certificate table entry was written")
    faults += ["signature removed: " + fault
               for fault in differences_but_checksum_and_padding(original, stripped)]

    for case, env in (("a wrong password", dict(os.environ, PREFGEN_SIGN_PASSWORD="wrong")),
                      ("no password", {k: v for k, v in os.environ.items()
                                       if k != "PREFGEN_SIGN_PASSWORD"})):
        refused = os.path.join(scratch, "refused.exe")
        done = run([script, p12, unsigned, refused], env=env)
        if done.returncode == 0 or os.path.exists(refused):
            faults.append("signing with %s did not fail cleanly (status %d)"
                          % (case, done.returncode))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sign-program", required=True, help="scripts/lib/release/sign-program")
    parser.add_argument("program")
    args = parser.parse_args()
    for tool in ("openssl", "osslsigncode", "strace"):
        if not shutil.which(tool):
            print("%s is not installed (scripts/test installs it)" % tool)
            return 1
    with tempfile.TemporaryDirectory() as scratch:
        faults = signing_faults(args.sign_program, args.program, scratch)
    for fault in faults:
        print("%s: %s" % (args.program, fault))
    if not faults:
        print("%s: signed, verified, and given back by removing the signature" % args.program)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
