"""The home and a category listing through main.py in a fresh interpreter, as Kodi runs them, served by the
primary source from a warm catalogue cache, against a bare interpreter start; the timed requests run on the
light Kodi (light_kodi.py), whose modules cost about what Kodi's built-in ones do.

The fake web serves the catalogue site on the add-on's configured hosts (the pages of the real-Kodi test's
Site), reached through the local proxy with the test CA. One request of each on the tests' fake Kodi warms the
cache; the light Kodi shares that Kodi's profile. Once, outside the timing, each request on the light Kodi
records its directory, which must be the one the tests' fake saw; then the fake web must log nothing, so
that every request was served from the cache. The visit's notice and update check are already claimed, as
on every request of a visit but its first. Home and listing alternate, since the request gate refuses only a
repeat of the request that finished last. The target is at most 1.5x a bare start for each. Beside them runs
the launcher that only imports the light Kodi's modules: what the test launcher and those modules cost above
a bare start, the rest being the add-on's own. Where valgrind is installed, each is also counted once in
instructions (callgrind), a figure that does not move with the machine's load as times do.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests"))

from light_kodi import LightKodi, fake_directory  # noqa: E402
from support.kodi import PYTHON, FakeKodi  # noqa: E402

PLUGIN = "plugin://plugin.video.pelmora/"
TARGET = 1.5


def _entries(directory):
    """The addresses of a directory's entries, once it was ended well."""
    ends = [params for call, params in directory if call == "xbmcplugin.endOfDirectory"]
    if len(ends) != 1 or ends[0]["succeeded"] is not True:
        raise RuntimeError(f"warm bench: a request was not answered: {ends}")
    return [params["url"] for call, params in directory if call == "xbmcplugin.addDirectoryItem"]


def _category(home_entries):
    """The query of the home's first category listing (a browse entry of the site's /browse- pages)."""
    for address in home_entries:
        query = urllib.parse.urlsplit(address).query
        params = dict(urllib.parse.parse_qsl(query))
        if params.get("action") == "browse" and urllib.parse.urlsplit(params.get("url", "")).path.startswith("/browse-"):
            return "?" + query
    raise RuntimeError(f"warm bench: the home lists no category: {home_entries}")


class _Runner:
    def __init__(self, light, env, cwd, main):
        self.light = light
        self.env = dict(env, PYTHONDONTWRITEBYTECODE="1")
        self.cwd = cwd
        self.main = main
        self.kodi_only = os.path.join(light.folder, "kodi_only.py")
        with open(self.kodi_only, "w") as script:
            script.write("import xbmc, xbmcaddon, xbmcgui, xbmcplugin, xbmcvfs\n")

    def bare(self):
        start = time.perf_counter()
        subprocess.run([PYTHON, "-c", "pass"], check=True, env=self.env, capture_output=True)
        return time.perf_counter() - start

    def _launch(self, query, env, script=None):
        done = subprocess.run(self.command(query, script), env=dict(self.env, **env), cwd=self.cwd,
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"warm bench: request {query!r} failed: {done.stderr[-3000:]}")

    def instructions(self, command):
        """The user-space instructions that one run of command executes, as valgrind's callgrind counts them:
        the same on every run, where times vary with the machine's moment by more than the changes they
        should show."""
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *command],
                              env=dict(self.env, **self.light.env), cwd=self.cwd, capture_output=True, text=True)
        found = re.search(r"Collected : (\d+)", done.stderr)
        if done.returncode != 0 or not found:
            raise RuntimeError(f"warm bench: callgrind failed: {done.stderr[-3000:]}")
        return int(found.group(1))

    def command(self, query, script=None):
        return [PYTHON, self.light.launcher, self.light.addon_dir, script or self.main, PLUGIN, "1",
                *([query] if query else [])]

    def request(self, query, script=None):
        start = time.perf_counter()
        self._launch(query, self.light.env, script)
        return time.perf_counter() - start

    def directory(self, query):
        return self.light.directory(lambda env: self._launch(query, env))


def run(addon_dir, rounds=30):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    import resources.lib.sources.providers.primary.policy as policy
    from support.site_pages import Site
    from servers.fakeweb import FakeWeb

    with FakeWeb() as web, tempfile.TemporaryDirectory() as folder:
        Site(web, policy.VOD_HOME, policy.TV_HOME).route()
        fake = FakeKodi(folder, addon_dir)
        light = LightKodi(os.path.join(folder, "light"), addon_dir, profile=fake.translate("special://profile"))
        for kodi in (fake, light):
            kodi.set_window_property("Pelmora.NoticeChecked", "true")
            kodi.set_window_property("Pelmora.UpdateChecked", "true")
        env = dict(os.environ, **web.env)

        # The warm-up on the tests' fake: one request of each, which fetch their pages into the catalogue cache.
        home = fake_directory(fake.run_plugin(PLUGIN, 1, env=web.env).calls)
        category = _category(_entries(home))
        listing = fake_directory(fake.run_plugin(PLUGIN, 1, category, env=web.env).calls)
        _entries(listing)
        if not web.log:
            raise RuntimeError("warm bench: the warm-up fetched nothing from the fake site")
        web.clear_log()

        runner = _Runner(light, env, str(fake.home), os.path.join(addon_dir, "main.py"))
        # Once, outside the timing: the light Kodi sees the directories that the tests' fake saw.
        for query, expected in (("", home), (category, listing)):
            if runner.directory(query) != expected:
                raise RuntimeError(f"warm bench: request {query!r} made another directory on the light Kodi")

        # Interleaved rounds, so that a slow moment of the machine weighs on every side alike.
        bare, times = [], {"home": [], "listing": [], "floor": []}
        for _ in range(rounds):
            bare.append(runner.bare())
            times["home"].append(runner.request(""))
            times["floor"].append(runner.request("", runner.kodi_only))
            bare.append(runner.bare())
            times["listing"].append(runner.request(category))
        # The same requests counted in instructions, once each (home first: the gate refuses a repeat of the
        # listing, which ran last).
        counts = None
        if shutil.which("valgrind"):
            counts = {"home": runner.instructions(runner.command("")),
                      "floor": runner.instructions(runner.command("", runner.kodi_only)),
                      "listing": runner.instructions(runner.command(category)),
                      "bare": runner.instructions([PYTHON, "-c", "pass"])}
        if web.log:
            raise RuntimeError(f"warm bench: a request reached the site: {[entry.url for entry in web.log]}")

    bare_ms = statistics.median(bare) * 1000
    home_ms, listing_ms, floor_ms = (statistics.median(times[name]) * 1000 for name in ("home", "listing", "floor"))
    # What the add-on itself adds, with the stand-ins for Kodi's launcher and modules taken out.
    own = [(ms - floor_ms + bare_ms) / bare_ms for ms in (home_ms, listing_ms)]
    report = (f"warm cache: home {home_ms:.1f} ms, category listing {listing_ms:.1f} ms on the light Kodi vs bare "
              f"interpreter {bare_ms:.1f} ms: {home_ms / bare_ms:.2f} and {listing_ms / bare_ms:.2f} times (target "
              f"at most {TARGET}); the launcher with the light Kodi alone {floor_ms:.1f} ms, without which "
              f"{own[0]:.2f} and {own[1]:.2f} times; medians of {rounds} alternating rounds")
    if counts:
        bare_count = counts["bare"]
        report += (f"\nwarm cache in instructions: home {counts['home'] / 1e6:.1f} M, category listing "
                   f"{counts['listing'] / 1e6:.1f} M vs bare interpreter {bare_count / 1e6:.1f} M: "
                   f"{counts['home'] / bare_count:.2f} and {counts['listing'] / bare_count:.2f} times (the launcher "
                   f"with the light Kodi alone {counts['floor'] / bare_count:.2f} times; callgrind, one run each)")
    return report


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
