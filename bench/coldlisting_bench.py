"""A cold category listing: main.py in a fresh interpreter with the real primary source, an empty catalogue
cache (a new Kodi profile for every request), fetching its category page (the 150 kB listing page) from the
local fake site through the proxy and test CA, against the same request in plain Python with requests and
Beautiful Soup (bench/coldlisting_plain.py). Both run on the light Kodi (light_kodi.py), whose modules cost
about what Kodi's built-in ones do. Once, before the timing, the add-on's request runs on the tests' fake Kodi
and both sides on the light one, and all three must make the same directory calls. The rounds take the two
sides in turn, each round in the other order, and the medians are reported.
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

from light_kodi import LightKodi, fake_directory  # noqa: E402
from servers.fakeweb import FakeWeb, Reply  # noqa: E402
from support.kodi import PYTHON, FakeKodi  # noqa: E402

FIXTURE = os.path.join(REPO, "bench", "fixtures", "listing_page_150k.html")
PLAIN = os.path.join(REPO, "bench", "coldlisting_plain.py")
PLUGIN = "plugin://plugin.video.pelmora/"
CATEGORY = "browse-filmes-videos-1-date.html"
CLAIMED = ("Pelmora.NoticeChecked", "Pelmora.UpdateChecked")


def _vod_home(addon_dir):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    from resources.lib.sources.providers.primary.policy import VOD_HOME

    return VOD_HOME


class _Request:
    """One kind of request, each run on a new light Kodi below folder (an empty profile)."""

    def __init__(self, folder, addon_dir, script, argv, env):
        self.folder, self.addon_dir, self.script, self.argv = folder, addon_dir, script, argv
        self.env = dict(os.environ, **env, PYTHONDONTWRITEBYTECODE="1")
        self.runs = 0

    def _kodi(self):
        self.runs += 1
        kodi = LightKodi(os.path.join(self.folder, f"{os.path.basename(self.script)}-{self.runs}"), self.addon_dir)
        # As on every request of a visit but its first: the notice and the update check are claimed.
        for key in CLAIMED:
            kodi.set_window_property(key, "true")
        return kodi

    def _launch(self, kodi, env):
        command = [PYTHON, kodi.launcher, self.addon_dir, self.script, *self.argv]
        start = time.perf_counter()
        done = subprocess.run(command, env=dict(self.env, **env), cwd=kodi.folder, capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError(f"{self.script} failed: {done.stderr[-3000:]}")
        return elapsed

    def directory(self):
        kodi = self._kodi()
        return kodi.directory(lambda env: self._launch(kodi, env))

    def timed(self):
        kodi = self._kodi()
        return self._launch(kodi, kodi.env)


def _fake_directory(folder, addon_dir, argv, env):
    """The add-on's directory on the tests' fake Kodi."""
    kodi = FakeKodi(os.path.join(folder, "fake"), addon_dir)
    for key in CLAIMED:
        kodi.set_window_property(key, "true")
    run = kodi.run_plugin(*argv, env=env)
    if run.returncode != 0:
        raise RuntimeError(f"main.py failed on the tests' fake Kodi: {run.stderr[-3000:]}")
    return fake_directory(run.calls)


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
        # Once, outside the timing: the same directory on both sides and on the tests' fake (this also makes
        # the fake site's certificate, so that no round pays for it).
        directory = _fake_directory(folder, addon_dir, argv, web.env)
        if ours.directory() != directory:
            raise AssertionError("the add-on makes another directory on the light Kodi than on the tests' fake")
        if theirs.directory() != directory:
            raise AssertionError("the add-on and the plain Python request make different directories")
        entries = sum(name == "xbmcplugin.addDirectoryItem" for name, _ in directory)
        times = {ours: [], theirs: []}
        for index in range(rounds):
            for request in (ours, theirs) if index % 2 == 0 else (theirs, ours):
                times[request].append(request.timed())
        fetches = sum(request.method == "GET" for request in web.log)
    our_ms, their_ms = (statistics.median(times[request]) * 1000 for request in (ours, theirs))
    if fetches != 2 * rounds + 3:
        raise AssertionError(f"expected one page fetch per request, the site saw {fetches}")
    return (f"cold listing: {len(listing) / 1024:.0f} kB category page from the fake site, {entries} entries, on "
            f"the light Kodi: main.py {our_ms:.1f} ms vs plain Python with requests and Beautiful Soup "
            f"{their_ms:.1f} ms, {their_ms / our_ms:.1f} times faster (target at least 5; medians of {rounds} "
            f"alternating rounds)")


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
