#!/usr/bin/env python3
"""Memory of the program while many clients read big journal answers slowly.

journal_memory.py FOLDER PORT [CLIENTS] [SECONDS] [LIMIT] [READ] [EVERY] [RCVBUF]
FOLDER holds VestrelAutoService, its journal and a SQLite plant.db; the program is started there
on PORT (loopback),
CLIENTS (100) clients each ask /system/journal?limit=LIMIT (1000) and read their answers READ
bytes (65536) every EVERY seconds (0.1) with a receive buffer of RCVBUF bytes (65536) for SECONDS
(20); prints the program's resident memory idle and at its peak, and how the queries were
answered.
"""
import os
import socket
import subprocess
import sys
import threading
import time

folder, port = sys.argv[1], int(sys.argv[2])
clients = int(sys.argv[3]) if len(sys.argv) > 3 else 100
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
limit = int(sys.argv[5]) if len(sys.argv) > 5 else 1000
read = int(sys.argv[6]) if len(sys.argv) > 6 else 65536
every = float(sys.argv[7]) if len(sys.argv) > 7 else 0.1
rcvbuf = int(sys.argv[8]) if len(sys.argv) > 8 else 65536

with open(os.path.join(folder, "VestrelAutoService.cfg"), "w", encoding="utf-8") as cfg:
    cfg.write(f"[Service]\r\nAPIPort={port}\r\nBindAddress=127.0.0.1\r\n"
              "[Database]\r\nDriver=SQLite3\r\nDbName=plant.db\r\n")
program = subprocess.Popen([os.path.join(folder, "VestrelAutoService")], cwd=folder,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def rss_kb():
    with open(f"/proc/{program.pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


try:
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.02)
    time.sleep(1.0)
    idle = rss_kb()
    peak = idle
    statuses = {}
    lock = threading.Lock()
    end = time.time() + seconds

    def client():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=seconds + 40)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            s.sendall(f"GET /system/journal?limit={limit} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      "Connection: close\r\n\r\n".encode())
            head = s.recv(65536)
            status = head.split(b" ", 2)[1].decode() if head else "none"
            while time.time() < end and s.recv(read):
                time.sleep(every)
            s.close()
        except OSError as e:
            status = type(e).__name__
        with lock:
            statuses[status] = statuses.get(status, 0) + 1

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_kb())
        time.sleep(0.05)
    print(f"idle {idle / 1024:.1f} MB, peak {peak / 1024:.1f} MB, above idle {(peak - idle) / 1024:.1f} MB; "
          f"answers {dict(sorted(statuses.items()))}")
finally:
    program.terminate()
    program.wait(timeout=20)
