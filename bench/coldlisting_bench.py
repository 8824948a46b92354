"""A cold category listing: main.py in a fresh interpreter with the fake Kodi and the real primary source, an
empty catalogue cache (a new Kodi profile for every request), fetching its category page (the 150 kB listing
page) from the local fake site through the proxy and test CA, against the same request in plain Python with
requests and Beautiful Soup (bench/coldlisting_plain.py) on a fake Kodi of its own. Both make the same
directory calls, checked once before the timing. Beside them runs the launcher that only imports the fake Kodi
modules: both sides pay for it (Kodi's own modules are built into Kodi; the fakes import json, inspect and
xml.etree), and the work of each side is what lies above it. The rounds take the three in turn, each round
in another order, and the medians are reported.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests"))

from servers.fakeweb import FakeWeb, Reply  # noqa: E402
from support.kodi import LAUNCHER, PYTHON, FakeKodi  # noqa: E402

FIXTURE = os.path.join(REPO, "bench", "fixtures", "listing_page_150k.html")
PLAIN = os.path.join(REPO, "bench", "coldlisting_plain.py")
PLUGIN = "plugin://plugin.video.pelmora/"
CATEGORY = "browse-filmes-videos-1-date.html"
# The calls that make the directory; list items show inside them as they were built.
DIRECTORY_CALLS = ("xbmcplugin.setContent", "xbmcplugin.setPluginCategory", "xbmcplugin.addSortMethod",
                   "xbmcplugin.addDirectoryItem", "xbmcplugin.addDirectoryItems", "xbmcplugin.endOfDirectory")


def _vod_home(addon_dir):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    from resources.lib.sources.providers.primary.policy import VOD_HOME

    return VOD_HOME


def _directory(calls):
    """The directory calls' parameters, without the ids of the objects passed."""
    def plain(value):
        if isinstance(value, dict):
            return {key: plain(item) for key, item in value.items() if key != "obj"}
        if isinstance(value, list):
            return [plain(item) for item in value]
        return value

    return [(call["call"], plain(call["params"])) for call in calls if call["call"] in DIRECTORY_CALLS]


class _Request:
    """One kind of request, each run on a new fake Kodi installation below folder (an empty profile)."""

    def __init__(self, folder, addon_dir, script, argv, env):
        self.folder, self.addon_dir, self.script, self.argv, self.env = folder, addon_dir, script, argv, env
        self.runs = 0

    def _kodi(self):
        self.runs += 1
        kodi = FakeKodi(os.path.join(self.folder, f"{os.path.basename(self.script)}-{self.runs}"), self.addon_dir)
        # As on every request of a visit but its first: the notice and the update check are claimed.
        kodi.set_window_property("Pelmora.NoticeChecked", "true")
        kodi.set_window_property("Pelmora.UpdateChecked", "true")
        return kodi

    def _launch(self, kodi):
        env = dict(os.environ, **self.env, **kodi.env)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        command = [PYTHON, str(LAUNCHER), self.addon_dir, self.script, *self.argv]
        start = time.perf_counter()
        done = subprocess.run(command, env=env, cwd=str(kodi.home), capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError(f"{self.script} failed: {done.stderr[-3000:]}")
        return elapsed

    def directory(self):
        kodi = self._kodi()
        self._launch(kodi)
        return _directory(kodi.calls())

    def timed(self):
        return self._launch(self._kodi())


def run(addon_dir, rounds=15):
    vod_home = _vod_home(addon_dir)
    with open(FIXTURE, "rb") as page:
        listing = page.read().replace(b"https://site.example/", vod_home.encode())
    query = "?" + urllib.parse.urlencode({"action": "browse", "source": "primary", "url": vod_home + CATEGORY,
                                          "referer": vod_home + "browse.html"})
    argv = [PLUGIN, "1", query]
    with FakeWeb() as web, tempfile.TemporaryDirectory() as folder:
        web.route(urllib.parse.urlsplit(vod_home).hostname, "/browse-*", Reply(body=listing))
        ours = _Request(folder, addon_dir, os.path.join(addon_dir, "main.py"), argv, web.env)
        theirs = _Request(folder, addon_dir, PLAIN, argv, web.env)
        # Once, outside the timing: the same directory on both sides (this also makes the fake site's
        # certificate, so that no round pays for it).
        directory = ours.directory()
        if directory != theirs.directory():
            raise AssertionError("the add-on and the plain Python request make different directories")
        entries = sum(name == "xbmcplugin.addDirectoryItem" for name, _ in directory)
        fakes_only = os.path.join(folder, "fakes_only.py")
        with open(fakes_only, "w") as script:
            script.write("import xbmc, xbmcaddon, xbmcgui, xbmcplugin, xbmcvfs\n")
        floor = _Request(folder, addon_dir, fakes_only, argv, web.env)
        times = {ours: [], theirs: [], floor: []}
        order = [ours, theirs, floor]
        for index in range(rounds):
            for request in order[index % 3:] + order[:index % 3]:
                times[request].append(request.timed())
        fetches = sum(request.method == "GET" for request in web.log)
    our_ms, their_ms, floor_ms = (statistics.median(times[request]) * 1000 for request in order)
    if fetches != 2 * rounds + 2:
        raise AssertionError(f"expected one page fetch per request, the site saw {fetches}")
    return (f"cold listing: {len(listing) / 1024:.0f} kB category page from the fake site, {entries} entries: "
            f"main.py {our_ms:.1f} ms vs plain Python with requests and Beautiful Soup {their_ms:.1f} ms, "
            f"{their_ms / our_ms:.1f} times faster (medians of {rounds} alternating rounds); above the launcher "
            f"with the fake Kodi alone ({floor_ms:.1f} ms): {our_ms - floor_ms:.1f} ms vs {their_ms - floor_ms:.1f} ms, "
            f"{(their_ms - floor_ms) / (our_ms - floor_ms):.1f} times")


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
