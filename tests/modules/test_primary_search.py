"""resources.lib.sources.providers.primary.search.CatalogSearch: the site's search page, the search maps it
names and the live channels merged into one sorted list, kept in the catalogue cache under the cleaned query
and scope and cut into pages; the shown window completed with artwork from the titles' own pages.

The repository is the real CatalogRepository with the real parser and a real CatalogCache in a temporary
folder; the site client is a stand-in of the tests' own (pages by address, every request recorded), serving
the fixture pages and search maps that the tests generate."""
from urllib.parse import urlencode

import pytest

from support.site_pages import site_page



@pytest.fixture(scope="module")
def mods(addon_modules):
    import resources.lib.sources.providers.primary.presentation as presentation
    import resources.lib.sources.providers.primary.repository as repository
    import resources.lib.sources.providers.primary.search as search
    import resources.lib.sources.shared.cache as cache
    import resources.lib.sources.shared.http as http
    import resources.lib.sources.shared.policies as policies

    class Mods:
        pass

    m = Mods()
    m.search, m.repository, m.presentation, m.cache, m.http, m.policies = (
        search, repository, presentation, cache, http, policies)
    m.home, m.tv = repository.VOD_HOME, repository.TV_HOME
    return m


def fixture_page(mods, name):
    return site_page(name, mods.home, mods.tv)


class Client:
    """The site client's part that the repository uses: get(url, referer) and the field cache. An address
    without a page fails as the site would answer it with an error status."""

    def __init__(self, mods, cache):
        self.mods = mods
        self.cache = cache
        self.pages = {}
        self.failures = {}
        self.requests = []

    def get(self, url, referer):
        self.requests.append(url)
        if url in self.failures:
            raise self.failures[url]
        if url not in self.pages:
            raise self.mods.http.HTTPError("404 Client Error")
        return self.pages[url]


def search_url(mods, query):
    return mods.home + "search.php?" + urlencode({"keywords": query})


def search_page(maps):
    """A search page that names the given search maps, one script each."""
    scripts = "".join(f'<script>var busca = {{nome: "{address}"}};</script>' for address in maps)
    return f"<html><head>{scripts}</head><body></body></html>"


def search_map(entries):
    return "".join(f"{title} <a href='{link}'>x</a>\n" for title, link in entries)


@pytest.fixture
def make(mods, tmp_path):
    def build(policy=None, enabled=True):
        cache = mods.cache.CatalogCache(tmp_path, policy=mods.policies.CachePolicy(enabled=enabled))
        client = Client(mods, cache)
        client.pages[mods.tv] = fixture_page(mods, "live_page.html")
        repository = mods.repository.CatalogRepository(client, mods.home)
        pages = mods.presentation.PagePresenter(mods.http.Session())
        return mods.search.CatalogSearch(repository, pages, policy), client

    return build


def names(page):
    return [item["name"] for item in page["items"] if item.get("kind") != "next"]


def next_entry(page):
    entries = [item for item in page["items"] if item.get("kind") == "next"]
    assert len(entries) <= 1
    return entries[0] if entries else None


def with_films(mods, client, query, count, map_name="busca/filmes.txt"):
    """The search page of query naming one map of count films "Filme NN", each with a title page that the
    client cannot fetch (so the window stays without artwork)."""
    address = mods.home + map_name
    client.pages[search_url(mods, query)] = search_page([address])
    client.pages[address] = search_map((f"Filme {n:02d}", f"/filme-{n:02d}.html") for n in range(count, 0, -1))
    return address


def test_construction(mods, make):
    search, _ = make()
    assert list(vars(search)) == ["policy", "PAGE_SIZE", "repository", "pages", "base_url"]
    assert search.policy is mods.search.CATALOG and search.PAGE_SIZE == 12 == mods.search.CatalogSearch.PAGE_SIZE
    assert search.base_url == mods.home
    assert make(policy=mods.policies.CatalogPolicy(page_size=5))[0].PAGE_SIZE == 5


@pytest.mark.parametrize("query", ["", "   ", None, "[B] [/B]", "&nbsp;", "EROTICOS", "Filme 18+", "Conteúdo  Adulto"])
def test_empty_and_adult_queries_give_the_empty_search_page(make, query):
    search, client = make()
    page = search.search(query, page="not a number")
    assert page["title"] == "Pesquisar" and page["items"] == [] and "total" not in page
    assert client.requests == []


def test_25_results_over_three_pages_then_from_the_cache(mods, make):
    search, client = make()
    films = with_films(mods, client, "filme", 25)
    first = search.search("filme")
    assert first["title"] == "Busca: filme • 25 resultados" and first["total"] == 25
    assert first["content"] == "videos" and first["items"][0]["referer"] == search_url(mods, "filme")
    assert names(first) == [f"Filme {n:02d}" for n in range(1, 13)]
    entry = next_entry(first)
    assert list(entry)[:6] == ["name", "action", "query", "page", "scope", "kind"]
    assert (entry["name"], entry["action"], entry["query"], entry["page"], entry["scope"]) == (
        "Próxima página • 2", "search", "filme", 2, "all")

    client.requests.clear()
    second = search.search("filme", "2")
    assert names(second) == [f"Filme {n:02d}" for n in range(13, 25)] and next_entry(second)["page"] == 3
    third = search.search("filme", 3, "all")
    assert names(third) == ["Filme 25"] and next_entry(third) is None
    assert second["total"] == third["total"] == 25 and third["title"] == first["title"]
    # Only the windows' own title pages are asked for; the search page, the map and the channels are not.
    assert not {search_url(mods, "filme"), films, mods.tv} & set(client.requests)
    assert all(url.endswith(".html") and "/filme-" in url for url in client.requests)


@pytest.mark.parametrize("page, shown", [
    (0, 1), (-5, 1), ("-1", 1), (" 2 ", 2), (2.9, 2), (10 ** 30, None), ("9" * 40, None), (2 ** 64 // 12 + 1, None),
])
def test_page_numbers_follow_int(mods, make, page, shown):
    search, client = make()
    with_films(mods, client, "filme", 25)
    result = search.search("filme", page)
    assert result["total"] == 25
    if shown is None:
        assert result["items"] == []
    else:
        assert names(result)[0] == f"Filme {(shown - 1) * 12 + 1:02d}" and next_entry(result)["page"] == shown + 1


def test_a_page_that_is_no_integer_fails(mods, make):
    search, client = make()
    with_films(mods, client, "filme", 3)
    with pytest.raises(ValueError):
        search.search("filme", "dois")


def test_long_queries_are_cut_to_200_code_points(mods, make):
    search, client = make()
    query = ("\U0001F3AC filme " * 40)[:199] + "x" + "y" * 50  # characters beyond the BMP count as one
    cut = query[:200]
    assert len(cut.encode("utf-16-le")) > 400
    with_films(mods, client, cut, 13)
    client.pages[mods.home + "busca/filmes.txt"] = search_map(
        [(cut + f" parte {n}", f"/parte-{n}.html") for n in range(13)])
    page = search.search(" [B]" + query + "[/B] ")
    assert page["title"] == f"Busca: {cut} • 13 resultados" and page["items"][0]["referer"] == search_url(mods, cut)
    assert next_entry(page)["query"] == cut
    assert client.cache.get_json("search-results:" + urlencode({"query": cut, "scope": "all"})) is not None


def test_search_maps_are_read_up_to_the_catalogue_bound_in_page_order(mods, make):
    search, client = make(policy=mods.policies.CatalogPolicy(max_linked_catalogs=3))
    maps = [mods.home + f"busca/m{n}.txt" for n in range(6)]
    client.pages[search_url(mods, "filme")] = search_page(maps)
    for n, address in enumerate(maps):
        client.pages[address] = search_map([(f"Filme {n}", f"/f{n}.html")])
    page = search.search("filme", scope="site")
    assert names(page) == ["Filme 0", "Filme 1", "Filme 2"]
    assert [url for url in client.requests if url.endswith(".txt")] == maps[:3]
    # The default bound is the catalogue policy's 20.
    search, client = make()
    maps = [mods.home + f"busca/n{n}.txt" for n in range(25)]
    client.pages[search_url(mods, "filmes")] = search_page(maps)
    for address in maps:
        client.pages[address] = ""
    search.search("filmes", scope="site")
    assert [url for url in client.requests if url.endswith(".txt")] == maps[:20]


def test_map_matching_and_complete_maps(mods, make):
    search, client = make()
    films, series = mods.home + "busca/mapafilmes.txt", mods.home + "busca/mapaseries.txt"
    client.pages[films] = search_map([("<b>Ação</b> Total - -", "/acao.html"), ("Outro &amp; Mais", "/outro.html?a&amp;b"),
                                      ("Filme 18+", "/p.html"), ("Fora", "https://other.example/fora.html")])
    client.pages[series] = search_map([("Série da Ação", "/browse-serie.html"), ("Total Ação", "/total.html")])
    for query in ("acao total", "MAPA Completo", "mapa filmes completo", "!!", "açã"):
        client.pages[search_url(mods, query)] = search_page([films, series])

    page = search.search("acao total", scope="site")
    assert names(page) == ["Ação Total"]  # adjacent words in order, tags and trailing dashes gone
    assert [url for url in client.requests if url.endswith(".txt")] == [films, series]
    assert names(search.search("MAPA   Completo", scope="site")) == ["Série da Ação", "Total Ação"]
    assert names(search.search("mapa filmes completo", scope="site")) == ["Ação Total", "Outro & Mais"]
    assert client.requests.count(series) == 1  # the film map query reads no other map
    everything = search.search("!!")  # an empty key matches every entry and every channel
    assert names(everything) == ["Ação Total", "Esporte HD", "Notícias", "Outro & Mais", "Série da Ação", "Total Ação"]
    items = {item["name"]: item for item in everything["items"]}
    assert items["Outro & Mais"]["url"] == mods.home + "outro.html?a&b"
    assert items["Série da Ação"]["action"] == "browse" and items["Ação Total"]["action"] != "browse"
    assert names(search.search("açã", scope="site")) == ["Ação Total", "Série da Ação", "Total Ação"]


def test_scopes_read_their_sources_and_keep_their_own_entries(mods, make):
    search, client = make()
    films = with_films(mods, client, "e", 2)
    tv = search.search("e", scope="tv")
    assert names(tv) == ["Esporte HD"] and client.requests == [mods.tv]
    client.requests.clear()
    site = search.search("e", scope="filmes")
    assert names(site) == ["Filme 01", "Filme 02"] and mods.tv not in client.requests and films in client.requests
    client.requests.clear()
    assert names(search.search("e")) == ["Esporte HD", "Filme 01", "Filme 02"]
    assert search_url(mods, "e") in client.requests  # "all" has an entry of its own
    # Letter case is part of the key: another entry, the same matches.
    client.pages[search_url(mods, "E")] = client.pages[search_url(mods, "e")]
    client.requests.clear()
    assert names(search.search("E")) == ["Esporte HD", "Filme 01", "Filme 02"]
    assert search_url(mods, "E") in client.requests


def test_search_page_listing_duplicates_and_series(mods, make):
    search, client = make()
    url = search_url(mods, "filme")
    client.pages[url] = fixture_page(mods, "listing_page.html")
    listing = search.repository.parser.listings(client.pages[url], url)["items"]
    page = search.search("filme", scope="site")
    assert sorted(names(page)) == sorted(item["name"] for item in listing)

    first, second = mods.home + "busca/a.txt", mods.home + "busca/b.txt"
    client.pages[search_url(mods, "dup")] = search_page([first, second])
    client.pages[first] = search_map([("Dup Alfa", "/x.html"), ("Dup Zeta", "/z.html")])
    client.pages[second] = search_map([("Dup Beta", "/x.html"), ("Dup Série - Lista de episodios", "/s1.html"),
                                       ("Dup Série - Lista Completa de Capítulos", "/s2.html")])
    page = search.search("dup", scope="site")
    assert names(page)[:2] == ["Dup Beta", "Dup Série"] and "Dup Alfa" not in names(page)
    assert page["total"] == 3


def test_window_artwork_blocked_and_failed_titles(mods, make):
    search, client = make()
    address = mods.home + "busca/arte.txt"
    client.pages[search_url(mods, "arte")] = search_page([address])
    client.pages[address] = search_map([("Arte 1", "/titulo.html"), ("Arte 2", "/adulto.html"), ("Arte 3", "/falha.html"),
                                        ("Arte 4", "/browse-vazio.html"), ("Arte 5", "/browse-cheio.html"),
                                        ("Arte 6", "/quebra.html")])
    client.pages[mods.home + "titulo.html"] = fixture_page(mods, "title_page.html")
    client.failures[mods.home + "adulto.html"] = ValueError("Adult content is not enabled")
    client.failures[mods.home + "falha.html"] = mods.http.ConnectionError("refused")
    client.pages[mods.home + "browse-vazio.html"] = "<html><body></body></html>"
    client.pages[mods.home + "browse-cheio.html"] = fixture_page(mods, "listing_page.html")
    client.failures[mods.home + "quebra.html"] = KeyError("not caught")

    with pytest.raises(KeyError):
        search.search("arte", scope="site")
    del client.failures[mods.home + "quebra.html"]
    page = search.search("arte", scope="site")
    assert page["total"] == 6 and names(page) == ["Arte 1", "Arte 3", "Arte 4", "Arte 5", "Arte 6"]
    items = {item["name"]: item for item in page["items"]}
    details = search.repository.parser.details(client.pages[mods.home + "titulo.html"], mods.home + "titulo.html")
    assert items["Arte 1"]["info"]["plot"] == details["info"]["plot"] and items["Arte 1"]["thumb"] == ""
    assert items["Arte 3"]["info"] == {"title": "Arte 3", "originaltitle": "Arte 3", "mediatype": "movie"}
    assert items["Arte 4"]["thumb"] == ""
    assert items["Arte 5"]["thumb"].startswith(mods.home + "thumb/a.jpg|")
    assert "blocked" not in items["Arte 1"]
    # The stored list holds the items as the search made them, without the window's artwork.
    stored = client.cache.get_json("search-results:" + urlencode({"query": "arte", "scope": "site"}))
    assert [item["thumb"] for item in stored] == [""] * 6 and not any("blocked" in item for item in stored)
    assert stored[0]["info"] == {"title": "Arte 1", "originaltitle": "Arte 1", "mediatype": "movie"}


def test_failures_of_the_search_page_store_nothing(mods, make):
    search, client = make()
    client.failures[search_url(mods, "filme")] = mods.http.ConnectionError("down")
    with pytest.raises(mods.http.ConnectionError):
        search.search("filme")
    assert client.cache.get_json("search-results:" + urlencode({"query": "filme", "scope": "all"})) is None


def test_disabled_cache_searches_anew(mods, make):
    search, client = make(enabled=False)
    with_films(mods, client, "filme", 2)
    search.search("filme", scope="site")
    search.search("filme", scope="site")
    assert client.requests.count(search_url(mods, "filme")) == 2


def test_clear_cache_drops_the_stored_results(mods, make):
    search, client = make()
    with_films(mods, client, "filme", 2)
    search.search("filme", scope="site")
    key = "search-results:" + urlencode({"query": "filme", "scope": "site"})
    assert search.repository.cached_results(key) is not None
    search.repository.clear_cache()
    assert search.repository.cached_results(key) is None
    assert search.repository.store_results(key, []) is None and search.repository.cached_results(key) == []
