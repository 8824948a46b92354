"""Interpreter start with all of the add-on's modules imported through the hook, against a bare start.

Kodi starts a new interpreter for every click, so this is the floor of every request's cost.
"""
import os
import statistics
import subprocess
import time

PYTHON = "/usr/bin/python3"


def _time(command, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def run(addon_dir, runs=40):
    import_all = (
        "import sys\n"
        f"sys.path.insert(0, {addon_dir!r})\n"
        "import native_import\n"
        "native_import.install()\n"
        "for name in sorted(native_import._DOTTED): __import__(name)\n"
    )
    bare_command = [PYTHON, "-c", "pass"]
    addon_command = [PYTHON, "-c", import_all]
    _time(addon_command, 3)  # warm the page cache
    # Interleaved rounds, so that a slow moment of the machine weighs on both sides alike.
    bare, addon = [], []
    for _ in range(4):
        bare.append(_time(bare_command, runs // 4))
        addon.append(_time(addon_command, runs // 4))
    bare_ms, addon_ms = statistics.median(bare) * 1000, statistics.median(addon) * 1000
    return f"startup: all 51 modules {addon_ms:.1f} ms vs bare interpreter {bare_ms:.1f} ms, ratio {addon_ms / bare_ms:.2f}"


if __name__ == "__main__":
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(repo, "build", "addon", "plugin.video.pelmora"))))
