"""resources.lib.sources.providers.primary.repository.CatalogRepository: parsed records read through the
catalogue cache under their keys, title-page records kept in memory, search pages and indexes, the search's
result entries and the clearing of everything.

The site client is a stand-in of the tests' own (pages by address, every request recorded); the cache is a
real CatalogCache in a temporary folder and the parser the real one, over the fixture pages."""
import time

import pytest

from support.site_pages import site_page



@pytest.fixture(scope="module")
def modules(addon_modules):
    import resources.lib.sources.providers.primary.repository as repository
    import resources.lib.sources.shared.cache as cache
    import resources.lib.sources.shared.http as http
    import resources.lib.sources.shared.policies as policies

    return repository, cache, policies, http


def page(name, repository):
    return site_page(name, repository.VOD_HOME, repository.TV_HOME).encode("utf-8")


class Client:
    """The site client's part that the repository uses: get(url, referer) and the field cache."""

    def __init__(self, cache):
        self.cache = cache
        self.pages = {}
        self.failures = {}
        self.requests = []

    def get(self, url, referer):
        self.requests.append((url, referer))
        if url in self.failures:
            raise self.failures[url]
        return self.pages[url]


@pytest.fixture
def clock(monkeypatch):
    class Clock:
        now = 1_700_000_000.0

    monkeypatch.setattr(time, "time", lambda: Clock.now)
    return Clock


@pytest.fixture
def client(modules, tmp_path):
    _, cache, policies, _ = modules
    return Client(cache.CatalogCache(tmp_path, policy=policies.CachePolicy(enabled=True)))


@pytest.fixture
def repo(modules, client):
    repository = modules[0]
    return repository.CatalogRepository(client, repository.VOD_HOME)


def test_construction(modules, client):
    repository = modules[0]
    base = repository.VOD_HOME + "sub/#x"
    made = repository.CatalogRepository(client=client, base_url=base)
    assert list(vars(made)) == ["client", "base_url", "parser", "_details"]
    assert made.client is client and made.base_url == base and made._details == {}
    assert type(made.parser) is repository.CatalogParser
    assert repository.CatalogRepository(client, base).parser is not made.parser
    with pytest.raises(TypeError):
        repository.CatalogRepository(client)


def test_each_page_kind_is_read_through_its_key(modules, client):
    """The first call fetches and parses with the page's address, Referer and base; later calls read the cache
    under the kind's key, whatever Referer they give, and fetch nothing."""
    repository = modules[0]
    vod, tv = repository.VOD_HOME, repository.TV_HOME
    base = vod + "sub/"
    repo = repository.CatalogRepository(client, base)
    parser = repo.parser
    listing_url, title_url, map_url = vod + "browse-acao.html", vod + "video-a.html", vod + "busca/mapa.txt"
    client.pages.update({
        listing_url: page("listing_page.html", repository), base + "browse.html": page("category_page.html", repository),
        tv: page("live_page.html", repository), title_url: page("title_page.html", repository),
        map_url: "Filme A <a href='/a.html'>a</a>\nFilme B <a href='/b.html'>b</a>\n".encode()})
    keys = lambda titles: [title.upper() for title in titles]
    cases = [
        (lambda referer: repo.listing(listing_url, referer), "listing:" + listing_url, (listing_url, "R"),
         parser.listings(client.pages[listing_url], listing_url)),
        (lambda referer: repo.categories(), "categories:" + base + "browse.html", (base + "browse.html", base),
         parser.categories(client.pages[base + "browse.html"], base)),
        (lambda referer: repo.channels(), "channels", (tv, tv), parser.channels(client.pages[tv], tv)),
        (lambda referer: repo.details_data(title_url, referer), "metadata:" + title_url, (title_url, "R"),
         parser.details(client.pages[title_url], title_url)),
        (lambda referer: repo.search_index(map_url, referer, keys), "index:" + map_url, (map_url, "R"),
         [("Filme A ", "/a.html", "FILME A "), ("Filme B ", "/b.html", "FILME B ")]),
    ]
    for call, key, request, expected in cases:
        client.requests.clear()
        first = call("R")
        assert first == expected and client.requests == [request], key
        assert client.cache.get_json(key) == first or key.startswith("index:")
        again = call("other referer")
        assert client.requests == [request], key
        assert again is not first and again == (first if not key.startswith("index:") else [list(e) for e in first])
    # Details with the default Referer, on a fresh URL.
    client.pages[vod + "video-b.html"] = client.pages[title_url]
    client.requests.clear()
    repo.details_data(vod + "video-b.html")
    assert client.requests == [(vod + "video-b.html", vod)]


def test_catalog_data_stores_any_value_and_returns_the_loaders_own(repo, client):
    made = []

    def loader():
        made.append([])
        return made[-1]

    def fails():
        raise AssertionError("not called on a hit")

    assert repo.catalog_data("k", loader) is made[0]
    assert repo.catalog_data(key="k", loader=fails) == []
    client.cache.set_json("null", None)
    assert repo.catalog_data("null", lambda: {"a": (1, 2)}) == {"a": (1, 2)}
    assert repo.catalog_data("null", fails) == {"a": [1, 2]}


def test_a_failing_load_stores_nothing_and_the_next_call_fetches_again(modules, repo, client):
    repository, _, _, http = modules
    url = repository.VOD_HOME + "video-a.html"
    client.failures[url] = http.ConnectionError("down")
    with pytest.raises(http.ConnectionError):
        repo.details_data(url)
    assert repo._details == {} and client.cache.get_json("metadata:" + url) is None
    # An adult title refused by the parser is no entry either.
    client.failures.clear()
    client.pages[url] = b"<h1>Filme pornografia</h1>"
    with pytest.raises(ValueError, match="Adult content is not enabled"):
        repo.details_data(url)
    client.pages[url] = page("title_page.html", repository)
    assert repo.details_data(url)["title"] and len(client.requests) == 3


def test_details_keys_memory_and_cached_details(modules, client):
    repository = modules[0]
    vod = repository.VOD_HOME
    repo = repository.CatalogRepository(client, vod + "elsewhere/")
    url = vod + "video-a.html"
    client.pages[url] = page("title_page.html", repository)
    # Unseen and unstored: none, without a request.
    assert repo.cached_details(url) is None and client.requests == []
    # A relative address is joined to the catalogue home, not to base_url; a fragment does not make a key.
    first = repo.details_data("/video-a.html#top")
    assert client.requests == [(url, vod)] and list(repo._details) == [url]
    first["added"] = True
    assert repo.cached_details(url + "#x") is first
    second = repo.details_data(url, "ignored on a hit")
    assert len(client.requests) == 1 and second is not first and "added" not in second
    assert repo._details[url] is second and repo.cached_details(url) is second
    # Another repository over the same cache finds the stored record without a request.
    other = repository.CatalogRepository(client, vod)
    assert other.cached_details(url) == second and other._details == {} and len(client.requests) == 1
    # Refused links raise before the cache is read or written.
    for link, text in (("#", "Unsupported site link"), ("https://other.example/a.html", "Unsupported site address"),
                       (vod + "pornografia.html", "Adult content is not enabled")):
        for call in (repo.details_data, repo.cached_details):
            with pytest.raises(ValueError, match=text):
                call(link)
    assert list(repo._details) == [url] and len(client.requests) == 1


def test_search_page_is_never_cached(modules, repo, client):
    repository = modules[0]
    vod = repository.VOD_HOME
    with_maps, without = vod + "search.php?keywords=a", vod + "search.php?keywords=b"
    client.pages[with_maps] = page("search_page.html", repository)
    client.pages[without] = page("listing_page.html", repository)
    sources, items = repo.search_page(with_maps)
    assert sources == repo.parser.search_sources(client.pages[with_maps], with_maps) and sources and items == []
    assert repo.search_page(url=without) == ([], repo.parser.listings(client.pages[without], without)["items"])
    assert repo.search_page(with_maps) == (sources, [])
    assert client.requests == [(with_maps, vod), (without, vod), (with_maps, vod)]
    assert client.cache.get_json("listing:" + without) is None


def test_search_index_builds_keys_once_and_stops_at_the_shortest(repo, client):
    url = repo.base_url + "m.txt"
    client.pages[url] = b"Um <a href='/1.html'>1</a>\nDois <a href='/2.html'>2</a>\nTres <a href='/3.html'>3</a>\n"
    calls = []

    def short_keys(titles):
        calls.append(titles)
        return iter(["um", "dois"])

    assert repo.search_index(url, "R", short_keys) == [("Um ", "/1.html", "um"), ("Dois ", "/2.html", "dois")]
    assert calls == [("Um ", "Dois ", "Tres ")]
    assert repo.search_index(source=url, referer="R", key_builder=short_keys) == [["Um ", "/1.html", "um"],
                                                                                  ["Dois ", "/2.html", "dois"]]
    assert len(calls) == 1
    # An empty map is stored too and not fetched again.
    empty = repo.base_url + "empty.txt"
    client.pages[empty] = b"sem link\n"
    assert repo.search_index(empty, "R", short_keys) == [] and len(calls) == 1
    assert repo.search_index(empty, "R", short_keys) == []
    assert [request[0] for request in client.requests] == [url, empty]


def test_results_entries_and_clearing(modules, repo, client, clock):
    repository, cache, policies, _ = modules
    repo.store_results("search-results:query=a&scope=all", [{"name": "A"}])
    repo.store_results(key="search-results:query=b&scope=all", results=[])
    assert repo.cached_results("search-results:query=a&scope=all") == [{"name": "A"}]
    assert repo.cached_results(key="search-results:query=b&scope=all") == []
    assert repo.cached_results("search-results:never") is None
    clock.now += 601
    assert repo.cached_results("search-results:query=a&scope=all") is None
    # Clearing empties the in-memory map (the same object) before every entry of the cache, whoever stored it.
    url = repository.VOD_HOME + "video-a.html"
    client.pages[url] = page("title_page.html", repository)
    repo.details_data(url)
    repo.store_results("search-results:x", [1])
    client.cache.set_json("player:entry", {"kept": "by another user"})
    details = repo._details
    assert repo.clear_cache() is None
    assert repo._details is details and details == {}
    for key in ("search-results:x", "player:entry", "metadata:" + url):
        assert client.cache.get_json(key) is None
    assert repo.cached_details(url) is None
    # A cache that is off stores nothing and raises nothing.
    off = repository.CatalogRepository(Client(cache.CatalogCache(None, policy=policies.CachePolicy())), "x")
    assert off.store_results("k", [1]) is None and off.cached_results("k") is None
    off.clear_cache()
