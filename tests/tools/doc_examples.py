#!/usr/bin/env python3
"""Plays the examples of the integrators' reference against the driver with
the simulated MCF and compares the answers it gives with the documented ones,
dates, times, counters and the machine's serial ports aside.

    doc_examples.py [--update] BINARY WINDOWS DOC...

BINARY is norvex (WINDOWS 0) or norvex.exe (WINDOWS 1, run under Wine through
scripts/wine-run). The examples are read from the fenced blocks of each DOC:

  ```http [KEY=VALUE ...]   a request, sent as written (line ends made CR LF,
                            the body after the blank line without the block's
                            last line end) to a driver started with those
                            settings on top of MCF_MOCK=1
  ```http                   the next http block after a request: its answer
  ```http upgrade           the upgrade request the driver opens the cloud
                            link with (its host and handshake key aside)
  ```json platform-sends    a message the platform sends on the cloud link
  ```json driver-replies    the driver's reply to the message just before;
                            a message with none must get no reply
  ```json driver-sends      a message the driver sends by itself (PING)
  ```dotenv working-folder  settings written as the .env of the working folder
                            of a driver of their own, with none of the driver's
                            settings in its environment but its port
  ```dotenv config-file     the same, written as the configuration file
                            (natively only: under Wine the configuration folder
                            is the prefix's own, which the service tests use)
  ```dotenv PLACE bom       the same, the file beginning with a UTF-8
                            byte-order mark, as some editors save it
  ```log                    right after a settings block: every "[init]" line
                            that driver writes, in order, without the time;
                            the folder of a file it names is set aside
  The http examples that follow a settings block in the same section are sent
  to its driver.

With --update the answer and reply blocks are rewritten with what the driver
gave (to refresh the reference after a deliberate change; read the diff).
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloud_platform  # noqa: E402  (the stand-in platform's frame helpers)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The settings a test driver must not inherit from the caller's environment.
DRIVER_KEYS = ["DEVICE_PORT", "DEVICE_VID", "DEVICE_PID", "DEVICE_BAUD", "DRIVER_HOST", "DRIVER_PORT",
               "DRIVER_CORS_ORIGINS", "MCF_MOCK", "DRIVER_MODE", "DRIVER_WSS_URL", "DRIVER_API_KEY", "NORVEX_LOG"]

# Members whose values change from run to run: the clock, the counters and
# what is built from them. Their digits are set aside, their shape is kept.
VOLATILE = {"timestamp", "datetime", "last_sync_date", "bill_counter", "total_counter", "counter",
            "sell_bill_counter", "sent_count", "security_code", "invoice_number", "mcf_reference", "qr_code"}
# What the machine's own serial ports decide ("available" and "detected")
# is compared by its shape alone (see mask).


# ---------------------------------------------------------------------------
# The documents
# ---------------------------------------------------------------------------

class Block:
    def __init__(self, doc, info, start, end, text, section):
        self.doc, self.info, self.start, self.end, self.text = doc, info, start, end, text
        self.section = section
        words = info.split()
        self.lang = words[0] if words else ""
        self.tags = [w for w in words[1:] if "=" not in w]
        self.env = dict(w.split("=", 1) for w in words[1:] if "=" in w)

    def where(self):
        return "%s:%d" % (os.path.relpath(self.doc, ROOT), self.start + 1)


def read_blocks(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, i, section = [], 0, ""
    while i < len(lines):
        m = re.match(r"^```(.*)$", lines[i])
        if m and m.group(1).strip():
            j = i + 1
            while j < len(lines) and lines[j] != "```":
                j += 1
            blocks.append(Block(path, m.group(1).strip(), i, j, "\n".join(lines[i + 1:j]), section))
            i = j + 1
        else:
            if lines[i].startswith("#"):
                section = lines[i]
            i += 1
    return blocks


class HttpExample:
    def __init__(self, request, answer):
        self.request, self.answer = request, answer


class CloudExample:
    def __init__(self, kind, block, reply=None):
        self.kind, self.block, self.reply = kind, block, reply


class SettingsExample:
    """A settings file, the start-up lines it gives and the exchanges after it."""

    def __init__(self, block):
        self.block, self.log, self.http = block, None, []
        self.place = block.tags[0] if block.tags else ""
        if self.place not in ("working-folder", "config-file"):
            raise SystemExit("%s: a dotenv block names working-folder or config-file" % block.where())


def examples_of(blocks):
    http, cloud, upgrade, settings = [], [], None, []
    current = None  # the settings block whose section this is
    for n, b in enumerate(blocks):
        if current and b.section != current.block.section:
            current = None
        if b.lang == "dotenv":
            current = SettingsExample(b)
            settings.append(current)
        elif b.lang == "log":
            if not current or blocks[n - 1] is not current.block:
                raise SystemExit("%s: a log block that does not follow a settings block" % b.where())
            current.log = b
        elif b.lang == "http" and "upgrade" in b.tags:
            upgrade = b
        elif b.lang == "http" and re.match(r"^[A-Z]+ \S+ HTTP/1\.[01]$", b.text.split("\n", 1)[0]):
            answer = blocks[n + 1] if n + 1 < len(blocks) else None
            if not answer or answer.lang != "http" or not answer.text.startswith("HTTP/1."):
                raise SystemExit("%s: a request without its answer block" % b.where())
            if current and b.env:
                raise SystemExit("%s: a request after a settings block takes its settings from it" % b.where())
            (current.http if current else http).append(HttpExample(b, answer))
        elif b.lang == "json" and "platform-sends" in b.tags:
            following = blocks[n + 1] if n + 1 < len(blocks) else None
            reply = following if following and "driver-replies" in following.tags else None
            cloud.append(CloudExample("sends", b, reply))
        elif b.lang == "json" and "driver-sends" in b.tags:
            cloud.append(CloudExample("driver", b))
    return http, cloud, upgrade, settings


# ---------------------------------------------------------------------------
# Comparing
# ---------------------------------------------------------------------------

def mask(value, name=None):
    if name == "available" and isinstance(value, list) and all(
            isinstance(p, dict) and list(p) == ["path", "usb"] for p in value):
        return "<the machine's ports>"
    if name == "detected" and (value is None or isinstance(value, str)):
        return "<the machine's port>"
    if isinstance(value, dict):
        return [(k, mask(v, k)) for k, v in value.items()]
    if isinstance(value, list):
        return [mask(v) for v in value]
    if name in VOLATILE and isinstance(value, str):
        return re.sub(r"\d+", "#", re.sub(r"\.\d+(?=\+)", "", value))
    return value


def compact(text):
    return json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)


def same_json(documented, actual):
    """None when the two texts are the same answer, else why not."""
    try:
        doc = json.loads(documented)
    except ValueError as e:
        return "the documented JSON does not read: %s" % e
    try:
        got = json.loads(actual)
    except ValueError as e:
        return "the answer is not JSON: %s" % e
    if compact(documented) != documented:
        return "the documented JSON is not written as the driver writes it (compact)"
    if compact(actual) != actual:
        return "the answer is not compact JSON"
    if mask(doc) != mask(got):
        return "different JSON"
    return None


def split_answer(text, eol):
    """Status line, header pairs and body of an answer written with `eol`."""
    head, _, body = text.partition(eol + eol)
    lines = head.split(eol)
    return lines[0], [tuple(line.split(": ", 1)) for line in lines[1:]], body


# The start-up lines name a settings file by its path, which is the test's
# own folder here and a shop's folder in the reference: only which of the two
# files it is counts.
DOC_PATHS = {"config-file": "C:\\ProgramData\\kestrum\\vantrel\\config\\.env", "working-folder": "C:\\shop\\.env"}


def init_lines(text):
    """The "[init]" lines of a driver's output, without the time, with the
    path of a settings file in the reference's form."""
    lines = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if " [init] " not in line:
            continue
        line = re.sub(r"^\d{4}-\d\d-\d\dT[\d:.]+Z\s+", "", line)
        m = re.search(r"\[init\] Fichier (.+?)(?=, lignes? | ignoré | illisible )", line)
        if m:
            place = "config-file" if re.search(r"config\\\.env$", m.group(1)) else "working-folder"
            line = line[:m.start(1)] + DOC_PATHS[place] + line[m.end(1):]
        lines.append(line)
    return lines


def parse_answer(raw):
    status, headers, body = split_answer(raw.decode("latin-1"), "\r\n")
    return status, headers, body.encode("latin-1")


def documented_answer(block):
    status, headers, body = split_answer(block.text, "\n")
    return status, headers, body.encode("utf-8")


def compare_http(example, raw):
    status, headers, body = parse_answer(raw)
    d_status, d_headers, d_body = documented_answer(example.answer)
    if status != d_status:
        return "status %r, documented %r" % (status, d_status)
    if [h[0] for h in headers] != [h[0] for h in d_headers]:
        return "headers %s, documented %s" % ([h[0] for h in headers], [h[0] for h in d_headers])
    for (name, value), (_, d_value) in zip(headers, d_headers):
        if name == "date":
            continue
        if name == "content-length":
            # The documented length is that of the documented body (a HEAD
            # answer has none: its length is the GET body's).
            if body and int(d_value) != len(d_body):
                return "documented content-length %s for a body of %d bytes" % (d_value, len(d_body))
            continue
        if value != d_value:
            return "header %s: %r, documented %r" % (name, value, d_value)
    content_type = dict(headers).get("content-type", "")
    if content_type == "application/json" and (body or d_body):
        why = same_json(d_body.decode("utf-8"), body.decode("utf-8"))
        if why:
            return "%s:\n  documented %s\n  answered   %s" % (why, d_body.decode("utf-8"), body.decode("utf-8"))
    elif body != d_body:
        return "body %r, documented %r" % (body, d_body)
    return None


# ---------------------------------------------------------------------------
# The driver
# ---------------------------------------------------------------------------

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Driver:
    """A driver of its own, started in `work` with `settings` on top of
    MCF_MOCK=1 (`mock`) and its port; `program_data` places the configuration
    file."""

    def __init__(self, binary, windows, settings, work, mock=True, program_data=None):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in DRIVER_KEYS}
        env.update({"NO_COLOR": "1", "ProgramData": program_data or work})
        if mock:
            env["MCF_MOCK"] = "1"
        env.update(settings)
        env["DRIVER_PORT"] = str(self.port)
        command = [binary, "--driver-only"]
        if windows:
            command = [os.path.join(ROOT, "scripts", "wine-run")] + command
        self.log_path = os.path.join(work, "driver-%d.log" % self.port)
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise SystemExit("the driver ended before serving:\n" + self.output())
            try:
                if exchange(self.port, b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 5).startswith(b"HTTP/1.1 200"):
                    return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("the driver did not answer within 60 s:\n" + self.output())

    def output(self):
        if not self.log.closed:
            self.log.flush()
        return open(self.log_path, encoding="utf-8", errors="replace").read()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def exchange(port, request, timeout=60):
    """Sends one request on a new connection; the answer's bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        raw = b""
        while b"\r\n\r\n" not in raw:
            chunk = s.recv(65536)
            if not chunk:
                return raw
            raw += chunk
        head, _, body = raw.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b": ")
            if name.lower() == b"content-length":
                length = int(value)
        if request.startswith(b"HEAD "):
            length = 0
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body


def request_bytes(block):
    head, _, body = block.text.partition("\n\n")
    head = head.rstrip("\n")  # a head shown with its closing blank line
    return ("\r\n".join(head.split("\n")) + "\r\n\r\n").encode("utf-8") + body.encode("utf-8")


# ---------------------------------------------------------------------------
# The cloud link
# ---------------------------------------------------------------------------

PING_WAIT = 45  # the keep-alive comes 30 s after the connection


class Platform(threading.Thread):
    """Accepts the driver's cloud connection and plays the cloud examples."""

    def __init__(self, examples, upgrade):
        super().__init__(daemon=True)
        self.examples, self.upgrade = examples, upgrade
        self.failures, self.updates, self.checked = [], {}, 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(90)
        self.port = self.listener.getsockname()[1]
        first = upgrade.text.split("\n")[0] if upgrade else "GET /mcf/ws HTTP/1.1"
        self.target = first.split(" ")[1]
        key = [line.split(": ", 1)[1] for line in upgrade.text.split("\n") if line.startswith("authorization: ")] \
            if upgrade else []
        self.key = key[0][len("Bearer "):] if key else "example-key"
        self.pings = []

    def next_text(self, conn, wait_for_ping=False):
        while True:
            opcode, _, _, data = cloud_platform.read_frame(conn)
            if opcode != 0x1:
                continue
            text = data.decode("utf-8")
            if text == '{"type":"PING"}' and not wait_for_ping:
                self.pings.append(text)
                continue
            return text

    def run(self):
        try:
            conn, _ = self.listener.accept()
            connected = time.monotonic()
            conn.settimeout(60)
            head = cloud_platform.handshake(conn)
            if self.upgrade:
                self.checked += 1
                got = [re.sub(r"^(Host|Sec-WebSocket-Key): .*", r"\1: …", line) for line in head.split("\r\n")]
                doc = [re.sub(r"^(Host|Sec-WebSocket-Key): .*", r"\1: …", line) for line in self.upgrade.text.split("\n")]
                if got != doc:
                    self.failures.append("%s: upgrade request\n  sent       %s\n  documented %s"
                                         % (self.upgrade.where(), got, doc))
            for ex in self.examples:
                self.checked += 1
                if ex.kind == "driver":
                    conn.settimeout(max(1, PING_WAIT - (time.monotonic() - connected)))
                    text = self.pings.pop(0) if self.pings else self.next_text(conn, wait_for_ping=True)
                    conn.settimeout(60)
                    if text != ex.block.text:
                        self.failures.append("%s: the driver sent %s" % (ex.block.where(), text))
                    continue
                cloud_platform.send_frame(conn, 0x1, ex.block.text.encode("utf-8"))
                if ex.reply is None:
                    # Nothing may come back: the reply to a CHECK sent next is the next text.
                    cloud_platform.send_frame(conn, 0x1, b'{"type":"CHECK"}')
                    text = self.next_text(conn)
                    if text != '{"data":{"status":"Ready"},"status":"success","type":"CHECK_RESULT"}':
                        self.failures.append("%s: a reply came: %s" % (ex.block.where(), text))
                    continue
                text = self.next_text(conn)
                self.updates[ex.reply] = text
                why = same_json(ex.reply.text, text)
                if why:
                    self.failures.append("%s: %s:\n  documented %s\n  replied    %s"
                                         % (ex.reply.where(), why, ex.reply.text, text))
            conn.close()
        except Exception as e:  # noqa: BLE001 - reported as a failure
            self.failures.append("cloud link: %r" % (e,))


# ---------------------------------------------------------------------------

def play_http(driver, examples, failures, updates):
    for ex in examples:
        raw = exchange(driver.port, request_bytes(ex.request))
        updates[ex.answer] = answer_text(raw)
        why = compare_http(ex, raw)
        if why:
            failures.append("%s: %s %s" % (ex.answer.where(), ex.request.text.split("\n")[0], why))


def play_settings(binary, windows, example, number, work, failures, updates):
    """Starts a driver on the example's file; False when it cannot be played here."""
    if example.place == "config-file" and windows:
        return False
    folder = os.path.join(work, "settings-%d" % number)
    os.makedirs(folder)
    # Written as the block shows it, with a line end after its last line.
    data = (example.block.text + "\n").encode("utf-8")
    if "bom" in example.block.tags:
        data = b"\xef\xbb\xbf" + data
    program_data = os.path.join(folder, "pd") + "/"
    if example.place == "working-folder":
        path = os.path.join(folder, ".env")
    else:
        os.makedirs(program_data)
        # On Linux the rest of the path is one file name with backslashes.
        path = program_data + "kestrum\\vantrel\\config\\.env"
    with open(path, "wb") as f:
        f.write(data)
    driver = Driver(binary, windows, {}, folder, mock=False, program_data=program_data)
    try:
        play_http(driver, example.http, failures, updates)
    finally:
        driver.stop()
    if example.log:
        got = init_lines(driver.output())
        updates[example.log] = "\n".join(got)
        if got != example.log.text.split("\n"):
            failures.append("%s: start-up lines\n  documented %s\n  written    %s"
                            % (example.log.where(), example.log.text.split("\n"), got))
    return True


def rewrite(updates):
    by_doc = {}
    for block, text in updates.items():
        by_doc.setdefault(block.doc, []).append((block, text))
    for doc, items in by_doc.items():
        lines = open(doc, encoding="utf-8").read().split("\n")
        for block, text in sorted(items, key=lambda item: -item[0].start):
            lines[block.start + 1:block.end] = text.split("\n")
        with open(doc, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))


def answer_text(raw):
    status, headers, body = parse_answer(raw)
    head = "\n".join([status] + ["%s: %s" % h for h in headers])
    return head + "\n\n" + body.decode("utf-8") if body else head


def main():
    args = sys.argv[1:]
    update = args[:1] == ["--update"]
    if update:
        args = args[1:]
    binary, windows, docs = os.path.abspath(args[0]), args[1] == "1", args[2:]
    blocks = [b for doc in docs for b in read_blocks(doc)]
    http, cloud, upgrade, settings_examples = examples_of(blocks)
    if not http or not cloud:
        raise SystemExit("no examples found in %s" % " ".join(docs))

    failures, updates, checked = [], {}, 0
    with tempfile.TemporaryDirectory() as work:
        platform = Platform(cloud, upgrade)
        platform.start()
        cloud_driver = Driver(binary, windows, {"DRIVER_MODE": "cloud", "DRIVER_API_KEY": platform.key,
                                                "DRIVER_WSS_URL": "ws://127.0.0.1:%d%s" % (platform.port,
                                                                                         platform.target)}, work)
        try:
            # One driver per set of settings, in the order of first use.
            groups = {}
            for ex in http:
                groups.setdefault(tuple(sorted(ex.request.env.items())), []).append(ex)
            for env, group in groups.items():
                driver = Driver(binary, windows, dict(env), work)
                try:
                    checked += len(group)
                    play_http(driver, group, failures, updates)
                finally:
                    driver.stop()
            for number, example in enumerate(settings_examples):
                if play_settings(binary, windows, example, number, work, failures, updates):
                    checked += 1 + len(example.http)
                else:
                    print("not played here: %s (the configuration file)" % example.block.where())
            platform.join(PING_WAIT + 120)
            if platform.is_alive():
                failures.append("cloud link: the examples did not end")
        finally:
            cloud_driver.stop()
        failures += platform.failures
        checked += platform.checked
        updates.update(platform.updates)
        if failures and not update:
            print("--- cloud driver output\n" + cloud_driver.output())

    if update:
        rewrite(updates)
        print("rewrote %d answer blocks" % len(updates))
    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (checked - len(failures), len(failures)))
    return 1 if failures and not update else 0


if __name__ == "__main__":
    sys.exit(main())
