#!/usr/bin/env python3
"""Runs Debian's `age` with the passphrase in AGE_TEST_PASSPHRASE typed at each of its prompts.

age reads passphrases only from a terminal, so it runs on a pseudo-terminal here. The arguments
are age's own; use -o for the output, since the terminal is age's standard output too.
"""
import os
import pty
import sys


def main() -> int:
    passphrase = os.environ["AGE_TEST_PASSPHRASE"].encode()
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp("age", ["age", *sys.argv[1:]])
    seen = b""
    transcript = b""
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # EIO: age has closed the terminal
            break
        if not chunk:
            break
        seen += chunk
        transcript += chunk
        # "Enter passphrase ...: ", "Confirm passphrase: "
        if b"passphrase" in seen and seen.rstrip().endswith(b":"):
            os.write(terminal, passphrase + b"\n")
            seen = b""
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write(transcript.decode(errors="replace"))
    return code


if __name__ == "__main__":
    sys.exit(main())
