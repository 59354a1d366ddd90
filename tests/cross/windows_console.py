#!/usr/bin/env python3
"""The Windows program's menu on a console: Wine gives it one on a pseudo-terminal.

A key acts as it is typed (no Enter), a name typed at a prompt ends with Enter and nothing
of its line end stays in it, the pause takes any key, and 0 leaves with exit status 0.
Wine draws the console with cursor moves, so the screen is compared without its escape
sequences and blanks.

    windows_console.py WINE PROGRAM
"""
import os
import pty
import re
import select
import sys
import tempfile
import termios
import time

TIMEOUT = 30  # seconds for each screen to appear; Wine starts slowly the first time


def main():
    wine, program = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="veldor-console-")
    with open(os.path.join(work, "bad.uue"), "wb") as bad:
        bad.write(b"begin 644 out.bin\r\n")  # no data line after it: the decode pauses
    pid, fd = pty.fork()
    if pid == 0:
        # Wine's console does its own echo; the pseudo-terminal's would come on top.
        attrs = termios.tcgetattr(0)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(0, termios.TCSANOW, attrs)
        os.chdir(work)
        os.execvp(wine, [wine, program])
    screen = bytearray()

    def seen():
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", bytes(screen))
        return re.sub(rb"\s+", b"", text).decode("latin-1")

    def expect(text, after=0):
        """Waits until `text` (without blanks) stands on the screen past position `after`."""
        end = time.time() + TIMEOUT
        while time.time() < end:
            found = seen().find(text, after)
            if found >= 0:
                return found + len(text)
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    screen.extend(os.read(fd, 65536))
                except OSError:
                    break
        sys.exit(f"windows_console: no {text!r} on the screen; it shows:\n{seen()[-1500:]}")

    def send(keys):
        os.write(fd, keys)

    at = expect("O-Overwrite=OFF")
    send(b"A")  # a key alone, no Enter, and not echoed
    at = expect("A-Split=ON", at)
    if seen()[at - len("A-Split=ON") - 1] == "A":
        sys.exit(f"windows_console: the key was echoed:\n{seen()[-1500:]}")
    at = expect("O-Overwrite=OFF", at)
    send(b"D")
    at = expect("Enterinputfilename-=>", at)
    send(b"bad\r")  # the name as typed, its line end gone: bad.uue is read
    at = expect("Enteroutputfilename-=>", at)
    send(b"\r")
    at = expect("Openinginputfilebad.uuefordecoding...", at)
    at = expect("Pressanykeytocontinue...", at)
    send(b"x")
    at = expect("O-Overwrite=OFF", at)
    send(b"0")
    end = time.time() + TIMEOUT
    while time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                screen.extend(os.read(fd, 65536))
            except OSError:
                pass
    else:
        os.kill(pid, 9)
        sys.exit("windows_console: the menu did not end after 0")
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"windows_console: exit status {status}, not 0")
    print("windows_console: a key without Enter, a typed name, the pause and 0 on a console")


if __name__ == "__main__":
    main()
