"""Soak: mixed traffic at 64 connections against the real server for a while.

Called by bench/soak.sh with the build folder, inside a private network
namespace. Listings, details, ranged streams, transcodes started and
abandoned, thumbnails and status from 64 keep-alive connections, and a rescan
every minute. Prints the requests and errors by kind, and the server's
threads, descriptors, child processes and resident memory after the warm-up
and at the end (after the traffic has stopped and the abandoned transcodes
have had their time to end).
"""

import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

BUILD = os.path.abspath(sys.argv[1])
SECONDS = int(os.environ.get("SOAK_SECONDS", "600"))
WARMUP = int(os.environ.get("SOAK_WARMUP", "60"))
CONNECTIONS = int(os.environ.get("SOAK_CONNECTIONS", "64"))
SETTLE = int(os.environ.get("SOAK_SETTLE", "40"))
VIDEOS = 8
PHOTOS = 400

# Kinds of request and their weights.
MIX = [("listing", 20), ("details", 25), ("status", 15), ("range", 25), ("thumbnail", 13), ("transcode", 2)]


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_library(media):
    videos = os.path.join(media, "Filmes")
    os.makedirs(videos)
    for i in range(VIDEOS):
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size=640x360:rate=25:duration=30",
                        "-f", "lavfi", "-i", f"sine=frequency={300 + 50 * i}:duration=30", "-c:v", "libx264",
                        "-preset", "veryfast", "-c:a", "aac", "-shortest",
                        os.path.join(videos, f"Filme {i + 1} (20{10 + i}).mp4")], check=True)
    photo = os.path.join(media, "photo.jpg")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", photo],
                   check=True)
    for i in range(PHOTOS):
        folder = os.path.join(media, "Fotos", f"Album {i // 50:02d}")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(photo, os.path.join(folder, f"Foto {i % 50 + 1:02d}.jpg"))
    os.remove(photo)


def proc_figures(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Threads", "VmRSS"):
                figures[key] = int(value.split()[0])
    figures["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    children = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        children += 1
            except (OSError, IndexError, ValueError):
                pass
    figures["children"] = children
    return figures


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.errors = {}
        self.busy = 0

    def add(self, kind, error=None, busy=False):
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + 1
            if busy:
                self.busy += 1
            if error is not None:
                self.errors.setdefault(kind, []).append(error)


class Client:
    # Each client speaks from an address of its own (127.0.0.10, .11, ...),
    # as devices on a LAN do: the server's limits per address (2 transcodes,
    # a new one ending the oldest) then treat it as one device among many.
    def __init__(self, port, items, stop, stats, seed):
        self.source = (f"127.0.{10 + seed // 200}.{10 + seed % 200}", 0)
        self.port = port
        self.items = items
        self.stop = stop
        self.stats = stats
        self.random = random.Random(seed)
        self.conn = None

    def request(self, method, path, headers=None, read=None):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=self.source)
        self.conn.request(method, path, headers=headers or {})
        response = self.conn.getresponse()
        if read is None:
            body = response.read()
        else:
            body = response.read(read)
            # Abandoned: the connection goes with the rest of the body.
            self.conn.close()
            self.conn = None
        return response.status, body

    def one(self):
        kind = self.random.choices([k for k, _ in MIX], [w for _, w in MIX])[0]
        video = self.random.choice(self.items["videos"])
        any_item = self.random.choice(self.items["all"])
        expected = (200,)
        try:
            if kind == "listing":
                status, _ = self.request("GET", "/api/media" + self.random.choice(["", "?type=movie", "?type=photo"]))
            elif kind == "details":
                status, _ = self.request("GET", "/api/media/" + any_item["id"])
            elif kind == "status":
                status, _ = self.request("GET", "/api/status")
            elif kind == "range":
                start = self.random.randrange(0, max(1, video["size"] - 65536))
                status, body = self.request("GET", "/stream/" + video["id"],
                                            {"Range": f"bytes={start}-{start + 65535}"})
                expected = (206,)
                if status == 206 and len(body) != min(65536, video["size"] - start):
                    raise RuntimeError(f"range of {len(body)} bytes")
            elif kind == "thumbnail":
                url = video.get("poster_url") or ""
                path = url[url.index("/", url.index("//") + 2):] if "//" in url else url
                if not path:
                    return
                status, _ = self.request("GET", path)
            else:
                status, _ = self.request("GET", "/stream/transcode/" + video["id"],
                                         read=self.random.randrange(16384, 1 << 20))
            self.stats.add(kind, None if status in expected or status == 503 else f"status {status}",
                           busy=status == 503)
        except Exception as e:  # a broken connection counts as an error
            if self.conn is not None:
                self.conn.close()
                self.conn = None
            self.stats.add(kind, f"{type(e).__name__}: {e}")

    def run(self):
        while not self.stop.is_set():
            self.one()
        if self.conn is not None:
            self.conn.close()


def main():
    interfaces = sorted(name for _, name in socket.if_nameindex())
    if interfaces != ["lo"]:
        sys.exit("soak.py runs only inside a private network namespace (use bench/soak.sh); interfaces here: "
                 + ", ".join(interfaces))
    work = tempfile.mkdtemp(prefix="tovira-soak-")
    server = None
    try:
        media = os.path.join(work, "media")
        log(f"making the library: {VIDEOS} videos, {PHOTOS} photos")
        make_library(media)
        server_dir = os.path.join(work, "server")
        os.makedirs(os.path.join(server_dir, "bin"))
        port = free_port()
        with open(os.path.join(server_dir, "config.json"), "w") as f:
            json.dump({"server_port": port, "media_folders": [media], "tmdb_api_key": ""}, f)
        with open(os.path.join(server_dir, "bin", "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(server_dir, "bin", "xdg-open"), 0o755)
        env = dict(os.environ, HOME=server_dir,
                   PATH=os.path.join(server_dir, "bin") + ":" + os.environ.get("PATH", ""))
        server = subprocess.Popen([os.path.join(BUILD, "src", "app", "tovira-server")], cwd=server_dir, env=env,
                                  stdout=open(os.path.join(work, "server.log"), "wb"), stderr=subprocess.STDOUT)
        base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 120
        listing = {}
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(base + "/api/media", timeout=5) as r:
                    listing = json.loads(r.read())
                if listing.get("count") == VIDEOS + PHOTOS:
                    break
            except OSError:
                pass
            time.sleep(0.2)
        media_list = listing.get("media", [])
        videos = [m for m in media_list if m["file_path"].endswith(".mp4")]
        if len(videos) != VIDEOS:
            sys.exit(f"the server listed {len(media_list)} items, {len(videos)} videos")
        for v in videos:
            v["size"] = os.path.getsize(v["file_path"])
        items = {"videos": videos, "all": media_list}

        stop = threading.Event()
        stats = Stats()
        clients = [Client(port, items, stop, stats, seed) for seed in range(CONNECTIONS)]
        threads = [threading.Thread(target=c.run) for c in clients]
        started = time.monotonic()
        for t in threads:
            t.start()

        def rescan():
            while not stop.wait(60):
                try:
                    request = urllib.request.Request(base + "/api/rescan", method="POST")
                    with urllib.request.urlopen(request, timeout=60) as r:
                        stats.add("rescan", None if r.status == 200 else f"status {r.status}")
                except Exception as e:
                    stats.add("rescan", f"{type(e).__name__}: {e}")

        rescanner = threading.Thread(target=rescan)
        rescanner.start()
        log(f"warm-up: {WARMUP} s")
        time.sleep(WARMUP)
        warm = proc_figures(server.pid)
        log(f"after warm-up: {warm}")
        while time.monotonic() - started < SECONDS:
            time.sleep(min(60, SECONDS - (time.monotonic() - started)))
            log(f"{time.monotonic() - started:.0f} s: {proc_figures(server.pid)}, requests {sum(stats.counts.values())}")
        stop.set()
        for t in threads + [rescanner]:
            t.join()
        log(f"traffic stopped; {SETTLE} s for abandoned transcodes and closed connections to end")
        time.sleep(SETTLE)
        end = proc_figures(server.pid)
        alive = server.poll() is None

        total = sum(stats.counts.values())
        errors = sum(len(e) for e in stats.errors.values())
        print(f"\nsoak: {SECONDS} s, {CONNECTIONS} connections, {total} requests "
              f"({total / SECONDS:.0f}/s), {errors} errors, {stats.busy} deliberate 503s, server alive: {alive}")
        for kind, count in sorted(stats.counts.items()):
            kind_errors = stats.errors.get(kind, [])
            print(f"  {kind:10} {count:8} requests {len(kind_errors):6} errors"
                  + (f"  first: {kind_errors[0]}" if kind_errors else ""))
        print(f"\n{'figure':10} {'warm-up':>10} {'end':>10} {'change':>8}")
        for key, unit in (("Threads", ""), ("fds", ""), ("children", ""), ("VmRSS", " kB")):
            change = (end[key] - warm[key]) / warm[key] * 100 if warm[key] else float("nan")
            print(f"{key:10} {warm[key]:>10} {end[key]:>10} {change:7.1f}%{unit}")
    finally:
        if server is not None and server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=15)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
