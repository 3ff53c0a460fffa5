#!/usr/bin/env python3
"""Large audio through qel-mcp: time and peak memory of one download and one upload.

Serves a blob of N bytes from a local HTTP server, then has qel-mcp download
it (qel.download_audio, answered as a JSON array of byte values) and upload
it (qel.upload_audio, Base64 in the request). Checks that the answer holds
every byte and that the server received the blob unchanged; prints the time
from the request to its answer and the process's peak resident memory, each
in a fresh process.

    bench/large_payloads.py [--binary build/clients/qel-mcp-stdio/qel-mcp] [--mb 20]
"""
import argparse
import base64
import http.server
import json
import os
import socketserver
import subprocess
import tempfile
import threading
import time

NOTE = "0f8fad5b-d9cb-469f-a165-70867728950e"


def serve(blob, received):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "audio/ogg")
            self.send_header("Content-Length", str(len(blob)))
            self.end_headers()
            self.wfile.write(blob)

        def do_PUT(self):
            n = int(self.headers.get("Content-Length", "0"))
            received.append(self.rfile.read(n))
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        request_queue_size = 1024

    srv = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_call(binary, home, port, call):
    env = {"PATH": os.environ.get("PATH", ""), "XDG_CONFIG_HOME": home, "HOME": home,
           "QEL_SERVER_URL": f"http://127.0.0.1:{port}"}
    p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)

    def send(obj):
        p.stdin.write((json.dumps(obj) + "\n").encode())
        p.stdin.flush()

    send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
          "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                     "clientInfo": {"name": "bench", "version": "1"}}})
    p.stdout.readline()
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    time.sleep(0.2)  # libcurl loads after the handshake
    start = time.monotonic()
    send({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": call})
    # Read in large pieces: a line reader of this size would time itself.
    pieces = []
    fd = p.stdout.fileno()
    while True:
        piece = os.read(fd, 1 << 22)
        if not piece:
            break
        pieces.append(piece)
        if piece.endswith(b"\n"):
            break
    elapsed = time.monotonic() - start
    line = b"".join(pieces)
    peak = peak_kb(p.pid)
    p.stdin.close()
    p.wait()
    return json.loads(line), elapsed, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/clients/qel-mcp-stdio/qel-mcp")
    ap.add_argument("--mb", type=float, default=20)
    args = ap.parse_args()

    size = int(args.mb * 1024 * 1024)
    blob = bytes((i * 7919 >> 3) & 255 for i in range(size))
    received = []
    port = serve(blob, received)
    home = tempfile.mkdtemp(prefix="qel-large-")
    os.makedirs(f"{home}/qel")
    with open(f"{home}/qel/token", "w") as f:
        # header {"alg":"HS256"}, claims {"sub":"x","identity_id":"y"}
        f.write("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4IiwiaWRlbnRpdHlfaWQiOiJ5In0.c2ln\n")

    answer, elapsed, peak = one_call(args.binary, home, port,
                                     {"name": "qel.download_audio", "arguments": {"note_id": NOTE}})
    text = answer["result"]["content"][0]["text"]
    ok = not answer["result"]["isError"] and bytes(json.loads(text)) == blob
    print(f"download_audio {size} bytes: {elapsed:.2f} s, peak RSS {peak / 1024:.1f} MB, "
          f"{'bytes match' if ok else 'BYTES DIFFER'}")

    answer, elapsed, peak = one_call(args.binary, home, port,
                                     {"name": "qel.upload_audio",
                                      "arguments": {"note_id": NOTE,
                                                    "bytes_b64": base64.b64encode(blob).decode()}})
    ok = not answer["result"]["isError"] and received and received[-1] == blob
    print(f"upload_audio {size} bytes: {elapsed:.2f} s, peak RSS {peak / 1024:.1f} MB, "
          f"{'bytes match' if ok else 'BYTES DIFFER'}")


if __name__ == "__main__":
    main()
