#!/usr/bin/env python3
"""Peak memory of qel-mcp for large answers and large request lines.

Each case runs in a fresh process against a local REST server that serves
the data from memory with its Content-Length, and prints the case, the size
of the reply or request line, the longest answer line, the process's peak
resident memory (VmHWM, read before its input is closed), the time from the
first request to the last answer, and a digest of the answers and of the
bodies the server received, so that two builds can be checked to answer and
upload byte for byte alike.

    bench/memory.py [--binary build-release/clients/qel-mcp-stdio/qel-mcp]
                    [--case NAME ...] [--scale 1.0]

--scale shrinks or grows every case (0.1: a tenth of the notes and bytes).
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import socketserver
import subprocess
import tempfile
import threading
import time

NOTE = "0f8fad5b-d9cb-469f-a165-70867728950e"
BOARD = "7c9e6679-7425-40de-944b-e07fc1f90ae7"


def note(i, snippet=None):
    # The shape of the side-by-side harness's notes: 16 members, a snippet
    # with non-ASCII text and an escaped quote.
    uid = f"3f2b8c1e-5a4d-4e7f-9b21-{i:012d}"
    return {"id": uid, "note_type": "text", "color": ["yellow", "blue", "green"][i % 3], "board_id": BOARD,
            "position": i, "blob_key": f"blobs/{uid}", "size": 1024 + (i * 37) % 65536,
            "created_at": "2026-01-15T09:30:00.123456Z", "updated_at": "2026-02-01T18:45:12.654321Z",
            "shared": True,
            "snippet": snippet if snippet is not None else "Caf\u00e9 list: \"good\" bread \u2014 milk",
            "encrypted": True, "schema_version": 1, "title_b64": "U2hvcHBpbmcgbGlzdA==",
            "is_journal": True, "journal_date": "2026-01-15"}


def small_note(i):
    # A note with its required members only, short: many records for few bytes.
    return {"id": f"{i}", "note_type": "t", "color": "c", "board_id": "b", "position": i, "blob_key": "k",
            "size": i, "created_at": "c", "updated_at": "u", "encrypted": True, "schema_version": 1}


def board(i):
    return {"id": f"00000000-0000-4000-9000-{i:012d}", "identity_id": BOARD, "name": f"Board {i}",
            "position": i, "created_at": "2024-01-01T00:00:00Z"}


class Rest:
    """Serves GET bodies by path prefix; answers PUT with 204 and keeps a digest of the body."""

    def __init__(self):
        self.routes = {}
        self.received = []
        rest = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = self.path.split("?")[0]
                body, kind = next((v for k, v in rest.routes.items() if path.startswith(k)), (b"[]", "application/json"))
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_PUT(self):
                n = int(self.headers.get("Content-Length", "0"))
                rest.received.append(hashlib.sha256(self.rfile.read(n)).digest())
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            request_queue_size = 1024

        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def session(binary, home, port, calls):
    """Sends the calls at once; returns (answer lines by id, seconds, peak kB)."""
    env = {"PATH": os.environ.get("PATH", ""), "XDG_CONFIG_HOME": home, "HOME": home,
           "QEL_SERVER_URL": f"http://127.0.0.1:{port}"}
    p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)
    out = p.stdout.fileno()
    rest = b""

    def line():
        nonlocal rest
        pieces = [rest]
        while b"\n" not in pieces[-1]:
            piece = os.read(out, 1 << 22)
            if not piece:
                raise RuntimeError("the server ended its output")
            pieces.append(piece)
        data = b"".join(pieces)
        end = data.index(b"\n")
        rest = data[end + 1:]
        return data[:end]

    def send(text):
        p.stdin.write(text)
        p.stdin.flush()

    send(b'{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",'
         b'"capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n')
    line()
    send(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    time.sleep(0.3)  # libcurl loads after the handshake
    start = time.monotonic()
    writer = threading.Thread(target=lambda: send(b"".join(calls)))
    writer.start()
    answers = {}
    for _ in calls:
        text = line()
        head = json.loads(text[:40].split(b',"result"')[0].split(b',"error"')[0] + b"}")
        answers[head["id"]] = text
    elapsed = time.monotonic() - start
    writer.join()
    peak = peak_kb(p.pid)
    p.stdin.close()
    p.wait()
    return answers, elapsed, peak


def call_line(i, tool, arguments, pad=None):
    params = {"name": tool, "arguments": arguments}
    text = json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": params},
                      separators=(",", ":"))
    return text.encode() + b"\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build-release/clients/qel-mcp-stdio/qel-mcp")
    ap.add_argument("--case", action="append")
    ap.add_argument("--scale", type=float, default=1.0)
    args = ap.parse_args()
    s = args.scale

    home = tempfile.mkdtemp(prefix="qel-memory-")
    os.makedirs(f"{home}/qel")
    with open(f"{home}/qel/token", "w") as f:
        # header {"alg":"HS256"}, claims {"sub":"x","identity_id":"y"}
        f.write("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4IiwiaWRlbnRpdHlfaWQiOiJ5In0.c2ln\n")
    rest = Rest()

    def dumps(v):
        return json.dumps(v, separators=(",", ":"), ensure_ascii=False).encode()

    many = int(1_000_000 * s)
    few = int(10_000 * s)
    audio = int(20 * 1024 * 1024 * s)
    line_mb = int(200 * 1024 * 1024 * s)
    cases = {
        "list_notes": lambda: (
            {"/notes": (dumps([small_note(i) for i in range(many)]), "application/json")},
            [call_line(1, "qel.list_notes", {"board_id": BOARD})]),
        "list_boards": lambda: (
            {"/boards": (dumps([board(i) for i in range(many)]), "application/json")},
            [call_line(1, "qel.list_boards", {})]),
        "get_note_snippet": lambda: (
            {"/notes/": (dumps(note(1, "s" * int(50 * 1024 * 1024 * s))), "application/json")},
            [call_line(1, "qel.get_note", {"id": NOTE})]),
        "list_notes_4_in_flight": lambda: (
            {"/notes": (dumps([note(i) for i in range(few)]), "application/json")},
            [call_line(i, "qel.list_notes", {"board_id": BOARD}) for i in range(1, 5)]),
        "download_audio": lambda: (
            {"/notes/": (bytes((i * 7919 >> 3) & 255 for i in range(audio)), "audio/ogg")},
            [call_line(1, "qel.download_audio", {"note_id": NOTE})]),
        "upload_audio": lambda: (
            {},
            [call_line(1, "qel.upload_audio",
                       {"note_id": NOTE, "bytes_b64": base64.b64encode(
                           bytes((i * 7919 >> 3) & 255 for i in range(audio))).decode()})]),
        "line_200mb": lambda: (
            {"/notes/": (dumps(note(1)), "application/json")},
            [call_line(1, "qel.get_note", {"id": NOTE, "pad": "p" * line_mb})]),
    }
    for name in args.case or cases:
        routes, calls = cases[name]()
        rest.routes = routes
        size = max([len(b) for b, _ in routes.values()] + [max(len(c) for c in calls)])
        rest.received = []
        answers, elapsed, peak = session(args.binary, home, rest.port, calls)
        # What the server received counts too: an upload's bytes must arrive unchanged.
        digest = hashlib.sha256(b"\n".join([answers[k] for k in sorted(answers)] + rest.received)).hexdigest()[:16]
        errors = sum(b'"isError":true' in a[-40:] or b'"error":' in a[:60] for a in answers.values())
        longest = max(len(a) for a in answers.values())
        print(f"{name:24} {size / 1e6:8.1f} MB  answer {longest / 1e6:7.1f} MB  peak {peak / 1024:7.1f} MB  "
              f"{elapsed:6.2f} s  "
              f"answers {digest}{'  ERRORS ' + str(errors) if errors else ''}", flush=True)


if __name__ == "__main__":
    main()
