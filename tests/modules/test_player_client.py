"""The player client (resources.lib.sources.providers.primary.streams): the identity record, the cache
adapter, the page reader's three page forms, and the extractor's fetches, retries and failures against the
local fake site."""
import json

import pytest

from servers.fakeweb import Reply

PAGE = "https://{host}/player3/server.php?id=7"
LIVE = "https://{host}/player3/ch.php?id=3"


@pytest.fixture
def streams(addon_modules):
    import resources.lib.sources.providers.primary.streams.cache as cache
    import resources.lib.sources.providers.primary.streams.client as client
    import resources.lib.sources.providers.primary.streams.errors as errors
    import resources.lib.sources.providers.primary.streams.pages as pages
    import resources.lib.sources.providers.primary.streams.profile as profile
    import resources.lib.sources.providers.primary.streams.retry as retry

    class Streams:
        pass

    for module in (cache, client, errors, pages, profile, retry):
        setattr(Streams, module.__name__.rsplit(".", 1)[1], module)
    return Streams


@pytest.fixture
def site(addon_modules):
    import resources.lib.sources.providers.primary.policy as policy

    return policy


def host_of(policy):
    return policy.VOD_HOME.split("/")[2]


def test_client_profile_is_a_frozen_identity(streams, site):
    profile = streams.profile.ClientProfile()
    assert profile.user_agent == site.USER_AGENT and dict(profile.headers) == {} and profile.referrer == ""
    given = streams.profile.ClientProfile("UA", {"Accept-Language": "pt"}, "https://x.example/")
    assert given == streams.profile.ClientProfile(user_agent="UA", headers={"Accept-Language": "pt"},
                                                  referrer="https://x.example/")
    with pytest.raises(AttributeError):
        given.referrer = ""
    with pytest.raises(TypeError):
        profile.headers["X"] = "y"  # the shared default cannot be changed


def test_cache_adapter_keeps_its_own_keys(streams):
    class Cache:
        def __init__(self):
            self.stored = {}

        def get_json(self, key):
            return self.stored.get(key)

        def set_json(self, key, value):
            self.stored[key] = value

    cache = Cache()
    adapter = streams.cache.CacheAdapter(cache=cache)
    assert adapter.cache is cache and adapter.get("a") is None
    adapter.set("a", [1])
    assert cache.stored == {"player:a": [1]} and adapter.get("a") == [1]
    empty = streams.cache.CacheAdapter()
    empty.set("a", 1)
    assert empty.get("a") is None
    with pytest.raises(TypeError):
        streams.cache.CacheAdapter(cache)  # keyword only


GROUPS = [{"url": "https://cdn.example/a.m3u8", "headers": {"Origin": "https://vod.example"},
           "variants": [{"url": "https://cdn.example/a-720.m3u8", "headers": {}, "quality": "720p", "id": "x"}]}]

PAGES = [
    # (name, page, expected groups of the video player page)
    ("json groups taken as given",
     '<script type="application/json">%s</script><video src="/v.mp4"></video>' % json.dumps(GROUPS), GROUPS),
    ("a json script that is no group list falls through",
     '<script type="application/json">{"url": 1}</script><script type="application/json">[{"url": "/rel.mp4",'
     ' "variants": []}]</script><script type="application/json">[[[</script><video src="/v.mp4"></video>',
     [{"url": "https://{host}/v.mp4", "headers": {}, "variants": [{"url": "https://{host}/v.mp4", "headers": {}}]}]),
    ("json with a piped address falls through",
     '<script type="application/json">[{"url": "https://cdn.example/a.mp4|Referer=x", "variants": []}]</script>',
     []),
    ("video elements, one group each, sources with their types",
     '<video><source src="//cdn.example/hd.m3u8" type="application/x-mpegURL"><source src="sd.mp4"></video>'
     '<video src="https://cdn.example/b.mp4"></video><script>var f = "https://cdn.example/ignored.mp4";</script>',
     [{"url": "https://cdn.example/hd.m3u8", "headers": {},
       "variants": [{"url": "https://cdn.example/hd.m3u8", "headers": {}, "mime_type": "application/x-mpegURL"},
                    {"url": "https://{host}/player3/sd.mp4", "headers": {}}]},
      {"url": "https://cdn.example/b.mp4", "headers": {}, "variants": [{"url": "https://cdn.example/b.mp4", "headers": {}}]}]),
    ("media addresses in script text, in document order",
     '<script>jwplayer("p").setup({file: "https:\\/\\/cdn.example\\/s.m3u8", backup: \'/b.mp4\'});</script>'
     '<script>x = "rtmp://cdn.example/a.mp4"; y = "https://cdn.example/s.m3u8";</script>',
     [{"url": "https://cdn.example/s.m3u8", "headers": {},
       "variants": [{"url": "https://cdn.example/s.m3u8", "headers": {}}, {"url": "https://{host}/b.mp4", "headers": {}}]}]),
    ("a page without sources", "<html><body><p>Indisponível</p></body></html>", []),
]


def with_host(value, host):
    return json.loads(json.dumps(value).replace("{host}", host))


@pytest.mark.parametrize("page, expected", [case[1:] for case in PAGES], ids=[case[0] for case in PAGES])
def test_page_forms(streams, site, page, expected):
    host = host_of(site)
    assert streams.pages.read_sources(page.encode(), PAGE.format(host=host)) == with_host(expected, host)
    assert streams.pages.read_sources(page, PAGE.format(host=host)) == with_host(expected, host)


def test_live_pages_mark_their_streams(streams, site):
    host = host_of(site)
    page = '<video><source src="/live/a.m3u8"><source src="/live/b.bin" type="video/mp2t"></video>'
    (group,) = streams.pages.read_sources(page, LIVE.format(host=host), True)
    assert group["is_live"] is True and group["mime_type"] == "application/vnd.apple.mpegurl"
    assert [(v["is_live"], v["mime_type"]) for v in group["variants"]] == [
        (True, "application/vnd.apple.mpegurl"), (True, "video/mp2t")]
    given = [{"url": "https://cdn.example/x", "variants": [], "is_live": False, "mime_type": "video/x"}]
    page = '<script type="application/json">%s</script>' % json.dumps(given)
    assert streams.pages.read_sources(page, LIVE.format(host=host), True) == given


def test_transient_failures(streams, http):
    class Response:
        def __init__(self, status):
            self.status_code = status

    cases = [(http.ConnectionError("x"), True), (http.ConnectTimeout("x"), True), (http.ReadTimeout("x"), True),
             (http.SSLError("x"), False), (http.ProxyError("x"), True), (http.InvalidURL("x"), False),
             (http.HTTPError("x", response=Response(503)), True), (http.HTTPError("x", response=Response(429)), True),
             (http.HTTPError("x", response=Response(404)), False), (http.HTTPError("x"), False),
             (ValueError("x"), False)]
    assert [streams.retry.is_transient(error) for error, _ in cases] == [expected for _, expected in cases]


@pytest.fixture
def extractor(streams, http, site):
    import resources.lib.sources.shared.policies as policies

    def make(referrer="", attempts=3, timeout=30.0, delay=0.0, **keywords):
        session = http.Session()
        profile = streams.profile.ClientProfile(site.USER_AGENT, {"Accept-Language": site.LANGUAGE}, referrer)
        policy = policies.ExtractionPolicy(attempts=attempts, timeout=timeout, retry_delay=delay)
        return streams.client.PlayerExtractor(session, profile, adapter=streams.cache.CacheAdapter(), extraction=policy,
                                              **keywords)

    return make


def player_requests(web, host):
    return [entry for entry in web.log if entry.method == "GET" and entry.host == host]


def test_refresh_fetches_the_page_anew_with_the_identity(extractor, web, site):
    host = host_of(site)
    web.route(host, "/player3/server.php", Reply(body=b'<video src="/v.mp4"></video>'))
    player = extractor()
    for _ in range(2):
        (group,) = player.refresh(PAGE.format(host=host))
        assert group["url"] == "https://%s/v.mp4" % host
    first, second = player_requests(web, host)
    assert first.path == second.path == "/player3/server.php?id=7"
    assert first.header("User-Agent") == site.USER_AGENT and first.header("Accept-Language") == site.LANGUAGE
    assert first.header("Referer") == site.VOD_HOME
    web.clear_log()
    title = site.VOD_HOME + "filme-x.html"
    extractor(referrer=title).refresh(PAGE.format(host=host))
    assert player_requests(web, host)[0].header("Referer") == title


def test_refresh_refuses_addresses_off_the_site(extractor, web, site, http):
    host = host_of(site)
    web.route(host, "/player3/server.php", Reply.redirect("https://elsewhere.example/p"))
    player = extractor()
    with pytest.raises(ValueError, match="^Unsupported site address$"):
        player.refresh(PAGE.format(host=host))
    web.clear_log()
    for address in ("https://u:p@%s/player3/server.php?id=1" % host, "https://elsewhere.example/player3/ch.php"):
        with pytest.raises(ValueError, match="^Unsupported site address$"):
            player.refresh(address)
    assert player_requests(web, "elsewhere.example") == []


def test_retries_transient_failures_only(extractor, web, site, http):
    host = host_of(site)
    answers = iter([Reply(status=503), Reply(status=429), Reply(body=b"<video src='/v.mp4'></video>")])
    web.route(host, "/player3/server.php", lambda request: next(answers))
    assert len(extractor().refresh(PAGE.format(host=host))) == 1
    assert len(player_requests(web, host)) == 3

    web.clear_log()
    web.route(host, "/player3/server.php", Reply(status=502))
    with pytest.raises(http.HTTPError) as failure:
        extractor(attempts=2).refresh(PAGE.format(host=host))
    assert failure.value.response.status_code == 502 and len(player_requests(web, host)) == 2

    web.clear_log()
    web.route(host, "/player3/server.php", Reply(status=404))
    with pytest.raises(http.HTTPError):
        extractor().refresh(PAGE.format(host=host))
    assert len(player_requests(web, host)) == 1


def test_the_deadline_covers_the_whole_refresh(extractor, web, site, streams, http):
    host = host_of(site)
    web.route(host, "/player3/server.php", Reply(status=500))
    with pytest.raises(streams.errors.ExtractionError, match="^Player page extraction ran out of time$") as failure:
        extractor(timeout=1.0, delay=5.0).refresh(PAGE.format(host=host))
    assert isinstance(failure.value, ValueError) and isinstance(failure.value.__cause__, http.HTTPError)
    assert len(player_requests(web, host)) == 1

    web.route(host, "/player3/server.php", Reply(hang=True))
    with pytest.raises(http.Timeout):
        extractor(attempts=1, timeout=0.5).refresh(PAGE.format(host=host))


def test_a_live_player_page_gives_live_groups(extractor, web, site):
    host = host_of(site)
    web.route(host, "/player3/ch.php", Reply(body=b"<script>var src = '/hls/ch3.m3u8';</script>"))
    (group,) = extractor(verify_ssl=True).refresh(LIVE.format(host=host))
    assert group["is_live"] is True and group["variants"][0]["url"] == "https://%s/hls/ch3.m3u8" % host
