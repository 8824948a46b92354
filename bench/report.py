"""Runs every benchmark of the add-on and prints one report, a line or a few per benchmark.

Usage: /usr/bin/python3 bench/report.py   (after ./build.sh or ./test.sh has built build/)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cache_bench  # noqa: E402
import catalog_bench  # noqa: E402
import coldlisting_bench  # noqa: E402
import entry_bench  # noqa: E402
import gui_bench  # noqa: E402
import html_bench  # noqa: E402
import http_bench  # noqa: E402
import startup  # noqa: E402
import warm_bench  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ADDON_DIR = os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))

BENCHMARKS = [startup.run, entry_bench.run, warm_bench.run, coldlisting_bench.run, html_bench.run, catalog_bench.run,
              cache_bench.run, http_bench.run, gui_bench.run]

if __name__ == "__main__":
    for benchmark in BENCHMARKS:
        print(benchmark(ADDON_DIR), flush=True)
