"""The home and a category listing through main.py in a fresh interpreter, as Kodi runs them, served by the
primary source from a warm catalogue cache, against a bare interpreter start.

The fake web serves the catalogue site on the add-on's configured hosts (the pages of the real-Kodi test's
Site), reached through the local proxy with the test CA. One request of each warms the cache; then the fake
web must log nothing while the timed requests run, so that every one of them is served from the cache, and
each must list what its warm-up listed. The visit's notice and update check are already claimed, as on every
request of a visit but its first. Home and listing alternate, since the request gate refuses only a repeat
of the request that finished last.

Kodi's own modules are built into Kodi; the fakes are Python, and they cost far more than a bare start
(their imports, a file record of every call, their share of the interpreter's end). So besides the whole
run the report gives the add-on's own cost: the run less the time spent importing and calling the fakes
(timed by fake_kodi_timer.py, run as the launcher's prelude), less what the launcher with the fakes alone
costs above a bare start, plus the bare start. The target is at most 1.5x a bare start for each.

The fakes' imports also leave thousands of objects that the cycle collector walks in every collection the
request triggers and at the interpreter's end, which Kodi's built-in modules do not. So the figures are given
twice: as the runs are, and with every object made before main.py frozen out of the collector (the prelude's
PELMORA_BENCH_FREEZE), which also spares the request one walk of the interpreter's own start-up objects.
"""
import ast
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests"))

from support.kodi import LAUNCHER, PYTHON, FakeKodi  # noqa: E402

TIMER = os.path.join(REPO, "bench", "fake_kodi_timer.py")
PLUGIN = "plugin://plugin.video.pelmora/"
TARGET = 1.5


def _entries(kodi, run):
    """The directory a run listed: the addresses of its entries, once it ended its directory well."""
    calls = kodi.calls(run)
    ends = [call for call in calls if call["call"] == "xbmcplugin.endOfDirectory"]
    if len(ends) != 1 or ends[0]["params"]["succeeded"] is not True:
        raise RuntimeError(f"warm bench: request {run} was not answered: {ends}")
    return [call["params"]["url"] for call in calls if call["call"] == "xbmcplugin.addDirectoryItem"]


def _category(home_entries):
    """The query of the home's first category listing (a browse entry of the site's /browse- pages)."""
    for address in home_entries:
        query = urllib.parse.urlsplit(address).query
        params = dict(urllib.parse.parse_qsl(query))
        if params.get("action") == "browse" and urllib.parse.urlsplit(params.get("url", "")).path.startswith("/browse-"):
            return "?" + query
    raise RuntimeError(f"warm bench: the home lists no category: {home_entries}")


class _Runner:
    def __init__(self, kodi, env, folder):
        self.kodi = kodi
        self.env = dict(env, PYTHONDONTWRITEBYTECODE="1", PELMORA_TEST_PRELUDE=TIMER,
                        PELMORA_BENCH_KODI_TIME=os.path.join(folder, "kodi_time"))
        self.cwd = str(kodi.home)
        self.main = os.path.join(kodi.addon_dir, "main.py")
        self.empty = os.path.join(folder, "empty.py")
        with open(self.empty, "w"):
            pass

    def bare(self):
        start = time.perf_counter()
        subprocess.run([PYTHON, "-c", "pass"], check=True, env=self.env, capture_output=True)
        return time.perf_counter() - start

    def launch(self, script, *argv, run="", frozen=False):
        """One launcher run of script: (seconds in all, seconds in the fake Kodi)."""
        command = [PYTHON, str(LAUNCHER), str(self.kodi.addon_dir), script, *argv]
        env = dict(self.env, FAKE_KODI_RUN=run, PELMORA_BENCH_FREEZE="1" if frozen else "0")
        start = time.perf_counter()
        subprocess.run(command, check=True, env=env, cwd=self.cwd, capture_output=True)
        elapsed = time.perf_counter() - start
        with open(self.env["PELMORA_BENCH_KODI_TIME"]) as report:
            return elapsed, ast.literal_eval(report.read())

    def request(self, query, frozen=False):
        run = uuid.uuid4().hex
        return self.launch(self.main, PLUGIN, "1", *([query] if query else []), run=run, frozen=frozen), run


def run(addon_dir, rounds=20):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    import resources.lib.sources.providers.primary.policy as policy
    from kodi_real.test_real_kodi import Site
    from servers.fakeweb import FakeWeb

    with FakeWeb() as web, tempfile.TemporaryDirectory() as folder:
        Site(web, policy.VOD_HOME, policy.TV_HOME).route()
        kodi = FakeKodi(folder, addon_dir)
        kodi.set_window_property("Pelmora.NoticeChecked", "true")
        kodi.set_window_property("Pelmora.UpdateChecked", "true")
        runner = _Runner(kodi, dict(os.environ, **kodi.env, **web.env), folder)

        # The warm-up: one request of each, which fetch their pages and keep them in the catalogue cache.
        _, run_id = runner.request("")
        home = _entries(kodi, run_id)
        category = _category(home)
        _, run_id = runner.request(category)
        listing = _entries(kodi, run_id)
        if not web.log:
            raise RuntimeError("warm bench: the warm-up fetched nothing from the fake site")
        web.clear_log()

        # Interleaved rounds, so that a slow moment of the machine weighs on every side alike.
        modes = (False, True)  # as the runs are, and with the objects before main.py frozen
        bare, floor, runs = [], {mode: [] for mode in modes}, []
        totals = {(name, mode): [] for name in ("home", "listing") for mode in modes}
        owns = {key: [] for key in totals}
        for _ in range(rounds):
            for _ in range(2):
                bare.append(runner.bare())
                for mode in modes:
                    elapsed, in_kodi = runner.launch(runner.empty, frozen=mode)
                    floor[mode].append(elapsed - in_kodi)
            for mode in modes:
                for name, query, expected in (("home", "", home), ("listing", category, listing)):
                    (elapsed, in_kodi), run_id = runner.request(query, frozen=mode)
                    totals[name, mode].append(elapsed)
                    owns[name, mode].append(elapsed - in_kodi)
                    runs.append((run_id, expected))
        if web.log:
            raise RuntimeError(f"warm bench: a timed request reached the site: {[entry.url for entry in web.log]}")
        for run_id, expected in runs:
            if _entries(kodi, run_id) != expected:
                raise RuntimeError(f"warm bench: request {run_id} listed other entries than its warm-up")

    bare_ms = statistics.median(bare) * 1000
    ratios = {}
    for (name, mode), samples in owns.items():
        floor_ms = statistics.median(floor[mode]) * 1000
        ratios[name, mode] = (statistics.median(samples) * 1000 - floor_ms + bare_ms) / bare_ms
    home_ms, listing_ms = (statistics.median(totals[name, False]) * 1000 for name in ("home", "listing"))
    return (f"warm cache: home {home_ms:.1f} ms, category listing {listing_ms:.1f} ms through the fake Kodi (bare "
            f"interpreter {bare_ms:.1f} ms); the add-on's own cost over a bare start: home {ratios['home', False]:.2f}, "
            f"listing {ratios['listing', False]:.2f}; with the objects before main.py frozen: home "
            f"{ratios['home', True]:.2f}, listing {ratios['listing', True]:.2f} (target at most {TARGET})")


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
