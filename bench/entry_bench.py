"""A home request through main.py in a fresh interpreter with the fake Kodi and a content source that answers
at once (the tests' stand-in), against an interpreter start through the same launcher that only imports the
fake Kodi modules with the stand-in (Kodi's own modules are built into Kodi; the fakes import json, inspect
and xml.etree), and against a bare interpreter start. The visit's notice and update check are already
claimed, as on every request of a visit but its first."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests"))

from support.kodi import FakeKodi, LAUNCHER, PYTHON, source_env  # noqa: E402


def _time(command, env, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, env=env, capture_output=True)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def run(addon_dir, runs=40):
    with tempfile.TemporaryDirectory() as folder:
        kodi = FakeKodi(folder, addon_dir)
        kodi.set_window_property("Pelmora.NoticeChecked", "true")
        kodi.set_window_property("Pelmora.UpdateChecked", "true")
        env = dict(os.environ, **kodi.env, **source_env(folder))
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        home = [PYTHON, str(LAUNCHER), str(addon_dir), os.path.join(addon_dir, "main.py"),
                "plugin://plugin.video.pelmora/", "1"]
        fakes_only = os.path.join(folder, "fakes_only.py")
        with open(fakes_only, "w") as script:
            script.write("import xbmc, xbmcaddon, xbmcgui, xbmcplugin, xbmcvfs\n")
        floor = [PYTHON, str(LAUNCHER), str(addon_dir), fakes_only]
        bare = [PYTHON, "-c", "pass"]
        _time(home, env, 3)
        # Interleaved rounds, so that a slow moment of the machine weighs on both sides alike. Each home
        # request comes after the repeat interval of the request gate would refuse an identical one.
        bare_times, floor_times, home_times = [], [], []
        for _ in range(4):
            bare_times.append(_time(bare, env, runs // 4))
            floor_times.append(_time(floor, env, runs // 4))
            time.sleep(1.1)
            home_times.append(statistics.median([_timed_home(home, env) for _ in range(runs // 8)]))
        bare_ms, floor_ms = statistics.median(bare_times) * 1000, statistics.median(floor_times) * 1000
        home_ms = statistics.median(home_times) * 1000
    return (f"entry: home request {home_ms:.1f} ms vs the launcher with the fake Kodi alone {floor_ms:.1f} ms, "
            f"ratio {home_ms / floor_ms:.2f} (bare interpreter {bare_ms:.1f} ms)")


def _timed_home(command, env):
    time.sleep(1.05)  # past the gate's repeat interval
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, capture_output=True)
    return time.perf_counter() - start


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
