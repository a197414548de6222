#!/usr/bin/env python3
"""tovira-server.exe under Wine, over real HTTP (run by scripts/test-windows.sh
inside a private network namespace with a private WINEPREFIX).

Usage: integration_test.py <build folder of the windows preset> <source folder>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

BUILD, SOURCE = sys.argv[1], sys.argv[2]
SERVER = os.path.join(BUILD, "src", "app", "tovira-server.exe")
STANDIN = os.path.join(BUILD, "tests", "tovira-standin.exe")
PORT = 18090
BASE = f"http://127.0.0.1:{PORT}"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def request(method, path, body=None, headers=None, timeout=20):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(BASE + path, data=data, method=method, headers=headers or {})
    if data is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=timeout) as reply:
            return reply.status, dict(reply.headers), reply.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def windows_path(linux_path):
    return "Z:" + linux_path.replace("/", "\\")


def processes(name):
    out = subprocess.run(["pgrep", "-f", name], capture_output=True, text=True).stdout.split()
    return [int(p) for p in out]


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def start_server(work, env):
    out = open(os.path.join(work, "console.txt"), "wb")
    server = subprocess.Popen(["wine", SERVER], cwd=work, env=env, stdout=out, stderr=subprocess.STDOUT)
    up = wait_for(lambda: probe_status(), 90)
    return server, up


def probe_status():
    try:
        return request("GET", "/api/status", timeout=2)[0] == 200
    except OSError:
        return False


def main():
    work = tempfile.mkdtemp(prefix="tovira-wine-")
    library = os.path.join(work, "Biblioteca", "Vídeos")
    os.makedirs(library)
    movie = os.path.join(library, "Ação – Parte 2.mkv")
    content = bytes((i * 7 + 3) % 251 for i in range(300000))
    with open(movie, "wb") as f:
        f.write(content)
    extra = os.path.join(work, "Outra pasta")
    os.makedirs(extra)
    with open(os.path.join(work, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"server_port": PORT, "media_folders": [windows_path(library)]}, f, ensure_ascii=False)
    shutil.copytree(os.path.join(SOURCE, "web"), os.path.join(work, "web"))
    env = dict(os.environ)

    # ---- Without FFmpeg: no probe, placeholders ----
    server, up = start_server(work, env)
    check(up, "the server answers /api/status under Wine")
    status = json.loads(request("GET", "/api/status")[2])
    check(status.get("media_count") == 1 and status.get("port") == PORT, f"status counts the library: {status}")

    media = json.loads(request("GET", "/api/media")[2])
    items = media.get("media") or []
    check(len(items) == 1 and items[0]["filename"] == "Ação – Parte 2.mkv", "the Unicode file is indexed")
    item = items[0] if items else {}
    check(item.get("file_path") == windows_path(movie), f"its path is the Windows path: {item.get('file_path')}")

    code, headers, body = request("GET", f"/stream/{item.get('id')}", headers={"Range": "bytes=1000-1999"})
    check(code == 206, f"a ranged stream answers 206 (got {code})")
    check(body == content[1000:2000], "the range carries the right bytes")
    check(headers.get("Content-Range") == f"bytes 1000-1999/{len(content)}", f"Content-Range {headers.get('Content-Range')}")

    code, headers, body = request("GET", f"/thumbnails/{item.get('id')}.jpg")
    check(code == 200 and body[:2] == b"\xff\xd8", "without FFmpeg the poster is a drawn placeholder JPEG")

    browse = json.loads(request("GET", "/api/browse")[2])
    entries = browse.get("entries") or []
    drives = {e["path"]: e for e in entries if e["type"] == "drive"}
    check(browse.get("is_root") is True, "the browser's root is the computer root")
    c_drive = drives.get("C:\\") or {}
    check(c_drive.get("kind") == "local" and c_drive.get("name", "").endswith("(C:)"),
          f"Wine's C: is a local drive: {c_drive}")
    check("Z:\\" in drives, "Wine's Z: is listed")
    quick = [e for e in entries if e["type"] == "shortcut"]
    check(any(e["name"] == "Documentos" for e in quick), "the user's folders appear (Documentos)")

    listing = json.loads(request("GET", "/api/browse?path=" + urllib.request.quote(windows_path(library)))[2])
    names = [e["name"] for e in listing.get("entries") or []]
    check("Ação – Parte 2.mkv" in names, f"browsing the Unicode folder lists the file: {names}")

    code, _, body = request("POST", "/api/folders", {"path": windows_path(extra)})
    folders = json.loads(body).get("folders", [])
    check(code == 200 and windows_path(extra) in folders, f"a folder is added: {code} {folders}")
    code, _, body = request("DELETE", "/api/folders", {"path": windows_path(extra)})
    folders = json.loads(body).get("folders", [])
    check(code == 200 and windows_path(extra) not in folders, f"and removed: {code} {folders}")
    with open(os.path.join(work, "config.json"), encoding="utf-8") as f:
        saved = json.load(f)
    check(saved.get("media_folders") == [windows_path(library)], f"config.json holds the list: {saved}")

    code, _, _ = request("POST", "/api/server/shutdown")
    check(code == 200, f"the shutdown request is accepted ({code})")
    try:
        exit_code = server.wait(20)
    except subprocess.TimeoutExpired:
        server.kill()
        exit_code = None
    check(exit_code == 0, f"the graceful stop ends with status 0 ({exit_code})")
    log = open(os.path.join(work, "server_debug.log"), encoding="utf-8").read()
    check("Shutdown request received via Web Dashboard" in log, "the debug log shows the stop")

    # ---- With a stand-in FFmpeg: hidden child, killed with the viewer and with the server ----
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    shutil.copy(STANDIN, os.path.join(tools, "ffmpeg.exe"))
    env["WINEPATH"] = windows_path(tools)
    server, up = start_server(work, env)
    check(up, "the server starts again with the stand-in FFmpeg on PATH")
    item_id = item.get("id")

    def transcode_started():
        req = urllib.request.Request(BASE + f"/stream/transcode/{item_id}")
        reply = urllib.request.urlopen(req, timeout=20)
        first = reply.read(64)
        return reply, first

    reply, first = transcode_started()
    check(b"standin" in first and b"console=no" in first, f"the transcode's child runs without a console: {first!r}")
    check(wait_for(lambda: len(processes("ffmpeg.exe")) == 1, 10), "one FFmpeg child runs")
    reply.close()
    check(wait_for(lambda: not processes("ffmpeg.exe"), 15), "the child ends when the viewer leaves")

    reply, first = transcode_started()
    check(wait_for(lambda: len(processes("ffmpeg.exe")) == 1, 10), "a new transcode starts a child")
    for pid in processes("tovira-server.exe"):
        os.kill(pid, signal.SIGKILL)
    reply.close()
    check(wait_for(lambda: not processes("ffmpeg.exe"), 15), "killing the server ends its child (job object)")
    server.wait(10)

    shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
