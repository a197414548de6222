"""Runs every benchmark against its reference and prints one table.

Called by bench/run.sh with the build folder. HTTP figures come from wrk on
loopback against the real server and nginx serving the same bytes; the scan,
memory, transcode and thumbnail figures come from the benchmark programs of
the same build, which time their reference in the same run.
"""

import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

BUILD = os.path.abspath(sys.argv[1])
RUNS = int(os.environ.get("RUNS", "3"))
WRK_SECONDS = int(os.environ.get("WRK_SECONDS", "10"))
LISTING_ITEMS = 20000
rows = []


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_http(url, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(url, timeout=5) as r:
                return r.read()
        except Exception:
            time.sleep(0.1)
    raise RuntimeError("no answer from " + url)


def wrk(url, connections):
    """Requests/s, bytes/s and errors of one wrk run."""
    threads = min(connections, 2)
    out = subprocess.run(
        ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{WRK_SECONDS}s", "--timeout", "30s", url],
        capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    m = re.search(r"Transfer/sec:\s*([\d.]+)(\w+)", out)
    unit = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[m.group(2)]
    errors = 0
    m = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", out)
    if m:
        errors += int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors += sum(int(x) for x in m.groups())
    return rps, float(re.search(r"Transfer/sec:\s*([\d.]+)", out).group(1)) * unit, errors


def median_wrk(url, connections):
    runs = [wrk(url, connections) for _ in range(RUNS)]
    return (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs), sum(r[2] for r in runs))


def add(name, ours, reference, unit, ratio, target, met, note=""):
    rows.append((name, ours, reference, unit, ratio, target, met, note))


def http_benchmarks(work):
    media = os.path.join(work, "media")
    movies = os.path.join(media, "Filmes")
    os.makedirs(movies)
    os.chmod(media, 0o755)
    big = os.path.join(movies, "Grande (2020).mkv")
    log("writing a 1 GiB file")
    with open(big, "wb") as f:
        for _ in range(1024):
            f.write(os.urandom(1 << 20))
    # The rest of the listing: empty photos in 100 folders, 20,000 items in all. Photos, because neither the
    # artwork warm-up (FFmpeg per video) nor the background completion (FFprobe per video and song) runs on
    # them: either would share the processor with the measurements for minutes.
    for i in range(LISTING_ITEMS - 1):
        folder = os.path.join(media, "Fotos", f"Viagem {i // 200:03d}")
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, f"Foto {i % 200 + 1:03d}.jpg"), "wb").close()

    server_dir = os.path.join(work, "server")
    os.makedirs(os.path.join(server_dir, "bin"))
    port = free_port()
    with open(os.path.join(server_dir, "config.json"), "w") as f:
        json.dump({"server_port": port, "media_folders": [media], "tmdb_api_key": ""}, f)
    with open(os.path.join(server_dir, "bin", "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(server_dir, "bin", "xdg-open"), 0o755)
    env = dict(os.environ, HOME=server_dir, PATH=os.path.join(server_dir, "bin") + ":" + os.environ.get("PATH", ""))
    server = subprocess.Popen([os.path.join(BUILD, "src", "app", "tovira-server")], cwd=server_dir, env=env,
                              stdout=open(os.path.join(server_dir, "stdout.txt"), "wb"), stderr=subprocess.STDOUT)
    nginx = None
    try:
        base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            listing = json.loads(wait_http(base + "/api/media"))
            if listing.get("count") == LISTING_ITEMS:
                break
            time.sleep(0.2)
        listing_bytes = wait_http(base + "/api/media")
        status_bytes = wait_http(base + "/api/status")
        big_id = next(m["id"] for m in listing["media"] if m["file_path"] == big)

        site = os.path.join(work, "nginx")
        os.makedirs(site)
        os.link(big, os.path.join(site, "big.mkv"))
        with open(os.path.join(site, "status.json"), "wb") as f:
            f.write(status_bytes)
        with open(os.path.join(site, "media.json"), "wb") as f:
            f.write(listing_bytes)
        on_port, off_port = free_port(), free_port()
        conf = os.path.join(site, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
worker_processes 2;
pid {site}/nginx.pid;
error_log {site}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {site}/tmp;
  proxy_temp_path {site}/tmp;
  fastcgi_temp_path {site}/tmp;
  uwsgi_temp_path {site}/tmp;
  scgi_temp_path {site}/tmp;
  types {{ application/json json; video/x-matroska mkv; }}
  server {{ listen 127.0.0.1:{on_port}; root {site}; sendfile on; tcp_nopush on; }}
  server {{ listen 127.0.0.1:{off_port}; root {site}; sendfile off; }}
}}
""")
        nginx_bin = shutil.which("nginx") or "/usr/sbin/nginx"
        nginx = subprocess.Popen([nginx_bin, "-c", conf, "-g", "daemon off;", "-p", site])
        wait_http(f"http://127.0.0.1:{on_port}/status.json", 10)
        wait_http(f"http://127.0.0.1:{off_port}/status.json", 10)

        for connections in (1, 8):
            log(f"direct stream, {connections} connection(s)")
            ours = median_wrk(f"{base}/stream/{big_id}", connections)
            on = median_wrk(f"http://127.0.0.1:{on_port}/big.mkv", connections)
            off = median_wrk(f"http://127.0.0.1:{off_port}/big.mkv", connections)
            best = max(on[1], off[1])
            gib = 1 << 30
            add(f"direct stream 1 GiB, {connections} conn", ours[1] / gib, best / gib, "GiB/s", ours[1] / best,
                ">= 1.0, 0 errors", ours[1] >= best and ours[2] == 0,
                f"nginx sendfile on {on[1] / gib:.2f}, off {off[1] / gib:.2f}; our errors {ours[2]}")

        log("small JSON, 64 connections")
        ours = median_wrk(f"{base}/api/status", 64)
        ref = median_wrk(f"http://127.0.0.1:{on_port}/status.json", 64)
        add("small JSON /api/status, 64 conn", ours[0], ref[0], "req/s", ours[0] / ref[0], ">= 0.6",
            ours[0] >= 0.6 * ref[0], f"{len(status_bytes)} bytes; our errors {ours[2]}")

        log("library listing, 8 connections")
        ours = median_wrk(f"{base}/api/media", 8)
        ref = median_wrk(f"http://127.0.0.1:{on_port}/media.json", 8)
        add(f"listing {LISTING_ITEMS} items /api/media, 8 conn", ours[0], ref[0], "req/s", ours[0] / ref[0], ">= 0.5",
            ours[0] >= 0.5 * ref[0], f"{len(listing_bytes) / (1 << 20):.1f} MiB; our errors {ours[2]}")
    finally:
        for p in (server, nginx):
            if p is not None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def scan_benchmark(work):
    log("scan of 100,000 files and the server's memory")
    tree = os.path.join(work, "scan-tree")
    out = subprocess.run([os.path.join(BUILD, "bench", "scan_bench"), tree,
                          os.path.join(BUILD, "src", "app", "tovira-server")],
                         capture_output=True, text=True, check=True).stdout
    find = float(re.search(r"find \+ stat:\s*([\d.]+)", out).group(1))
    scan = float(re.search(r"Scan:\s*([\d.]+)", out).group(1))
    add("scan 100,000 files (best of runs)", scan, find, "s", scan / find, "<= 2.0", scan <= 2 * find)
    m = re.search(r"resident memory ([\d.]+) MiB", out)
    if m:
        rss = float(m.group(1))
        add("memory, 100,000 items", rss, float("nan"), "MiB", float("nan"), "<= 100 MiB", rss <= 100)
    shutil.rmtree(tree, ignore_errors=True)


def google_benchmark(program, filter_):
    env = dict(os.environ, TMPDIR=os.environ.get("TMPDIR", "/tmp"))
    # The figures go to a file: the programs' own log lines share standard output.
    report = os.path.join(env["TMPDIR"], program + ".json")
    subprocess.run([os.path.join(BUILD, "bench", program), f"--benchmark_filter={filter_}",
                    f"--benchmark_out={report}", "--benchmark_out_format=json"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
    with open(report) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}


def transcode_benchmark():
    log("transcode start")
    results = google_benchmark("stream_bench", "FirstByte")
    for start in (0, 30):
        ours = next(b for n, b in results.items() if n.startswith("BM_TranscodeFirstByte/start:%d/" % start))
        ref = next(b for n, b in results.items() if n.startswith("BM_FFmpegFirstByte/start:%d/" % start))
        o, r = ours["first_moof_ms"], ref["first_moof_ms"]
        add(f"transcode first moof, start {start} s", o, r, "ms", o / r, "<= ref + 50 ms and <= 1000 ms",
            o <= r + 50 and o <= 1000)


def thumbnail_benchmark():
    log("thumbnails of 20 videos")
    results = google_benchmark("thumbnail_bench", ".")
    ours = next(b for n, b in results.items() if n.startswith("BM_WarmLocalArtwork"))
    ref = next(b for n, b in results.items() if n.startswith("BM_DirectFFmpeg/processes:2"))
    serial = next((b for n, b in results.items() if n.startswith("BM_DirectFFmpeg/processes:1")), None)
    o, r = ours["real_time"], ref["real_time"]
    add("thumbnails, 20 videos warm-up", o, r, "ms", o / r, "<= 1.1", o <= 1.1 * r,
        f"FFmpeg one at a time {serial['real_time']:.0f} ms" if serial else "")


def main():
    # The server searches for renderers by SSDP multicast when it starts: it runs only where loopback is the sole
    # interface (bench/run.sh makes such a network namespace).
    interfaces = sorted(name for _, name in socket.if_nameindex())
    if interfaces != ["lo"]:
        sys.exit("run.py runs only inside a private network namespace (use bench/run.sh); interfaces here: "
                 + ", ".join(interfaces))
    work = tempfile.mkdtemp(prefix="tovira-bench-")
    # nginx's workers drop to an unprivileged user when started as root: they must be able to read the data.
    os.chmod(work, 0o755)
    os.environ["TMPDIR"] = work
    only = os.environ.get("ONLY", "http,scan,transcode,thumbnails").split(",")
    try:
        for name, run in (("http", lambda: http_benchmarks(work)), ("scan", lambda: scan_benchmark(work)),
                          ("transcode", transcode_benchmark), ("thumbnails", thumbnail_benchmark)):
            if name in only:
                try:
                    run()
                except Exception as e:  # one failing benchmark leaves the others' figures
                    add(name, float("nan"), float("nan"), "", float("nan"), "", False, f"failed: {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"\n{'benchmark':44} {'ours':>10} {'reference':>10} {'unit':>6} {'ratio':>7}  {'target':32} met  notes")
    for name, ours, ref, unit, ratio, target, met, note in rows:
        print(f"{name:44} {ours:10.2f} {ref:10.2f} {unit:>6} {ratio:7.2f}  {target:32} {'yes' if met else 'NO ':3}  {note}")


main()
