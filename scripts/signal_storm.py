#!/usr/bin/env python3
"""Runs a command while SIGALRM hits each of its threads in turn, one signal
a millisecond, and exits with the command's status. For libFuzzer targets
(scripts/fuzz.sh with NORVEX_FUZZ_SIGNALS=1): their -timeout handler has no
SA_RESTART, so a system call of a harness or of the driver's code that does
not survive EINTR ends the run within seconds instead of now and then.

Usage: scripts/signal_storm.py COMMAND [ARG...]
"""
import ctypes
import os
import pathlib
import signal
import subprocess
import sys
import time

SYS_TGKILL = 234  # x86_64
INTERVAL = 0.001


def catches_sigalrm(pid):
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return False
    caught = next(l for l in status.splitlines() if l.startswith("SigCgt:")).split()[1]
    return bool(int(caught, 16) & (1 << (signal.SIGALRM - 1)))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    child = subprocess.Popen(sys.argv[1:])
    # Until the command has installed its handler, SIGALRM would kill it
    # outright.
    while child.poll() is None and not catches_sigalrm(child.pid):
        time.sleep(0.01)
    tgkill = ctypes.CDLL(None, use_errno=True).syscall
    sent = 0
    while child.poll() is None:
        try:
            threads = os.listdir(f"/proc/{child.pid}/task")
        except FileNotFoundError:
            break
        for tid in threads:
            if tgkill(SYS_TGKILL, child.pid, int(tid), signal.SIGALRM) == 0:
                sent += 1
            time.sleep(INTERVAL)
    status = child.wait()
    print(f"signal_storm: {sent} SIGALRM sent, exit {status}", file=sys.stderr)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
