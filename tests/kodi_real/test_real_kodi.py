"""The built add-on inside a real Kodi 20: installed, enabled, its launchers run by Kodi's own interpreter.

The fake web serves a small catalogue site on the add-on's configured site hosts (its pages made from the
parser's fixture pages, their links moved onto those hosts), a player page and a stream that answers ranged
requests. Every plugin request is answered, Kodi stays up, and the add-on's Python runs to its end without an
error in the log. The tests run in file order on one Kodi; the last one quits it.
"""
import re
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

import pytest

from kodi_real.harness import ADDON_ID
from support.site_pages import PLAYER_PATH, STREAM_PATH, Site

PLUGIN = f"plugin://{ADDON_ID}/"
SEARCH_QUERY = "filme"
# The rounds of a home and a listing request after the first pass, and the requests of those rounds between
# which Kodi's resident memory may grow by less than MEMORY_GROWTH. Kodi itself keeps about 30 KiB more after
# every run of any Python add-on, however small (a plugin of ten plain items shows the same), which the bound
# leaves room for.
REPEATS = 200
MEMORY_READINGS = (20, 200)
MEMORY_GROWTH = 8 * 1024 * 1024
REQUEST_TIMEOUT = 15
RUN_END_TIMEOUT = 10


@pytest.fixture(scope="module", autouse=True)
def site(web, addon_modules):
    import resources.lib.sources.providers.primary.policy as policy

    site = Site(web, policy.VOD_HOME, policy.TV_HOME)
    site.route()
    return site


def get_directory(kodi, url):
    """One plugin request through JSON-RPC; returns Kodi's whole reply, checked for its form."""
    reply = kodi.request("Files.GetDirectory", {"directory": url, "media": "video",
                                                "properties": ["title", "file"]}, timeout=REQUEST_TIMEOUT)
    assert ("result" in reply) != ("error" in reply), reply
    if "result" in reply:
        assert isinstance(reply["result"].get("files", []), list), reply
    return reply


def finished_runs(kodi, script, since, count):
    """Waits until `count` runs of `script` logged after offset `since` have ended; returns them."""
    return kodi.wait_for_runs(script, since, count, RUN_END_TIMEOUT)


def assert_alive(kodi):
    assert kodi.alive(), f"Kodi ended with status {kodi.process.returncode}"
    assert kodi.call("JSONRPC.Version")["version"]["major"] >= 13


def assert_runs_succeeded(runs, count):
    assert len(runs) == count, runs
    assert all(run.succeeded for run in runs), runs


def test_addon_is_installed_and_enabled(kodi, addon_dir):
    version = ElementTree.parse(f"{addon_dir}/addon.xml").getroot().get("version")
    addon = kodi.addon_details()["addon"]
    assert addon["enabled"] is True
    assert (addon["addonid"], addon["type"], addon["version"]) == (ADDON_ID, "xbmc.python.pluginsource", version)
    assert addon["path"].rstrip("/") == kodi.addon_path
    listed = kodi.call("Addons.GetAddons", {"type": "xbmc.python.pluginsource", "content": "video",
                                            "enabled": True})
    assert ADDON_ID in [entry["addonid"] for entry in listed["addons"]]


def test_service_is_started_by_kodi(kodi):
    # Kodi starts an add-on's service when the add-on is enabled; the service may run until Kodi quits.
    assert kodi.wait_for_log(lambda text: kodi.script_runs("service.py", text), RUN_END_TIMEOUT), \
        "Kodi did not start service.py"
    (run,) = kodi.script_runs("service.py")
    assert "start processing" in run.messages
    assert run.succeeded or not run.ended, run
    assert kodi.python_failures() == []


def test_plugin_request_is_answered_and_kodi_survives(kodi):
    since = kodi.log_size()
    get_directory(kodi, PLUGIN)
    assert_alive(kodi)
    assert_runs_succeeded(finished_runs(kodi, "main.py", since, 1), 1)
    assert kodi.python_failures(kodi.log_since(since)) == []


def test_plugin_requests_one_after_another(kodi):
    # Each request runs main.py in a new interpreter of the same Kodi process, loading the native module again.
    urls = [PLUGIN, PLUGIN + "?action=info", PLUGIN, PLUGIN + "?page=2", PLUGIN]
    since = kodi.log_size()
    for url in urls:
        get_directory(kodi, url)
        assert kodi.alive()
    assert_alive(kodi)
    runs = finished_runs(kodi, "main.py", since, len(urls))
    assert_runs_succeeded(runs, len(urls))
    assert kodi.python_failures(kodi.log_since(since)) == []


def test_the_service_loops_without_use_and_sends_nothing(kodi, web, addon_modules):
    # Turns of the loop on Kodi's own API while the add-on is not in use: no counter ping, no failure.
    import resources.lib.config as config

    counter_host = urllib.parse.urlsplit(config.WHOS_PING_URL).hostname
    since = kodi.log_size()
    time.sleep(2 * config.PRESENCE_POLL_INTERVAL + 1)
    (run,) = kodi.script_runs("service.py")
    assert not run.ended, run
    assert kodi.python_failures(kodi.log_since(since)) == []
    assert counter_host not in {request.host for request in web.log}
    assert_alive(kodi)


# The plugin address asked for last, and when: the add-on refuses a request that repeats the one that
# finished last within its repeat window, as a duplicate of one already received, so such a repeat waits the
# window out (requests that alternate never wait).
LAST_ASKED = {"url": None, "at": 0.0}


def listed(kodi, url, window):
    """The entries of one plugin directory, as (label without Kodi's formatting, plugin address) pairs; the
    request's run of main.py ended well and logged no Python failure."""
    wait = LAST_ASKED["at"] + window + 0.05 - time.monotonic()
    if url == LAST_ASKED["url"] and wait > 0:
        time.sleep(wait)
    since = kodi.log_size()
    reply = get_directory(kodi, url)
    LAST_ASKED.update(url=url, at=time.monotonic())
    assert "result" in reply, (url, reply)
    assert_runs_succeeded(finished_runs(kodi, "main.py", since, 1), 1)
    assert kodi.python_failures(kodi.log_since(since)) == []
    return [(re.sub(r"\[/?(?:COLOR|B|I)[^\]]*\]", "", item["label"]), item["file"])
            for item in reply["result"].get("files", [])]


def query_of(address):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(address).query))


def entry(entries, label):
    found = [address for name, address in entries if name == label]
    assert len(found) == 1, (label, entries)
    return found[0]


@pytest.fixture(scope="module")
def window(addon_modules):
    import resources.lib.config as config

    return config.ACTION_REPEAT_INTERVAL


def test_site_home_lists_its_shortcuts_and_categories(kodi, site, window):
    entries = listed(kodi, PLUGIN, window)
    names = [name for name, _ in entries]
    assert names[names.index("PESQUISAR"):] == [
        "PESQUISAR", "DESTAQUES", "CANAIS DE TV AO VIVO", "FILMES", "MAIS VISTOS", "NOVOS & RECENTES",
        "SÉRIES 120 VÍDEOS"]
    assert query_of(entry(entries, "FILMES")) == {
        "action": "browse", "source": "primary", "url": site.vod_home + "browse-filmes-videos-1-date.html",
        "referer": site.vod_home + "browse.html"}
    assert query_of(entry(entries, "CANAIS DE TV AO VIVO"))["url"] == site.tv_home
    assert site.requests("/browse.html")


def test_site_category_listing_and_its_next_page(kodi, site, window):
    entries = listed(kodi, entry(listed(kodi, PLUGIN, window), "FILMES"), window)
    names = [name for name, _ in entries]
    assert names[:2] == ["FILME A (2020) DUBLADO 1080P", "D - PARTE"]
    assert query_of(entry(entries, "D - PARTE"))["video_url"] == site.vod_home + "video-d.html"
    following = listed(kodi, entry(entries, "PRÓXIMA PÁGINA • 4"), window)
    assert query_of(following[0][1])["referer"] == site.vod_home + "browse-acao-videos-4-date.html"


def search_address(query):
    return PLUGIN + "?" + urllib.parse.urlencode({"action": "search", "source": "primary", "query": query})


def test_site_search(kodi, site, window):
    entries = listed(kodi, search_address(SEARCH_QUERY), window)
    assert [name for name, _ in entries] == ["FILME A", "FILME Z"]
    assert query_of(entries[0][1])["url"] == site.vod_home + "video-a.html"
    assert site.requests("/search.php")


def test_site_title_page_and_a_season(kodi, site, window):
    entries = listed(kodi, entry(listed(kodi, search_address(SEARCH_QUERY), window), "FILME A"), window)
    assert [name for name, _ in entries] == ["ASSISTIR AGORA", "1ª TEMPORADA 3 ITENS", "ROLE HEADING 2 ITENS",
                                             "VER TUDO 5 ITENS"]
    play = query_of(entries[0][1])
    assert (play["action"], play["video_url"]) == ("play", site.vod_home + "player3/server.php?vid=123")
    season = listed(kodi, entry(entries, "1ª TEMPORADA 3 ITENS"), window)
    # The title's own play entry first, then the season's three episodes.
    assert [name for name, _ in season][0] == "ASSISTIR AGORA" and len(season) == 4, season
    assert all(query_of(address)["action"] == "play" for _, address in season), season


def test_site_live_channels(kodi, site, window):
    groups = listed(kodi, entry(listed(kodi, PLUGIN, window), "CANAIS DE TV AO VIVO"), window)
    assert [name for name, _ in groups] == ["PESQUISAR CANAL", "ESPORTES", "NOTÍCIAS"]
    channels = listed(kodi, entry(groups, "ESPORTES"), window)
    assert [(name, query_of(address)["video_url"]) for name, address in channels] == [
        ("ESPORTE HD CANAL 007 • AO VIVO", site.tv_home + "canal/esporte.html"),
        ("NOTÍCIAS AO VIVO", site.tv_home + "canal/noticias.html")]


def test_site_play_request_resolves_to_the_stream(kodi, site, window):
    listing = listed(kodi, entry(listed(kodi, PLUGIN, window), "FILMES"), window)
    since = kodi.log_size()
    get_directory(kodi, entry(listing, "FILME A (2020) DUBLADO 1080P"))
    assert_runs_succeeded(finished_runs(kodi, "main.py", since, 1), 1)
    assert kodi.python_failures(kodi.log_since(since)) == []
    labels = kodi.call("XBMC.GetInfoLabels", {"labels": ["Window(Home).Property(Pelmora.PlaybackUrl)"]})
    assert labels == {"Window(Home).Property(Pelmora.PlaybackUrl)": site.vod_home + STREAM_PATH.lstrip("/")}
    # The title page led to its player page, whose stream the resolver probed with a ranged read.
    assert site.requests("/video-a.html") and site.requests(PLAYER_PATH)
    assert [request.header("Range") for request in site.requests(STREAM_PATH)] == ["bytes=0-4095"]


def test_site_home_and_a_listing_again_and_again(kodi, site, window):
    # Each round asks for the home and a listing once: every request is answered in full, and Kodi's memory
    # grows by little more than Kodi's own keeping per run (what the add-on leaked per request would add up).
    listing = entry(listed(kodi, PLUGIN, window), "FILMES")
    memory, requests = {}, 0
    for _ in range(REPEATS):
        for url, count in ((PLUGIN, 10), (listing, 3)):
            assert len(listed(kodi, url, window)) == count
            requests += 1
            if requests in MEMORY_READINGS:
                memory[requests] = kodi.resident_memory()
        assert kodi.alive()
    assert_alive(kodi)
    first, last = MEMORY_READINGS
    growth = memory[last] - memory[first]
    assert growth < MEMORY_GROWTH, f"Kodi's resident memory grew by {growth / 1048576:.1f} MiB: {memory}"


def test_kodi_quits_cleanly_with_the_service(kodi):
    status = kodi.quit()
    assert status == 0
    assert kodi.crashes() == []
    assert kodi.python_failures(kodi.log()) == []
    # A service still running at the quit is asked to stop and ends in time (a kill is a Python failure above).
    (run,) = kodi.script_runs("service.py")
    assert run.ended, run
    assert "Exiting the application" in kodi.log()
