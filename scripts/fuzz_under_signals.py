#!/usr/bin/env python3
"""Runs one libFuzzer target (built by scripts/fuzz.sh) while SIGALRM, the
signal of libFuzzer's own -timeout, hits each of its threads in turn, every
INTERVAL. libFuzzer's handler has no SA_RESTART, so any system call of the
harness or of the driver's code that does not survive EINTR ends the run far
sooner than under the one alarm a second of a normal run.

Usage: scripts/fuzz_under_signals.py TARGET SECONDS [--interval-ms N]
Exit status: the target's (0 when it ran until SECONDS). Log and crash
files: build/fuzz/signals-<target>.log and build/fuzz/signals-<target>-*.
"""
import argparse
import ctypes
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

SYS_TGKILL = 234  # x86_64

root = pathlib.Path(__file__).resolve().parent.parent
out = root / "build" / "fuzz"


def catches_sigalrm(pid):
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return False
    caught = next(l for l in status.splitlines() if l.startswith("SigCgt:")).split()[1]
    return bool(int(caught, 16) & (1 << (signal.SIGALRM - 1)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("target")
    parser.add_argument("seconds", type=int)
    parser.add_argument("--interval-ms", type=float, default=1.0)
    args = parser.parse_args()

    targets = {}
    for line in (out / "fuzz_targets.txt").read_text().splitlines():
        name, dictionary, seeds, options = (line.split("\t") + [""])[:4]
        targets[name] = (dictionary, seeds, options.split())
    if args.target not in targets:
        sys.exit(f"unknown target {args.target} (built: {', '.join(targets)}); run scripts/fuzz.sh first")
    dictionary, seeds, options = targets[args.target]

    corpus = out / f"signals-corpus-{args.target}"
    shutil.rmtree(corpus, ignore_errors=True)
    shutil.copytree(seeds, corpus)
    log_path = out / f"signals-{args.target}.log"
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    with open(log_path, "w") as log:
        fuzzer = subprocess.Popen(
            [f"./{args.target}", f"-max_total_time={args.seconds}", "-timeout=10", "-rss_limit_mb=2048",
             "-print_final_stats=1", f"-artifact_prefix=signals-{args.target}-", *options,
             f"-dict={dictionary}", corpus.name],
            cwd=out, env=env, stderr=log, stdout=log)

        # Until libFuzzer has installed its handler, SIGALRM would kill the
        # process outright.
        while fuzzer.poll() is None and not catches_sigalrm(fuzzer.pid):
            time.sleep(0.01)
        tgkill = ctypes.CDLL(None, use_errno=True).syscall
        sent = 0
        while fuzzer.poll() is None:
            try:
                threads = os.listdir(f"/proc/{fuzzer.pid}/task")
            except FileNotFoundError:
                break
            for tid in threads:
                if tgkill(SYS_TGKILL, fuzzer.pid, int(tid), signal.SIGALRM) == 0:
                    sent += 1
                time.sleep(args.interval_ms / 1000)
        status = fuzzer.wait()

    text = log_path.read_text(errors="replace")
    runs = [l for l in text.splitlines() if l.startswith("stat::number_of_executed_units")]
    print(f"{args.target}: exit {status}, {sent} signals sent, {runs[-1] if runs else 'no final stats'}")
    if status != 0:
        print(f"log: {log_path}")
        print("\n".join(text.splitlines()[-30:]))
    return status


if __name__ == "__main__":
    sys.exit(main())
