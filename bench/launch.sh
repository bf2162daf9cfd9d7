#!/usr/bin/env bash
# Launch and memory figures of `wendmoor`, run by hand (not part of ctest):
#   bench/launch.sh [build-dir]      (default: build)
# Starts a virtual display when DISPLAY is unset. Every run uses its own
# temporary HOME and tmux server and stops both.
#  1. launch to the first answered "ping" (fresh start)
#  2. launch to the first painted frame with 10 restored terminal cells
#     (cold: no sessions yet; warm: the sessions of the previous run are
#     still there), and to all 10 tmux clients attached
#  3. resident memory per additional terminal cell holding 10,000 lines
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s '-screen 0 1920x1080x24 -noreset' "$0" "$build"
fi
exec python3 - "$build" <<'PY'
import json, os, shutil, statistics, subprocess, sys, tempfile, time, uuid

build = sys.argv[1]
APP, CLIENT, TMUX = build + "/bin/wendmoor", build + "/bin/wend-moor", "/usr/bin/tmux"

def make_home():
    home = tempfile.mkdtemp(prefix="wmb", dir="/tmp")
    os.makedirs(home + "/.wend-moor")
    with open(home + "/.wend-moor/defaults.json", "w") as f:
        f.write('{"wend-moor.cli.install.prompted":true}')
    return home

def env_for(home):
    env = {"HOME": home, "TMUX_TMPDIR": home, "DISPLAY": os.environ["DISPLAY"],
           "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "GTK_A11Y": "none",
           "GSK_RENDERER": "cairo", "NO_AT_BRIDGE": "1", "WENDMOOR_LAUNCH_TRACE": "1"}
    if "XAUTHORITY" in os.environ:
        env["XAUTHORITY"] = os.environ["XAUTHORITY"]
    return env

def run(home, *args):
    return subprocess.run(list(args), env=env_for(home), capture_output=True, text=True).stdout

def wait(condition, timeout=30.0, interval=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    raise RuntimeError("timed out")

def launch(home):
    with open(home + "/app.err", "a") as errors:
        return subprocess.Popen([APP], env=env_for(home), cwd=home, stdout=subprocess.PIPE,
                                stderr=errors, text=True)

# A figure from a run that crashed or complained is no figure: every run
# must end with status 0 and print no CRITICAL line.
def stop(home, app, kill_server=True):
    app.terminate()
    status = app.wait(timeout=10)
    if kill_server:
        run(home, TMUX, "kill-server")
    with open(home + "/app.err") as errors:
        critical = [line for line in errors if "CRITICAL" in line]
    if status != 0 or critical:
        raise RuntimeError(f"wendmoor ended with status {status}: {''.join(critical)}")

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def ms(seconds):
    return f"{seconds * 1000:.0f} ms"

def bench_ping(runs=7):
    times = []
    for _ in range(runs):
        home = make_home()
        start = time.monotonic()
        app = launch(home)
        wait(lambda: run(home, CLIENT, "ping").strip() == "pong")
        times.append(time.monotonic() - start)
        stop(home, app)
        shutil.rmtree(home, ignore_errors=True)
    print(f"launch to first answered ping: median {ms(statistics.median(times))}"
          f" (min {ms(min(times))}, max {ms(max(times))}, {runs} runs)")

def ten_cell_state(home):
    def cell():
        return {"id": str(uuid.uuid4()).upper(), "type": "terminal", "cwd": home}
    rows = [{"id": str(uuid.uuid4()).upper(), "title": "Master · Row #0", "isMaster": True,
             "cells": [cell()]}]
    for i in range(1, 4):
        rows.append({"id": str(uuid.uuid4()).upper(), "title": f"Row #{i}", "isMaster": False,
                     "cells": [cell() for _ in range(3)]})
    return {"nextIndex": 4, "panels": rows}

def first_frame(home, app, start):
    for line in app.stdout:
        if line.startswith("[WendMoor] first frame at "):
            return int(line.split()[-1]) / 1e6 - start
    raise RuntimeError("no first frame line")

def attached_count(home):
    out = run(home, TMUX, "list-sessions", "-F", "#{session_attached}")
    return sum(1 for line in out.split() if line.strip() not in ("", "0"))

def bench_first_frame(runs=5):
    for label, keep in (("cold", False), ("warm", True)):
        frames, attached = [], []
        for _ in range(runs):
            home = make_home()
            with open(home + "/.wend-moor/state.json", "w") as f:
                json.dump(ten_cell_state(home), f)
            if keep:  # one launch first, so that the 10 sessions are running
                app = launch(home)
                wait(lambda: attached_count(home) == 10)
                stop(home, app, kill_server=False)
            start = time.monotonic()
            app = launch(home)
            frames.append(first_frame(home, app, start))
            wait(lambda: attached_count(home) == 10, interval=0.01)
            attached.append(time.monotonic() - start)
            stop(home, app)
            shutil.rmtree(home, ignore_errors=True)
        print(f"launch to first frame, 10 restored terminal cells ({label}):"
              f" median {ms(statistics.median(frames))}; all 10 tmux clients attached:"
              f" median {ms(statistics.median(attached))}")

def bench_memory(extra=10, lines=10000, history=None):
    home = make_home()
    app = launch(home)
    wait(lambda: run(home, CLIENT, "ping").strip() == "pong")
    wait(lambda: attached_count(home) == 2)
    time.sleep(2)
    server = int(run(home, TMUX, "display-message", "-p", "#{pid}").strip() or 0)
    if history:  # new panes keep this many lines of history
        run(home, TMUX, "set-option", "-g", "history-limit", str(history))
    app_before, server_before = rss_kib(app.pid), rss_kib(server)
    cells = [run(home, CLIENT, "new-cell", "--row", "1").strip() for _ in range(extra)]
    wait(lambda: attached_count(home) == 2 + extra)
    for cell in cells:
        wait(lambda: "$" in run(home, CLIENT, "capture", cell) or "#" in run(home, CLIENT, "capture", cell), interval=0.1)
        run(home, CLIENT, "send", cell, "--text", f"seq 1 {lines}")
        run(home, CLIENT, "send", cell, "--keys", "Enter")
    for cell in cells:
        wait(lambda: f"\n{lines}\n" in run(home, CLIENT, "capture", cell, "--scrollback", str(lines + 100)),
             timeout=60, interval=0.2)
    time.sleep(3)
    app_after, server_after = rss_kib(app.pid), rss_kib(server)
    limit = run(home, TMUX, "show-options", "-gv", "history-limit").strip()
    stop(home, app)
    shutil.rmtree(home, ignore_errors=True)
    per_app = (app_after - app_before) / extra / 1024
    per_server = (server_after - server_before) / extra / 1024
    print(f"resident memory per additional terminal cell ({lines} lines printed, tmux history-limit {limit}):"
          f" app {per_app:.2f} MB + tmux server {per_server:.2f} MB = {per_app + per_server:.2f} MB"
          f" (app {app_before // 1024} -> {app_after // 1024} MB)")

bench_ping()
bench_first_frame()
bench_memory()
bench_memory(history=10000)
PY
