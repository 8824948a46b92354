"""resources.lib.sources.providers.primary.playback: SitePlayback.resolve over stand-ins of the repository
and the stream resolver of the tests' own, and media_path."""
import pytest


class Repository:
    """Details records by address; records every call."""

    def __init__(self, records=None, cached=None):
        self.records = records or {}
        self.cached = cached or {}
        self.calls = []

    def details_data(self, url, referer):
        self.calls.append(("details_data", url, referer))
        record = self.records[url]
        self.cached[url] = record
        return record

    def cached_details(self, url):
        self.calls.append(("cached_details", url))
        return self.cached.get(url)


class Resolver:
    def __init__(self, record=None):
        self.record = record
        self.calls = []

    def resolve(self, page_url, referer=""):
        self.calls.append((page_url, referer))
        return self.record if self.record is not None else {
            "url": "https://cdn.example/s.m3u8", "headers": {"User-Agent": "x"}, "mime_type": "application/x-mpegURL",
            "is_live": False, "protocol_options": {"verifypeer": "mine"}}


@pytest.fixture
def world(addon_modules):
    import resources.lib.sources.providers.primary.http as site_http
    import resources.lib.sources.providers.primary.playback as playback
    import resources.lib.sources.providers.primary.policy as policy
    import resources.lib.sources.providers.primary.presentation as presentation
    import resources.lib.sources.shared.policies as policies

    class World:
        home = policy.VOD_HOME
        host = policy.VOD_HOME.split("/")[2]
        tv_host = policy.TV_HOME.split("/")[2]

        def __init__(self):
            self.module = playback
            self.policy = policy
            self.client = site_http.SiteClient()
            self.pages = presentation.PagePresenter(self.client.session, verify_ssl=True)
            self.repository = Repository()
            self.resolver = Resolver()

        def playback(self, verify=True):
            if not verify:
                self.client = site_http.SiteClient(transport=policies.TransportPolicy(verify_ssl=False))
            return playback.SitePlayback(self.client, self.resolver, self.repository, self.pages, self.home)

    return World()


def details(players, art=None, info=None):
    return {"title": "Filme", "info": info or {"title": "Filme", "mediatype": "movie"},
            "art": art if art is not None else {"thumb": "https://img.example/t.jpg", "poster": ""},
            "players": players}


def test_media_path(world):
    media_path = world.module.media_path
    assert [media_path(p) for p in ("/a.Ts", "/v/a.MKV", "/watch", "/a.mp4/x")] == [True, True, False, False]
    assert media_path(path="/x.m3u8") is True
    with pytest.raises(TypeError):
        media_path()


@pytest.mark.parametrize("url, message", [
    ("", "Video URL is required"), (None, "Video URL is required"), (7, "Video URL is required"),
    ("ftp://cdn.example/a.mp4", "Invalid video URL"), ("https:///a.mp4", "Invalid video URL"),
    ("https://cdn.example/filme%2018+/a.mp4", "Invalid video URL"), ("https://[cdn.example/a.mp4", "Invalid video URL"),
])
def test_refused_addresses(world, url, message):
    with pytest.raises(ValueError, match="^%s$" % message):
        world.playback().resolve(url)
    assert world.repository.calls == [] and world.resolver.calls == []


def test_direct_addresses_play_with_kodis_headers(world):
    playback = world.playback()
    record = playback.resolve("https://cdn.example/v/A.M3U8?x=1")
    assert list(record) == ["url", "headers", "mime_type", "is_live", "protocol_options"]
    assert record["url"] == "https://cdn.example/v/A.M3U8?x=1"
    assert record["headers"] == {"Accept-Encoding": "identity", "User-Agent": world.policy.USER_AGENT,
                                 "Referer": world.home}
    assert record["mime_type"] == "application/vnd.apple.mpegurl" and record["is_live"] is False
    assert record["protocol_options"] == {"verifypeer": "true"}
    world.client.session.cookies.set("k", "v", domain="cdn.example")
    record = playback.resolve("https://cdn.example/v/a.mp4", None)
    assert record["mime_type"] is None and record["headers"]["Cookie"] == "k=v"
    # A media file on a site host is no title page; an address with a media file in its query is one.
    mkv = "https://%s/files/a.MKV" % world.host
    assert playback.resolve(mkv)["url"] == mkv and world.repository.calls == []
    assert world.playback(verify=False).resolve(mkv)["protocol_options"] == {"verifypeer": "false"}


def test_a_title_page_plays_its_first_player(world):
    title = world.home + "filme-x.html"
    first = "https://%s/player3/server.php?id=1" % world.host
    world.repository.records[title] = details([first, "https://%s/player3/server.php?id=2" % world.host])
    record = world.playback().resolve(title + "#top")
    assert world.repository.calls == [("details_data", title, world.home)]
    assert world.resolver.calls == [(first, title)]
    assert record["info"] == {"title": "Filme", "mediatype": "movie"}
    assert list(record["art"]) == ["thumb"] and record["art"]["thumb"].startswith("https://img.example/t.jpg|")
    assert "Referer=" + title.replace(":", "%3A").replace("/", "%2F") in record["art"]["thumb"]
    assert record["protocol_options"] == {"verifypeer": "true"}  # the resolver's own value is replaced
    assert world.repository.cached[title] is world.repository.records[title]


def test_a_title_page_that_lists_no_player(world):
    for page in (world.home, world.home + "browse-acao-1.html", "https://%s/canal-x" % world.tv_host):
        world.repository.records[page] = details([])
        with pytest.raises(ValueError, match="^Select a linked playback option first$"):
            world.playback().resolve(page, world.home + "ref.html")
        assert world.repository.calls[-1] == ("details_data", page, world.home + "ref.html")
    assert world.resolver.calls == []


def test_a_live_channel_page_plays_its_live_player(world):
    channel = "https://%s/canal-x" % world.tv_host
    live = "https://%s/player3/ch.php?id=3" % world.tv_host
    world.repository.records[channel] = details([live], art={})
    quality = [{"url": "https://cdn.example/720.m3u8", "label": "720p"}]
    world.resolver.record = {"url": "https://cdn.example/a.m3u8", "headers": {}, "mime_type": "x", "is_live": True,
                             "protocol_options": {}, "quality_options": quality}
    record = world.playback().resolve(channel)
    assert record is world.resolver.record and record["quality_options"] is quality and quality[0] == {
        "url": "https://cdn.example/720.m3u8", "label": "720p"}
    assert record["art"] == {} and world.resolver.calls == [(live, channel)]


def test_a_player_page_with_and_without_a_known_referer(world):
    player = "https://%s/player3/server.php?id=9" % world.host
    known = world.home + "serie-y.html"
    world.repository.cached[known] = details([player], art={"thumb": "", "poster": "https://img.example/p.jpg"})
    record = world.playback().resolve(player, known)
    assert world.resolver.calls == [(player, known)] and list(record["art"]) == ["poster"]
    assert world.repository.calls == [("cached_details", known)]
    record = world.playback().resolve(player, world.home + "unknown.html")
    assert "info" not in record and "art" not in record
    record = world.playback().resolve(player)
    assert world.resolver.calls[-1] == (player, "") and "info" not in record


def test_addresses_refused_by_the_site_link_rule(world):
    player = "https://%s/player3/server.php?id=1" % world.host
    with pytest.raises(ValueError, match="^Unsupported site address$"):
        world.playback().resolve(player, "https://elsewhere.example/page.html")
    with pytest.raises(ValueError, match="^Unsupported site address$"):
        world.playback().resolve("https://cdn.example/a.mp4", "https://elsewhere.example/page.html")
    # A player address with user information never reaches the resolver.
    with pytest.raises(ValueError, match="^Unsupported site address$"):
        world.playback().resolve("https://u:p@%s/player3/server.php?id=1" % world.host)
    assert world.resolver.calls == []


def test_fields_and_failures_of_the_collaborators(world):
    playback = world.playback()
    assert (playback.client, playback.session, playback.resolver, playback.repository, playback.pages,
            playback.base_url) == (world.client, world.client.session, world.resolver, world.repository, world.pages,
                                   world.home)

    class Broken(Resolver):
        def resolve(self, page_url, referer=""):
            raise KeyError("boom")

    world.resolver = Broken()
    with pytest.raises(KeyError):
        world.playback().resolve("https://%s/player3/ch.php?id=1" % world.host)
