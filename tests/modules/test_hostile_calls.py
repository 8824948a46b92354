"""The crash hunt: every public name of every add-on module (the hook's own list, so that each module is
covered the day it lands) called with hostile arguments, half-built instances and hostile subclasses, one
subprocess per module (tests/support/hostile_runner.py). Exceptions are fine; a death by a signal fails.
A target that makes no progress within the time-box is skipped, as a call that waits is no crash."""
import os
import socket
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor

PYTHON = "/usr/bin/python3"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(REPO, "tests", "support", "hostile_runner.py")
KODI_DIR = os.path.join(REPO, "tests", "kodi")
TARGET_TIME_BOX = 10  # seconds without progress before a target counts as waiting
WORKERS = 4


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def environment(home, addon_dir):
    env = {key: value for key, value in os.environ.items() if "proxy" not in key.lower()}
    proxy = f"http://127.0.0.1:{closed_port()}"
    env.update(HTTPS_PROXY=proxy, HTTP_PROXY=proxy, https_proxy=proxy, http_proxy=proxy,
               PYTHONPATH=KODI_DIR, FAKE_KODI_HOME=str(home), FAKE_KODI_ADDON_DIR=addon_dir,
               PYTHONFAULTHANDLER="1")
    return env


def run_from(addon_dir, module, first, env, cwd):
    """Runs the module's targets from first on: (return code or None on a time-out, last target line,
    whether the run completed, stderr)."""
    process = subprocess.Popen([PYTHON, "-u", RUNNER, addon_dir, module, str(first)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env, cwd=cwd)
    last, done, progress = None, False, [0]
    stderr = []
    reader = threading.Thread(target=lambda: stderr.append(process.stderr.read()), daemon=True)
    reader.start()

    def read():
        nonlocal last, done
        for line in process.stdout:
            if line.startswith("target "):
                last = line.split()
            done = done or line.startswith("done ")
            progress[0] += 1

    lines = threading.Thread(target=read, daemon=True)
    lines.start()
    while True:
        seen = progress[0]
        lines.join(TARGET_TIME_BOX)
        if not lines.is_alive():
            break
        if progress[0] == seen:
            process.kill()
            process.wait()
            return None, last, False, ""
    process.wait()
    reader.join()
    return process.returncode, last, done, "".join(stderr)


def hunt(addon_dir, module, env, cwd):
    """The crashes (signals) met in module, as texts; waiting targets are skipped."""
    crashes, first = [], 0
    while True:
        code, last, done, stderr = run_from(addon_dir, module, first, env, cwd)
        if done and code == 0:
            return crashes
        if code is not None and code >= 0:
            raise AssertionError(f"{module}: the runner ended with {code} after {last}:\n{stderr[-3000:]}")
        if last is None:
            crashes.append(f"{module}: died before its first target ({code})\n{stderr[-2000:]}")
            return crashes
        if code is not None:
            crashes.append(f"{module}: {' '.join(last[2:])} died of signal {-code}\n{stderr[-2000:]}")
        first = int(last[1]) + 1


def test_no_module_crashes_on_hostile_calls(addon_modules, addon_dir, tmp_path):
    modules = sorted(addon_modules._DOTTED)
    assert len(modules) >= 51

    def one(module):
        folder = tmp_path / module
        (folder / "home").mkdir(parents=True)
        return hunt(addon_dir, module, environment(folder / "home", addon_dir), folder)

    with ThreadPoolExecutor(WORKERS) as pool:
        crashes = [crash for found in pool.map(one, modules) for crash in found]
    assert not crashes, "\n\n".join(crashes)
