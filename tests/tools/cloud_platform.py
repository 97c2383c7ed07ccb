#!/usr/bin/env python3
"""A stand-in for the cloud platform: a minimal RFC 6455 server (plain or
TLS) that drives the driver's cloud link through a fixed script and writes
what it saw as JSON to a report file.

    cloud_platform.py --port-file F --report R [--cert C --key K] [--refused]

Script: first connection, the upgrade request is recorded, CHECK, INFO,
PORTS, BILL and a WebSocket ping are sent and answered, then the TCP
connection is dropped without a close frame; second connection, a close
frame; third connection, the report is written and the server ends.

With --refused: for each frame of REFUSED, one connection that gets the frame
and then stays silent (it reads, answers nothing and keeps TCP open) until
the driver closes, followed by one connection ended with a close frame (so
that every refused frame meets a fresh back-off); then the report is written.
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import ssl
import struct
import sys
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return data


def handshake(conn):
    raw = b""
    while b"\r\n\r\n" not in raw:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError("closed during the handshake")
        raw += chunk
    head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    key = ""
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(": ")
        if name.lower() == "sec-websocket-key":
            key = value
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
    return head


def send_frame(conn, opcode, payload=b""):
    header = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        header += bytes([n])
    elif n < 65536:
        header += bytes([126]) + struct.pack("!H", n)
    else:
        header += bytes([127]) + struct.pack("!Q", n)
    conn.sendall(header + payload)


def read_frame(conn):
    b0, b1 = recv_exact(conn, 2)
    opcode = b0 & 0x0F
    fin = bool(b0 & 0x80)
    masked = bool(b1 & 0x80)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", recv_exact(conn, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", recv_exact(conn, 8))[0]
    mask = recv_exact(conn, 4) if masked else b"\0\0\0\0"
    data = bytearray(recv_exact(conn, n))
    for i in range(n):
        data[i] ^= mask[i % 4]
    return opcode, fin, masked, bytes(data)


# Frames that the driver's WebSocket layer refuses, by name.
REFUSED = [
    ("masked", bytes([0x81, 0x82, 1, 2, 3, 4, ord("o") ^ 1, ord("k") ^ 2])),
    ("not UTF-8", bytes([0x81, 0x02, 0xC3, 0x28])),
    ("reserved bit", bytes([0xC1, 0x01, ord("a")])),
    ("unknown opcode", bytes([0x83, 0x00])),
]


def hold_silently(conn, limit):
    """Reads until the driver closes; how long that took, None past limit."""
    start = time.monotonic()
    conn.settimeout(limit)
    try:
        while conn.recv(4096):
            pass
    except socket.timeout:
        return None
    except OSError:
        pass
    return round(time.monotonic() - start, 2)


def read_text(conn, report):
    """The next text message; pongs are recorded, frames checked."""
    while True:
        opcode, fin, masked, data = read_frame(conn)
        if not masked or not fin:
            report["faults"].append("frame masked=%s fin=%s" % (masked, fin))
        if opcode == 0xA:
            report["pongs"].append(data.decode("latin-1"))
            continue
        if opcode == 0x1:
            text = data.decode("utf-8")
            if text == '{"type":"PING"}':
                report["pings"] += 1
                continue
            return text
        report["faults"].append("unexpected opcode %d" % opcode)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--report", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--refused", action="store_true")
    args = ap.parse_args()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(120)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, args.port_file)

    report = {"requests": [], "replies": {}, "pongs": [], "pings": 0, "faults": [], "gaps": [], "closed_after": {}}
    last = None
    try:
        for number in range(2 * len(REFUSED) + 1 if args.refused else 3):
            conn, _ = listener.accept()
            now = time.monotonic()
            if last is not None:
                report["gaps"].append(round(now - last, 2))
            conn.settimeout(60)
            if context:
                conn = context.wrap_socket(conn, server_side=True)
            report["requests"].append(handshake(conn))
            if args.refused:
                if number % 2 == 0 and number < 2 * len(REFUSED):
                    name, frame = REFUSED[number // 2]
                    conn.sendall(frame)
                    report["closed_after"][name] = hold_silently(conn, 30)
                elif number % 2 == 1:
                    send_frame(conn, 0x8, struct.pack("!H", 1000))
                    hold_silently(conn, 30)
                conn.close()
            elif number == 0:
                for kind, message in [
                    ("CHECK", {"type": "CHECK"}),
                    ("INFO", {"type": "INFO"}),
                    ("PORTS", {"type": "PORTS"}),
                    ("BILL", {"type": "BILL", "invoiceId": "F-1 \"q\"",
                              "payload": {"isf": "I", "invoice_number": "FA-1",
                                          "products": [{"label": "Article", "tax": "B", "price": 1000}],
                                          "payments": [{"mode": "V", "amount": 1000}]}}),
                ]:
                    send_frame(conn, 0x1, json.dumps(message).encode())
                    report["replies"][kind] = read_text(conn, report)
                send_frame(conn, 0x1, b'{"type":"PONG"}')
                send_frame(conn, 0x2, b"\x00binary")
                send_frame(conn, 0x9, b"ping-1")
                send_frame(conn, 0x1, b'{"type":"CHECK"}')
                read_text(conn, report)
                conn.close()  # no close frame
            elif number == 1:
                send_frame(conn, 0x8, struct.pack("!H", 1000))
                try:
                    opcode, _, _, _ = read_frame(conn)
                    report["close_answer"] = opcode
                except (EOFError, OSError):
                    pass
                conn.close()
            else:
                conn.close()
            last = time.monotonic()
    except Exception as e:  # noqa: BLE001 - reported to the test
        report["faults"].append("server: %r" % (e,))
    with open(args.report + ".tmp", "w") as f:
        json.dump(report, f)
    os.rename(args.report + ".tmp", args.report)


if __name__ == "__main__":
    sys.exit(main())
