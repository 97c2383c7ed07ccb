#!/usr/bin/env python3
"""Client of bench-held-heads.sh, for one shape of head on a freshly started
driver: a warm-up certification, then N connections that each send a
POST /bill head of just under 64 KiB and hold it without its body, then the
same connections closed. Prints one row of figures (resident memory of the
process given, read from /proc).

    held_heads.py PORT PID SHAPE CONNECTIONS INVOICE
"""
import http.client
import socket
import sys
import time

HEAD_LIMIT = 64 * 1024
# Just under the limit, so that the head is whole and accepted.
HEAD_SIZE = HEAD_LIMIT - 36
START = (b"POST /bill HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         b"Content-Type: application/json\r\nContent-Length: 1000\r\n")
START_FIELDS = 3
END = b"\r\n"


def long_field():
    pad = HEAD_SIZE - len(START) - len(END) - len(b"X-Pad: \r\n")
    return START + b"X-Pad: " + b"a" * pad + b"\r\n" + END


def tiny_fields():
    count = (HEAD_SIZE - len(START) - len(END)) // len(b"a:\r\n")
    return START + b"a:\r\n" * count + END


def hundred_fields():
    # 100 fields in all, the padding spread over the values of all but the first three.
    count = 100 - START_FIELDS
    room = HEAD_SIZE - len(START) - len(END) - count * len(b"a: \r\n")
    sizes = [room // count + (1 if i < room % count else 0) for i in range(count)]
    return START + b"".join(b"a: " + b"a" * n + b"\r\n" for n in sizes) + END


SHAPES = {"long": long_field, "tiny": tiny_fields, "hundred": hundred_fields}


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit(f"no VmRSS for process {pid}")


def settled_rss(pid, window=2.0, step=0.25, limit=60.0):
    """Resident memory once it has stayed within 0.5 % (at least 64 KiB) for
    `window` seconds; after `limit` seconds, the last reading, marked '~'."""
    samples = []
    start = time.monotonic()
    need = int(window / step) + 1
    while True:
        samples.append(rss_kib(pid))
        last = samples[-need:]
        if len(last) == need and max(last) - min(last) <= max(64, max(last) // 200):
            return last[-1], ""
        if time.monotonic() - start > limit:
            return samples[-1], "~"
        time.sleep(step)


def warm_up(port, invoice):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", "/bill", body=invoice, headers={"Content-Type": "application/json"})
    answer = conn.getresponse()
    answer.read()
    conn.close()
    if answer.status != 200:
        raise SystemExit(f"warm-up POST /bill answered {answer.status}")


def outcome(sock):
    """What the driver did with a held head: nothing yet ('held'), a 431,
    another answer, or the connection closed or reset without one."""
    sock.setblocking(False)
    try:
        data = sock.recv(4096)
    except BlockingIOError:
        return "held"
    except ConnectionResetError:
        return "reset"
    if not data:
        return "closed"
    return "431" if data.startswith(b"HTTP/1.1 431") else "other: " + data.split(b"\r\n", 1)[0].decode("latin-1")


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    port, pid, shape, n, invoice_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
    head = SHAPES[shape]()
    assert len(head) <= HEAD_LIMIT
    fields = head.count(b"\r\n") - 2
    with open(invoice_path, "rb") as f:
        warm_up(port, f.read())
    before, before_mark = settled_rss(pid)

    held, send_errors = [], 0
    for _ in range(n):
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        try:
            sock.sendall(head)
        except OSError:
            # Refused half-way (closed or reset): the outcome below tells how.
            send_errors += 1
        held.append(sock)
    during, during_mark = settled_rss(pid)
    counts = {}
    for sock in held:
        kind = outcome(sock)
        counts[kind] = counts.get(kind, 0) + 1

    for sock in held:
        sock.close()
    after, after_mark = settled_rss(pid)

    per_conn = (during - before) / n
    others = ", ".join(f"{k}: {v}" for k, v in sorted(counts.items()) if k not in ("held", "431"))
    print(f"{shape:<8} {fields:>6} {len(head):>6}  {counts.get('held', 0):>5} {counts.get('431', 0):>5}  "
          f"{before_mark + mib(before):>10} {during_mark + mib(during):>11} {per_conn:>9.1f} KiB "
          f"{after_mark + mib(after):>10}"
          + (f"   ({others})" if others else "")
          + (f"   ({send_errors} sends failed)" if send_errors else ""))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
