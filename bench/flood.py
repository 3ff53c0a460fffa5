#!/usr/bin/env python3
"""A client that floods qel-mcp with requests and does not read its answers.

Writes N tools/list requests without reading standard output until every
request is written or the writes have stalled (the server stopped reading),
then reads every answer. Prints the server's peak resident memory while
flooded, its resident memory once drained, and checks that every request was
answered exactly once.

    bench/flood.py [--binary build/clients/qel-mcp-stdio/qel-mcp] [--requests 100000]
"""
import argparse
import json
import os
import re
import subprocess
import tempfile
import threading
import time


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/clients/qel-mcp-stdio/qel-mcp")
    ap.add_argument("--requests", type=int, default=100000)
    args = ap.parse_args()

    home = tempfile.mkdtemp(prefix="qel-flood-")
    os.makedirs(f"{home}/qel")
    with open(f"{home}/qel/config.toml", "w") as f:
        f.write('server_url = "http://127.0.0.1:1"\n')
    with open(f"{home}/qel/token", "w") as f:
        # header {"alg":"HS256"}, claims {"sub":"x","identity_id":"y"}
        f.write("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4IiwiaWRlbnRpdHlfaWQiOiJ5In0.c2ln\n")
    env = {"PATH": os.environ.get("PATH", ""), "XDG_CONFIG_HOME": home, "HOME": home}
    p = subprocess.Popen([args.binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=1 << 20)

    def send(obj):
        p.stdin.write((json.dumps(obj) + "\n").encode())
        p.stdin.flush()

    send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
          "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                     "clientInfo": {"name": "flood", "version": "1"}}})
    p.stdout.readline()
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    written = [0]
    done = threading.Event()

    def writer():
        batch = []
        for i in range(1, args.requests + 1):
            batch.append('{"jsonrpc":"2.0","id":%d,"method":"tools/list"}\n' % i)
            if len(batch) == 100 or i == args.requests:
                p.stdin.write("".join(batch).encode())
                p.stdin.flush()
                written[0] = i
                batch = []
        done.set()

    t = threading.Thread(target=writer, daemon=True)
    start = time.monotonic()
    t.start()
    # Flooded: wait until every request is written or the writes stall.
    last, still = -1, 0
    while not done.is_set():
        time.sleep(0.1)
        still = still + 1 if written[0] == last else 0
        last = written[0]
        if still >= 20:
            break
    # Let the server take in and answer what it has read.
    flooded_peak, stable = 0, 0
    while stable < 10:
        time.sleep(0.1)
        now = status_kb(p.pid, "VmHWM")
        stable = stable + 1 if now == flooded_peak else 0
        flooded_peak = now
    stalled_at = written[0]

    seen = set()
    dup = 0
    pat = re.compile(rb'"id":(\d+)')
    while len(seen) < args.requests:
        line = p.stdout.readline()
        if not line:
            break
        m = pat.search(line)
        if m:
            i = int(m.group(1))
            dup += i in seen
            seen.add(i)
    elapsed = time.monotonic() - start
    t.join()
    time.sleep(1.0)
    drained_rss = status_kb(p.pid, "VmRSS")
    drained_anon = status_kb(p.pid, "RssAnon")
    drained_file = status_kb(p.pid, "RssFile")
    peak = status_kb(p.pid, "VmHWM")
    p.stdin.close()
    rest = p.stdout.read()
    code = p.wait()
    print(f"requests {args.requests}: writes stalled at {stalled_at if stalled_at < args.requests else 'never'}")
    print(f"peak RSS while flooded {flooded_peak / 1024:.1f} MB, peak overall {peak / 1024:.1f} MB")
    print(f"RSS once drained {drained_rss / 1024:.1f} MB "
          f"(anonymous {drained_anon / 1024:.1f} MB, files {drained_file / 1024:.1f} MB)")
    print(f"answered {len(seen)} (duplicates {dup}, lines after the end {len(rest.splitlines())}), "
          f"{elapsed:.1f} s, exit {code}")


if __name__ == "__main__":
    main()
