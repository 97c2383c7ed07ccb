#!/usr/bin/env python3
"""A fake MCF on a pseudo-terminal, for the serial link tests.

Usage: fake_mcf.py [--wine-com N --wine-prefix DIR] [--hold FILE] -- COMMAND ARGS...

Creates a pty, plays the device on its master side in a thread, and runs
COMMAND with NORVEX_TEST_MCF_PORT and DEVICE_PORT naming the port: a symlink
to the pty's slave natively, or COMN under Wine (the slave linked into the
prefix's dosdevices). Exits with COMMAND's exit code, or 1 when the device saw a
malformed request.

It also names two files for COMMAND (native paths):
  NORVEX_TEST_MCF_LOG  the device's log: "> CC DATA" for every request frame
                       (command byte in hexadecimal, data text), "< late" and
                       "< tail" once a late answer or a stray tail has gone out
                       (see the scripts below), "< armed K:SCRIPT"
  NORVEX_TEST_MCF_ARM  a file a script writes "K:SCRIPT" into to arm the device
                       as arm:K:SCRIPT does; the device removes it once armed

With --hold, the device answers nothing until FILE exists: it writes
"fake_mcf: holding" to its standard error at the first request it holds, and
answers the held requests in order once FILE appears (a device operation that
stays under way for as long as the caller wants).

The device checks every request frame (LEN, BCC, ETX) and picks its answer
from the request's data text: the part before the first '|' names the script.
A request whose data names no script is a device command (status, invoice
steps...): it gets the answer a working device gives to that command byte.
  echo            reply carrying the request's data, SEQ and CMD
  text            reply with escaped and accented text
  big             reply with 700 bytes of data
  syn-before      SYN SYN, a pause, then the reply
  syn-after       reply + SYN, then silence (never complete)
  syn-after-etx   reply + SYN, a pause, then one more ETX
  nak:N           NAK for the first N copies of the frame, then echo
  stats           "frames=F": identical copies of the previous request in a row
  bcc:FORM        checksum as nibbles, hex-upper, hex-lower, seq, seq-cmd,
                  cmd, e1, or e0 (wrong)
  split           reply in three writes, 150 ms apart
  silence         no answer
  late:MS         no answer now: the proper reply MS milliseconds after the
                  request (after the caller gave up on it), then "< late"
  tail:N          the proper reply, then 500 ms later N stray bytes ("TRAILING"
                  and so on, no ETX) left in the line, then "< tail"
  garbage-short   "xyz" ETX
  garbage         19 bytes starting with 'G', ending with ETX
  vanish          the device goes away (the pty closes); a fresh one takes
                  over the same port name right away
  arm:K:SCRIPT    echo now; the K-th device command from here on (and, for
                  nak:N, the resends of that frame) is answered with SCRIPT
                  instead, e.g. arm:3:nak:4 or arm:1:silence. Where a script
                  ends with a proper reply, the device's answer is given.
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import threading
import time
import tty

SOH, ETX, BRK, AMB, NAK, SYN = 0x01, 0x03, 0x04, 0x05, 0x15, 0x16
STATUS = bytes([0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF])

SCRIPTS = {"echo", "text", "big", "syn-before", "syn-after", "syn-after-etx", "nak", "stats", "bcc",
           "split", "silence", "late", "tail", "garbage-short", "garbage", "vanish", "arm"}

# What a working device answers to each command byte.
DEVICE_CLOCK = "20260315101500"
DEVICE_REPLIES = {
    0xC1: "XX01000001-1,0000000000001,%s,41,17,0,%s,FV,SIG000041,MCF/0041,0.00,0.00,18.00,10.00%s,0,0,0,0"
          % (DEVICE_CLOCK, DEVICE_CLOCK, ",0.00" * 13),
    0xC2: "41,0,%s," % DEVICE_CLOCK,
    0x2B: "BOUTIQUE DU COIN",
    0xC3: "",
    0xC0: "18,42",
    0x31: "0.00,0.00,0,0",
    0x36: "R",
    0x33: "4072.00" + ",0" * 34,
    0x35: "R0",
    0x38: "18,42,FV,%s,XX01000001-1,0000000000001,SIG000042,F-42" % DEVICE_CLOCK,
}


def nibbles(value):
    return bytes(0x30 + ((value >> shift) & 0xF) for shift in (12, 8, 4, 0))


def reply_frame(seq, cmd, data, form="nibbles"):
    body = bytes([0x2C, seq, cmd]) + data + bytes([BRK]) + STATUS + bytes([AMB])
    s = sum(body) & 0xFFFF
    value = {
        "nibbles": s, "hex-upper": s, "hex-lower": s,
        "seq": s + seq, "seq-cmd": s + seq + cmd, "cmd": s + cmd,
        "e1": s + 0xE1, "e0": s + 0xE0,
    }[form] & 0xFFFF
    if form == "hex-upper":
        bcc = b"%04X" % value
    elif form == "hex-lower":
        bcc = b"%04x" % value
    else:
        bcc = nibbles(value)
    return bytes([SOH]) + body + bcc + bytes([ETX])


def parse_request(buf):
    """A complete request at the start of buf: (frame, rest), else None."""
    for end in range(9, len(buf)):
        if buf[end] != ETX or buf[end - 5] != AMB:
            continue
        frame = bytes(buf[: end + 1])
        s = sum(frame[1:-5]) & 0xFFFF
        if nibbles(s) == frame[-5:-1]:
            return frame, buf[end + 1:]
    return None


class Device:
    def __init__(self, link, log, arm_file, hold=None):
        self.link = link
        self.log = log
        self.arm_file = arm_file
        self.hold = hold
        self.held = []
        self.bad = []
        self.last_request = None
        self.copies = 0
        self.armed = None   # [commands still to let through, script]
        self.playing = None  # (nak script, frame): a NAK storm under way
        self.later = []  # (due time, bytes, log event): answers still to go out
        self.stop = False
        self.master = None
        self.slave = None
        self.open_pty()

    def open_pty(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        tmp = self.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(os.ttyname(slave), tmp)
        os.replace(tmp, self.link)
        old = (self.master, self.slave)
        # The device keeps the slave open too, so the master never sees the
        # line hang up between two opens of the port.
        self.master, self.slave = master, slave
        for fd in old:
            if fd is not None:
                os.close(fd)

    def send(self, data):
        os.write(self.master, data)

    def note(self, line):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def send_later(self, delay, data, event):
        self.later.append((time.monotonic() + delay, data, event))
        self.later.sort(key=lambda item: item[0])

    def send_due(self):
        while self.later and self.later[0][0] <= time.monotonic():
            _, data, event = self.later.pop(0)
            self.send(data)
            self.note("< " + event)

    def take_arm_file(self):
        try:
            with open(self.arm_file, encoding="utf-8") as f:
                text = f.read().strip()
        except FileNotFoundError:
            return
        count, _, script = text.partition(":")
        self.armed = [int(count), script.encode()]
        self.playing = None
        os.unlink(self.arm_file)
        self.note("< armed " + text)

    def answer(self, frame):
        seq, cmd = frame[2], frame[3]
        data = frame[4:-6]
        self.note("> %02X %s" % (cmd, data.decode("utf-8", "replace")))
        if frame[1] != (len(data) + 0x24) & 0xFF:
            self.bad.append("LEN %02X for %d data bytes" % (frame[1], len(data)))
        script, _, _ = data.partition(b"|")
        name, _, arg = script.partition(b":")
        name = name.decode("ascii", "replace")

        if name == "stats":
            self.send(reply_frame(seq, cmd, b"frames=%d" % self.copies))
            return
        if frame == self.last_request:
            self.copies += 1
        else:
            self.last_request, self.copies = frame, 1

        if name in SCRIPTS:
            self.play(name, arg, frame, reply_frame(seq, cmd, data))
            return
        if cmd not in DEVICE_REPLIES:
            self.bad.append("no device answer for command %02X" % cmd)
            return
        normal = reply_frame(seq, cmd, DEVICE_REPLIES[cmd].encode())
        if self.playing is not None and self.playing[1] != frame:
            self.playing = None
        script = None
        if self.playing is not None:
            script = self.playing[0]
        elif self.armed is not None:
            self.armed[0] -= 1
            if self.armed[0] == 0:
                script = self.armed[1]
                self.armed = None
                # Only NAK gets the same frame again. (The next operation's
                # first frame may repeat it byte for byte: SEQ restarts at
                # each open.)
                if script.startswith(b"nak:"):
                    self.playing = (script, frame)
        if script is None:
            self.send(normal)
            return
        name, _, arg = script.partition(b":")
        self.play(name.decode("ascii", "replace"), arg, frame, normal)
        if self.playing is not None and self.copies > int(arg):
            self.playing = None

    def play(self, name, arg, frame, normal):
        """Answers `frame` with script `name`; `normal` is its proper reply."""
        seq, cmd = frame[2], frame[3]
        data = frame[4:-6]
        if name == "arm":
            count, _, armed = arg.partition(b":")
            self.armed = [int(count), armed]
            self.playing = None
            self.send(normal)
        elif name == "echo":
            self.send(normal)
        elif name == "text":
            self.send(reply_frame(seq, cmd, "a^x2c;b^xa;c^xd;^lt;é^gt;^amp;^x2d;".encode()))
        elif name == "big":
            self.send(reply_frame(seq, cmd, b"x" * 700))
        elif name == "syn-before":
            self.send(bytes([SYN, SYN]))
            time.sleep(0.02)  # the pause is the behaviour: SYN and reply apart
            self.send(normal)
        elif name == "syn-after":
            self.send(normal + bytes([SYN]))
        elif name == "syn-after-etx":
            self.send(normal + bytes([SYN]))
            time.sleep(0.15)  # the pause is the behaviour: a late ETX after the reply
            self.send(bytes([ETX]))
        elif name == "nak":
            if self.copies <= int(arg):
                self.send(bytes([NAK]))
            else:
                self.send(normal)
        elif name == "bcc":
            self.send(reply_frame(seq, cmd, data, arg.decode()))
        elif name == "split":
            whole = normal
            for piece in (whole[:1], whole[1:9], whole[9:]):
                self.send(piece)
                time.sleep(0.15)  # the pause is the behaviour: the reply in pieces
        elif name == "silence":
            pass
        elif name == "late":
            self.send_later(int(arg) / 1000, normal, "late")
        elif name == "tail":
            self.send(normal)
            stray = (b"TRAILING\r\n" * (int(arg) // 10 + 1))[: int(arg)]
            self.send_later(0.5, stray, "tail")  # after the reply has been read whole
        elif name == "garbage-short":
            self.send(b"xyz\x03")
        elif name == "garbage":
            self.send(b"G" + b"-" * 17 + b"\x03")
        elif name == "vanish":
            self.open_pty()
        else:
            self.bad.append("unknown script %r" % name)

    def holding(self):
        """Whether requests are held now; answers the held ones at the release."""
        if self.hold is None:
            return False
        if not os.path.exists(self.hold):
            return True
        for frame in self.held:
            self.answer(frame)
        self.held = []
        self.hold = None
        return False

    def run(self):
        buf = bytearray()
        while not self.stop:
            self.holding()
            self.take_arm_file()
            self.send_due()
            wait = 0.05
            if self.later:
                wait = min(wait, max(0.0, self.later[0][0] - time.monotonic()))
            ready, _, _ = select.select([self.master], [], [], wait)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                continue
            buf += chunk
            while True:
                start = buf.find(bytes([SOH]))
                if start < 0:
                    buf.clear()
                    break
                del buf[:start]
                found = parse_request(buf)
                if found is None:
                    break
                frame, rest = found
                buf = bytearray(rest)
                if self.holding():
                    if not self.held:
                        print("fake_mcf: holding", file=sys.stderr, flush=True)
                    self.held.append(frame)
                else:
                    self.answer(frame)


def main():
    args = sys.argv[1:]
    com = None
    if args[:1] == ["--wine-com"]:
        com = int(args[1])
        args = args[2:]
    if args[:1] == ["--wine-prefix"]:
        os.environ.setdefault("WINEPREFIX", args[1])
        args = args[2:]
    hold = None
    if args[:1] == ["--hold"]:
        hold = args[1]
        args = args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    env = dict(os.environ)
    workdir = tempfile.mkdtemp(prefix="norvex-fake-mcf-")
    if com is None:
        link = os.path.join(workdir, "ttyMCF")
        env["NORVEX_TEST_MCF_PORT"] = link
    else:
        dosdevices = os.path.join(env["WINEPREFIX"], "dosdevices")
        if not os.path.isdir(dosdevices):
            # The first Wine run creates the prefix.
            subprocess.call(args + ["--gtest_list_tests"], env=env, stdout=subprocess.DEVNULL)
        if not os.path.isdir(dosdevices):
            sys.exit("fake_mcf: no Wine prefix at %s" % env["WINEPREFIX"])
        link = os.path.join(dosdevices, "com%d" % com)
        env["NORVEX_TEST_MCF_PORT"] = "COM%d" % com
    # The product's own configuration names the same port.
    env["DEVICE_PORT"] = env["NORVEX_TEST_MCF_PORT"]
    log = os.path.join(workdir, "device.log")
    arm_file = os.path.join(workdir, "arm")
    open(log, "w").close()
    env["NORVEX_TEST_MCF_LOG"] = log
    env["NORVEX_TEST_MCF_ARM"] = arm_file
    device = Device(link, log, arm_file, hold)
    worker = threading.Thread(target=device.run, daemon=True)
    worker.start()
    try:
        code = subprocess.call(args, env=env)
    finally:
        device.stop = True
        worker.join()
        if os.path.lexists(link):
            os.unlink(link)
        for fd in (device.master, device.slave):
            os.close(fd)
        for name in (log, arm_file):
            if os.path.lexists(name):
                os.unlink(name)
        os.rmdir(workdir)
    for problem in device.bad:
        print("fake_mcf: " + problem, file=sys.stderr)
    sys.exit(code if code != 0 else (1 if device.bad else 0))


if __name__ == "__main__":
    main()
