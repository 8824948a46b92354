"""resources.lib.sources.providers.primary.options.ContentOptions: option preparation (referers, labels looked
up from title pages) and playback choice pages (listings, player pages and content items of a title).

The repository and the presenter are stand-ins of the tests' own, except in the last test, which runs the
real repository, parser and presenter over the fixture pages."""
import copy

import pytest

from support.site_pages import site_page



@pytest.fixture(scope="module")
def modules(addon_modules):
    import resources.lib.sources.providers.primary.options as options
    import resources.lib.sources.providers.primary.policy as policy
    import resources.lib.sources.shared.http as http

    return options, policy, http


@pytest.fixture(scope="module")
def vod(modules):
    return modules[1].VOD_HOME


class Repository:
    """details_data and listing from records by address; a record that is an exception is raised."""

    def __init__(self, base_url, records=None):
        self.base_url = base_url
        self.records = records or {}
        self.calls = []

    def _record(self, operation, url, referer):
        self.calls.append((operation, url, referer))
        record = self.records[url]
        if isinstance(record, BaseException):
            raise record
        return record

    def details_data(self, url, referer):
        return self._record("details_data", url, referer)

    def listing(self, url, referer):
        return self._record("listing", url, referer)


class Pages:
    def build(self, title, items, content="videos", referer=None):
        return {"title": title, "items": items, "content": content, "referer": referer}


def make(modules, vod, records=None):
    repository = Repository(vod, records)
    return modules[0].ContentOptions(repository, Pages()), repository


def option(url, label="Assistir", **extra):
    return {"url": url, "label": label, **extra}


# --- construction ---

def test_construction(modules, vod):
    options, _, _ = modules
    repository, pages = Repository(vod + "base/"), Pages()
    made = options.ContentOptions(repository=repository, pages=pages)
    assert list(vars(made).items()) == [("repository", repository), ("pages", pages), ("base_url", vod + "base/")]
    with pytest.raises(AttributeError):
        options.ContentOptions(object(), pages)


# --- prepare_options ---

@pytest.mark.parametrize("batch", [
    (), "x", None, [option("u"), "not a dict"], [{"url": "u"}], [{"url": "u", "label": None}],
    [{"label": "l", "url": 5}], [option("u"), {"label": "l"}]])
def test_invalid_batches_fetch_nothing(modules, vod, batch):
    made, repository = make(modules, vod)
    with pytest.raises(ValueError, match="^Invalid content options$"):
        made.prepare_options(batch, "")
    assert repository.calls == []


def test_referers_and_a_batch_of_one(modules, vod):
    made, repository = make(modules, vod)
    assert made.prepare_options([], "r") == []
    given = [option(vod + "video-a.html", needs_title=True, language="Dublado")]
    snapshot = copy.deepcopy(given)
    prepared = made.prepare_options(given, "")
    # One option is never looked up; its referer falls back to base_url.
    assert prepared == [dict(snapshot[0], referer=vod)] and repository.calls == []
    assert given == snapshot and prepared[0] is not given[0]
    own = [option("https://cdn.example/a.mp4", referer="https://own/", source="primary"), option("x", label="",
                                                                                                 referer="")]
    assert [o["referer"] for o in made.prepare_options(own, vod + "page.html")] == ["https://own/", vod + "page.html"]
    assert made.prepare_options(own, None)[1]["referer"] == vod
    assert made.prepare_options(own, "r")[0]["source"] == "primary"


def test_flagged_title_pages_are_labelled_by_their_titles(modules, vod):
    _, _, http = modules
    a, b, c = vod + "a.html", vod + "b.html", vod + "c.html"
    made, repository = make(modules, vod, {
        a: {"title": "Filme A (Dublado)"}, b: {"title": "Filme B"}, c: http.ConnectionError("down")})
    given = [option(a, needs_title=1), option(b, needs_title=True, referer="https://own/", language="Legendado"),
             option(b, needs_title=True), option(c, needs_title=True, language="Nacional")]
    snapshot = copy.deepcopy(given)
    prepared = made.prepare_options(given, "R")
    assert [(o["label"], o["language"]) for o in prepared] == [
        ("Filme A (Dublado)", "Dublado"), ("Filme B", "Legendado"), ("Filme B", ""), ("Opção 4", "Nacional")]
    # Each lookup uses the option's own referer, else the given one.
    assert repository.calls == [("details_data", a, "R"), ("details_data", b, "https://own/"),
                                ("details_data", b, "R"), ("details_data", c, "R")]
    assert given == snapshot and all(p is not g for p, g in zip(prepared, given))


@pytest.mark.parametrize("failure, label", [
    (ValueError("Adult content is not enabled"), "Opção 2"),
    ("http_error", "Opção 2"),
    ({"title": ""}, "Opção 2"),  # a page without a title is no better name than the link's text
])
def test_failed_or_empty_lookups_label_by_position(modules, vod, failure, label):
    _, _, http = modules
    if failure == "http_error":
        failure = http.HTTPError("404 Client Error")
    made, _ = make(modules, vod, {vod + "a.html": {"title": "A"}, vod + "b.html": failure})
    prepared = made.prepare_options([option(vod + "a.html", needs_title=True),
                                     option(vod + "b.html", needs_title=True)], "")
    assert [o["label"] for o in prepared] == ["A", label] and "language" not in prepared[1]


def test_other_lookup_failures_leave_the_call(modules, vod):
    made, _ = make(modules, vod, {vod + "a.html": {}, vod + "b.html": RuntimeError("bug")})
    for url, error in ((vod + "a.html", KeyError), (vod + "b.html", RuntimeError)):
        with pytest.raises(error):
            made.prepare_options([option(url, needs_title=True), option(url)], "")


def test_only_describable_site_pages_are_looked_up(modules, vod):
    made, repository = make(modules, vod)
    kept = [vod + "player3/server.php?id=1", vod + "player3/ch.php", vod + "browse-acao.html", vod + "v/file.MP4",
            "https://other.example/a.html", vod + "a.html"]
    prepared = made.prepare_options([option(url, needs_title=url != vod + "a.html") for url in kept], "")
    assert [o["label"] for o in prepared] == ["Assistir"] * len(kept) and repository.calls == []
    with pytest.raises(ValueError, match="Invalid IPv6 URL"):
        made.prepare_options([option("https://[::1/a.html")], "")


# --- playback_choices ---

@pytest.mark.parametrize("url, text", [
    ("", "Video URL is required"), (None, "Video URL is required"), (5, "Video URL is required"),
    ("ftp://x.example/a.mp4", "Invalid video URL"), ("file:///a.mp4", "Invalid video URL"),
    ("https:///a.html", "Invalid video URL"), ("https://other.example/pornografia.mp4", "Invalid video URL"),
    ("https://[::1/a.html", "Invalid IPv6 URL")])
def test_refused_addresses(modules, vod, url, text):
    made, repository = make(modules, vod)
    with pytest.raises(ValueError, match=text):
        made.playback_choices(url)
    assert repository.calls == []


def test_addresses_played_as_they_are(modules, vod):
    made, repository = make(modules, vod)
    for url in ("https://other.example/browse-x.html", vod + "player3/server.php?id=1", vod + "player3/ch.php",
                vod + "live/a.m3u8", vod.replace("https", "HTTPS") + "video.ts"):
        assert made.playback_choices(url, "r") is None, url
    assert repository.calls == []


def test_title_page_players(modules, vod):
    one, two = vod + "one.html", vod + "two.html"
    players = [vod + "player3/server.php?id=2", vod + "player3/server.php?id=1"]
    made, repository = make(modules, vod, {one: {"title": "Um", "players": players[:1], "items": []},
                                           two: {"title": "Dois", "players": players, "items": [{"name": "x"}]}})
    assert made.playback_choices(one + "#frag", "") is None
    page = made.playback_choices(video_url=two, referer="R")
    assert page == {"title": "Dois", "content": "videos", "referer": two, "items": [
        {"name": "Opção 1", "url": players[0], "referer": two}, {"name": "Opção 2", "url": players[1], "referer": two}]}
    assert [list(entry) for entry in page["items"]] == [["name", "url", "referer"]] * 2
    assert repository.calls == [("details_data", one, vod), ("details_data", two, "R")]


def test_title_page_items_and_nothing_found(modules, vod):
    items = [{"name": "a"}, {"name": "b", "referer": ""}]
    record = {"title": "T", "players": [], "items": items}
    made, repository = make(modules, vod, {vod + "t.html": record,
                                           vod + "empty.html": {"title": "E", "players": [], "items": []}})
    page = made.playback_choices(vod + "t.html")
    assert page["items"] is items and items == [{"name": "a", "referer": vod + "t.html"}, {"name": "b", "referer": ""}]
    assert repository.calls == [("details_data", vod + "t.html", vod)]
    with pytest.raises(ValueError, match="^Playable content or linked options were not found$"):
        made.playback_choices(vod + "empty.html", "r")


@pytest.mark.parametrize("next_url", ["NEXT", None, ""])
def test_listing_pages(modules, vod, next_url):
    url = vod + "browse-x.html"
    categories, titles = [{"name": "Sub", "referer": "kept"}], [{"name": "T1"}, {"name": "T2"}]
    next_url = vod + "browse-x-2.html" if next_url == "NEXT" else next_url
    made, repository = make(modules, vod, {url: {"title": "X", "categories": categories, "items": titles,
                                                  "next_url": next_url, "page": 1}})
    page = made.playback_choices(url, None)
    expected = [{"name": "Sub", "referer": "kept"}, {"name": "T1", "referer": url}, {"name": "T2", "referer": url}]
    if next_url:
        expected.append({"name": "Próxima página", "url": next_url, "referer": url})
    assert page == {"title": "X", "items": expected, "content": "videos", "referer": url}
    assert page["items"][0] is categories[0] and repository.calls == [("listing", url, vod)]


def test_choices_over_the_fixture_pages(addon_modules, modules, vod, tmp_path):
    """The real repository, parser and presenter: entries completed by the presenter, records kept by the
    repository carrying the referers filled here."""
    options, policy, http = modules
    import resources.lib.sources.providers.primary.presentation as presentation
    import resources.lib.sources.providers.primary.repository as repository
    import resources.lib.sources.shared.cache as cache_module

    def fixture(name):
        return site_page(name, vod, policy.TV_HOME).encode()

    class Client:
        cache = cache_module.CatalogCache()
        pages = {vod + "video-a.html": fixture("title_page.html"), vod + "browse-acao.html": fixture("listing_page.html")}

        def get(self, url, referer):
            return self.pages[url]

    repo = repository.CatalogRepository(Client(), vod)
    made = options.ContentOptions(repo, presentation.PagePresenter(http.Session()))
    page = made.playback_choices(vod + "video-a.html", "")
    record = repo.cached_details(vod + "video-a.html")
    assert page["items"] is record["items"] and len(page["items"]) == 5
    assert all(item["referer"] == vod + "video-a.html" and item["id"] and "params" in item for item in page["items"])
    listing = made.playback_choices(vod + "browse-acao.html", "")
    last = listing["items"][-1]
    assert last["name"] == "Próxima página" and last["url"].startswith(vod + "browse-acao-videos-4")
    assert "action" not in last and last["params"]["url"] == last["url"] and len(listing["items"]) == 3
