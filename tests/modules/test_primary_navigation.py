"""resources.lib.sources.providers.primary.navigation: the primary source's directory pages (home, browse
windows, live channels, title page directories, related titles) over a stand-in repository whose records the
real catalogue parser makes from small site pages, completed by the real page presenter."""
import json

import pytest

from support.site_pages import site_page



@pytest.fixture(scope="module")
def mods(addon_modules):
    import resources.lib.sources.providers.primary.catalog as catalog
    import resources.lib.sources.providers.primary.navigation as navigation
    import resources.lib.sources.providers.primary.presentation as presentation
    import resources.lib.sources.shared.http as http
    import resources.lib.sources.shared.policies as policies

    class Mods:
        pass

    m = Mods()
    m.catalog, m.navigation, m.presentation, m.http, m.policies = catalog, navigation, presentation, http, policies
    m.home, m.tv = catalog.VOD_HOME, catalog.TV_HOME
    return m


def fixture_page(mods, name):
    return site_page(name, mods.home, mods.tv)


class Repository:
    """The repository's protocol over pages of the test's own: each call parses its page anew, as the record
    cache hands out a new record on every read, and is written down."""

    def __init__(self, mods, pages, base_url=None):
        self.base_url = base_url or mods.home
        self.parser = mods.catalog.CatalogParser()
        self.pages = pages
        self.calls = []
        self.mods = mods

    def categories(self):
        self.calls.append(("categories",))
        return self.parser.categories(self.pages["categories"], self.base_url)

    def listing(self, url, referer):
        self.calls.append(("listing", url, referer))
        return self.parser.listings(self.pages[url], url)

    def channels(self):
        self.calls.append(("channels",))
        page = self.pages[self.mods.tv]
        return page() if callable(page) else self.parser.channels(page, self.mods.tv)

    def details_data(self, url, referer=None):
        self.calls.append(("details_data", url, referer))
        return self.parser.details(self.pages[url], url)


@pytest.fixture
def make(mods):
    def build(pages, base_url=None, policy=None):
        repository = Repository(mods, pages, base_url)
        pages_presenter = mods.presentation.PagePresenter(mods.http.Session())
        return mods.navigation.SiteNavigation(repository, pages_presenter, policy), repository

    return build


def names(page):
    return [item["name"] for item in page["items"]]


# --- construction and home page ---


def test_construction(mods, make):
    navigation, repository = make({})
    assert list(vars(navigation)) == ["policy", "PAGE_SIZE", "repository", "pages", "base_url"]
    assert navigation.policy is mods.navigation.CATALOG and navigation.PAGE_SIZE == 12
    assert navigation.repository is repository and navigation.base_url == mods.home
    assert mods.navigation.SiteNavigation.PAGE_SIZE == 12
    small = mods.policies.CatalogPolicy(page_size=5)
    assert make({}, policy=small)[0].PAGE_SIZE == 5


def test_home_page(mods, make):
    navigation, repository = make({"categories": fixture_page(mods, "category_page.html")})
    expected_categories = repository.parser.categories(repository.pages["categories"], mods.home)
    page = navigation.home()
    assert page["title"] == "Pelmora" and page["content"] == "videos"
    fixed = page["items"][:3]
    assert [(e["name"], e["action"], e.get("url"), e["kind"], e["id"]) for e in fixed] == [
        ("Pesquisar", "search", None, "search", "search"),
        ("Destaques", "browse", mods.home, "featured", "featured"),
        ("Canais de TV ao vivo", "tv", mods.tv, "tv", "tv"),
    ]
    assert list(fixed[0])[:5] == ["name", "action", "kind", "info", "id"]
    assert fixed[0]["info"] == {"plot": "Encontre filmes, séries, animes, novelas e canais de TV."}
    assert fixed[0]["params"]["prompt"] == "Pesquisar no Pelmora"
    assert names(page)[3:] == [c["name"] for c in expected_categories]
    assert all(e["referer"] == mods.home + "browse.html" for e in page["items"])
    assert repository.calls == [("categories",)]


def test_home_category_identifiers(mods, make):
    navigation, _ = make({})
    given = [{"name": name, "url": mods.home + f"browse-{i}.html", "action": "browse"}
             for i, name in enumerate(["Séries & Novelas", "Filmes de Ação", "Ação/Aventura", " Lançamentos! ", "!!"])]
    navigation.repository.categories = lambda: given
    page = navigation.home()
    assert page["items"][3:] == given  # changed in place
    ids = [item["id"] for item in given]
    assert ids[:4] == ["series_novelas", "filmes_de_acao", "acao_aventura", "lancamentos"]
    assert len(ids[4]) == 16 and int(ids[4], 16) >= 0  # the empty identifier gives way to the digest


def test_home_without_categories(mods, make):
    navigation, _ = make({"categories": "<html><body><p>nada</p></body></html>"})
    with pytest.raises(ValueError, match="^Site categories were not found$"):
        navigation.home()


# --- browse windows ---


def listing_page(count, subcategories=(), next_page=False, first="/video-{}.html"):
    subs = "".join(f'<li><a href="/browse-sub-{i}-videos-1-date.html">{name}</a></li>'
                   for i, name in enumerate(subcategories))
    cards = "".join(f'<li><div class="thumbnail"><a href="{first.format(i)}"><img src="/t/{i}.jpg"></a>'
                    f'<div class="caption"><h3><a href="{first.format(i)}">Filme {i} (2020)</a></h3></div></div></li>'
                    for i in range(count))
    pagination = ('<ul class="pagination"><li class="active"><a href="#">1</a></li>'
                  '<li><a href="/browse-x-videos-2-date.html">2</a></li></ul>') if next_page else ""
    return (f'<html><body><div id="category-header"><h1>Ação</h1></div><div class="pm-category-subcats"><ul>{subs}'
            f'</ul></div><ul id="pm-grid">{cards}</ul>{pagination}</body></html>')


@pytest.mark.parametrize("offset, next_page, shown, tail", [
    (0, True, ["Dublado", "Legendado"] + [f"Filme {i} (2020)" for i in range(12)], ("Próxima página", 12)),
    ("12", True, [f"Filme {i} (2020)" for i in range(12, 24)], ("Próxima página", 24)),
    (24, True, [f"Filme {i} (2020)" for i in range(24, 30)], ("Próxima página • 2", None)),
    (24, False, [f"Filme {i} (2020)" for i in range(24, 30)], None),
    (40, True, [], ("Próxima página • 2", None)),
    (10 ** 30, False, [], None),
    ("-5", False, ["Dublado", "Legendado"] + [f"Filme {i} (2020)" for i in range(12)], ("Próxima página", 12)),
])
def test_browse_windows(mods, make, offset, next_page, shown, tail):
    url = mods.home + "browse-acao-videos-1-date.html"
    navigation, repository = make({url: listing_page(30, ["Dublado", "Legendado"], next_page)})
    page = navigation.browse("browse-acao-videos-1-date.html", offset, "https://x.example/ref")
    assert repository.calls == [("listing", url, "https://x.example/ref")]
    assert page["title"] == "Ação" and page["content"] == "videos"
    items = page["items"]
    if tail:
        *items, last = items
        name, next_offset = tail
        assert (last["name"], last["action"], last["kind"], last.get("offset")) == (name, "browse", "next", next_offset)
        assert last["url"] == (url if next_offset else mods.home + "browse-x-videos-2-date.html")
        keys = ["name", "action", "url", "offset", "kind"] if next_offset else ["name", "action", "url", "kind"]
        assert list(last)[:len(keys)] == keys
    assert [item["name"] for item in items] == shown
    assert all(item["referer"] == url for item in page["items"])


def test_browse_window_edges(mods, make):
    url = mods.home + "browse-acao-videos-1-date.html"
    navigation, _ = make({url: listing_page(24)})
    # Exactly offset plus page size items: no next window.
    assert names(navigation.browse(url, 12))[-1] == "Filme 23 (2020)"
    assert navigation.browse(url)["items"][-1]["offset"] == 12
    for bad in ("abc", "", None):
        with pytest.raises((ValueError, TypeError)):
            navigation.browse(url, bad)
    for refused in ("#", "https://other.example/x.html"):
        with pytest.raises(ValueError, match="^Unsupported site (link|address)$"):
            navigation.browse(refused)


def test_browse_hands_the_live_home_to_the_channels(mods, make):
    host = mods.tv.split("/")[2]
    twin = host[4:] if host.startswith("www.") else "www." + host
    navigation, repository = make({mods.tv: fixture_page(mods, "live_page.html")})
    for address in (mods.tv, f"https://{twin}/index.html", f"https://{host}/index.html"):
        repository.calls.clear()
        page = navigation.browse(address)
        assert page["title"] == "Canais de TV ao vivo" and names(page)[0] == "Pesquisar canal"
        assert repository.calls == [("channels",)]
    other = f"https://{host}/canais.html"
    navigation.repository.pages[other] = listing_page(2)
    repository.calls.clear()
    navigation.browse(other)
    assert repository.calls == [("listing", other, mods.home)]


def title_page(heading="Filme Único", players=(), sections=(), related=()):
    frames = "".join(f'<a href="{player}">p</a>' for player in players)
    body = ""
    for group, links in sections:
        if group:
            body += f'<p><span style="font-size: XX-LARGE;">{group}</span></p>'
        body += "".join(f'<p>{label}: <a href="{href}">Dublado</a></p>' for label, href in links)
    cards = "".join(f'<div class="thumbnail"><a href="{href}"><img src="/c.jpg"></a><div class="caption"><h3>'
                    f'<a href="{href}">{name}</a></h3></div></div>' for name, href in related)
    return (f'<html><head><meta property="og:title" content="{heading}"></head><body><h1 itemprop="name">{heading}</h1>'
            f'<div class="pm-video-watch-main">{frames}</div>'
            f'<div itemprop="description" class="pm-video-description">{body}</div>'
            f'<dl class="dl-horizontal"><dt>Categoria</dt><dd><a href="/browse-drama.html">Drama</a></dd></dl>'
            f'<div class="related">{cards}</div></body></html>')


def test_browse_hands_a_single_title_to_its_directory(mods, make):
    url = mods.home + "browse-unico-videos-1-date.html"
    title = mods.home + "video-0.html"
    navigation, repository = make({url: listing_page(1, ["Dublado", "Legendado"]),
                                   title: title_page(players=["/player3/server.php?id=1"])})
    page = navigation.browse(url, "0", "https://x.example/ref")
    assert repository.calls == [("listing", url, "https://x.example/ref"), ("details_data", title, url)]
    assert names(page) == ["Assistir agora"]


@pytest.mark.parametrize("subcategories, next_page, first", [
    (["Dublado", "Ação"], False, "/video-{}.html"),
    (["Dublado"], True, "/video-{}.html"),
    (["Dublado"], False, "/browse-{}-videos-1-date.html"),
])
def test_browse_keeps_a_single_item_window(mods, make, subcategories, next_page, first):
    url = mods.home + "browse-unico-videos-1-date.html"
    navigation, repository = make({url: listing_page(1, subcategories, next_page, first)})
    page = navigation.browse(url)
    assert [call[0] for call in repository.calls] == ["listing"]
    assert names(page)[:len(subcategories)] == subcategories
    assert len(page["items"]) == len(subcategories) + 1 + next_page


# --- live channels and search keys ---


@pytest.mark.parametrize("value, key", [
    ("Globo News (HD)", "globo news hd"), ("ESPN-2", "espn 2"), ("Ação!", "acao"), ("canal_1", "canal_1"),
    ("!!", ""), (None, "none"), ("  Rede   TV! ", "rede tv"),
])
def test_search_key(mods, value, key):
    assert mods.navigation.search_key(value) == key
    assert mods.navigation.search_key(value=value) == key


def channel_record(mods, groups=None):
    names_ = ["Globo News (HD)", "Rede TV!", "ESPN-2", "Canal Sem Grupo"]
    items = [{"name": name, "url": mods.tv + f"canal/{i}.html", "action": "details"} for i, name in enumerate(names_)]
    record = {"title": "Canais de TV ao vivo", "items": items}
    if groups is not None:
        record["groups"] = groups
    return record


def test_channel_pages(mods, make):
    navigation, repository = make({mods.tv: fixture_page(mods, "live_page.html")})
    top = navigation.channels()
    assert top["title"] == "Canais de TV ao vivo"
    assert names(top) == ["Pesquisar canal", "Esportes", "Notícias"]
    search, folder = top["items"][0], top["items"][1]
    assert (search["action"], search["scope"], search["params"]["prompt"]) == ("search", "tv", "Pesquisar canal")
    assert search["info"] == {"plot": "Digite o nome do canal que deseja assistir."}
    assert (folder["action"], folder["kind"], folder["params"]["group"]) == ("tv", "category", "Esportes")
    assert "info" not in folder and all(e["referer"] == mods.tv for e in top["items"])
    sports = navigation.channels(group="Esportes")
    assert sports["title"] == "Esportes"
    assert [item["url"] for item in sports["items"]] == [mods.tv + "canal/esporte.html", mods.tv + "canal/noticias.html"]
    with pytest.raises(ValueError, match="^Channel category not found$"):
        navigation.channels("", "Filmes")


def test_channel_groups_follow_the_group_list(mods, make):
    groups = {"Todos": [mods.tv + "canal/2.html", mods.tv + "canal/9.html", mods.tv + "canal/0.html",
                        mods.tv + "canal/2.html"]}
    navigation, _ = make({mods.tv: lambda: channel_record(mods, groups)})
    assert names(navigation.channels(group="Todos")) == ["ESPN-2", "Globo News (HD)", "ESPN-2"]


@pytest.mark.parametrize("query, group, expected, title", [
    ("", "", ["Pesquisar canal", "Globo News (HD)", "Rede TV!", "ESPN-2", "Canal Sem Grupo"], "Canais de TV ao vivo"),
    ("globo", "", ["Globo News (HD)"], "Canais de TV ao vivo"),
    ("GLOBO", "", ["Globo News (HD)"], "Canais de TV ao vivo"),
    ("!!", "", ["Globo News (HD)", "Rede TV!", "ESPN-2", "Canal Sem Grupo"], "Canais de TV ao vivo"),
    ("rede-tv", "", ["Rede TV!"], "Canais de TV ao vivo"),
    ("redetv", "", [], "Canais de TV ao vivo"),
    ("globo", "Esportes", ["Globo News (HD)"], "Esportes"),
])
def test_channel_queries_without_groups(mods, make, query, group, expected, title):
    navigation, _ = make({mods.tv: lambda: channel_record(mods)})
    page = navigation.channels(query, group)
    assert names(page) == expected and page["title"] == title
    with pytest.raises(ValueError, match="^Channel category not found$"):
        navigation.channels(group="Esportes")


# --- title page directories ---

SERIES = "Série Z - Lista Completa de Episódios"


def series_pages(mods, groups=("Temporada 1", "Temporada 2", "Especiais"), players=("/player3/server.php?id=1",
                                                                                   "/player3/server.php?id=2")):
    sections = [(group, [(f"Episódio {n}", f"/z-{g}-{n}.html") for n in (1, 2)]) for g, group in enumerate(groups)]
    return {mods.home + "z.html": title_page(SERIES, players, sections)}


def test_details_with_group_folders(mods, make):
    navigation, repository = make(series_pages(mods))
    page = navigation.details("z.html")
    assert repository.calls == [("details_data", mods.home + "z.html", mods.home)]
    assert page["title"] == "Série Z" and page["content"] == "videos"
    assert names(page) == ["Assistir agora", "Assistir • Opção 2", "1ª Temporada", "2ª Temporada", "Especiais",
                           "Ver tudo"]
    play, _, season, _, special, everything = page["items"]
    assert list(play)[:10] == ["name", "action", "url", "referer", "is_video", "is_live", "kind", "art", "info", "title"]
    assert (play["url"], play["referer"], play["is_live"], play["title"]) == (
        mods.home + "player3/server.php?id=1", "z.html", False, "Série Z")
    assert play["info"]["title"] == "Série Z"
    assert list(season)[:9] == ["name", "action", "url", "group", "catalog_urls", "art", "kind", "item_count", "info"]
    assert (season["action"], season["url"], season["group"], season["kind"], season["item_count"]) == (
        "collection", "z.html", "1ª Temporada", "season", 2)
    assert season["catalog_urls"] == [mods.home + "z.html"]
    assert season["info"] == {"title": "1ª Temporada", "plot": "2 itens disponíveis.", "mediatype": "season",
                              "season": 1, "tvshowtitle": "Série Z"}
    assert special["kind"] == "collection" and special["info"]["mediatype"] == "video" and "season" not in special["info"]
    assert (everything["group"], everything["kind"], everything["item_count"]) == ("__all__", "collection", 6)
    assert everything["info"]["title"] == "Série Z"
    assert season["params"]["url"] == "z.html" and season["referer"] == "z.html"
    assert json.loads(json.dumps(season["params"]["catalog_urls"])) == [mods.home + "z.html"]
    # A season's page shows the title's play entries before its episodes.
    assert names(navigation.details("z.html", "1ª Temporada")) == [
        "Assistir agora", "Assistir • Opção 2", "Episódio 1", "Episódio 2"]


def test_details_of_seasons_and_of_one_group(mods, make):
    navigation, _ = make(series_pages(mods, groups=("Temporada 1", "Temporada 2"), players=()))
    assert navigation.details("z.html")["content"] == "seasons"
    one = navigation.details("z.html", "2ª Temporada")
    assert one["title"] == "Série Z • 2ª Temporada" and one["content"] == "episodes"
    assert [item["url"] for item in one["items"]] == [mods.home + "z-1-1.html", mods.home + "z-1-2.html"]
    assert all(item["referer"] == mods.home + "z.html" for item in one["items"])
    everything = navigation.details("z.html", "__all__")
    assert everything["title"] == "Série Z"
    assert names(everything)[0] == "1ª Temporada • Episódio 1"
    with pytest.raises(ValueError, match="^Content links were not found on this page$"):
        navigation.details("z.html", "Temporada 9")


def test_details_items_shown_directly(mods, make):
    page = title_page("Filme X", ["/player3/server.php?id=1"], [("", [("Parte 1", "/x1.html"), ("Parte 2", "/x2.html")])])
    navigation, _ = make({mods.home + "x.html": page})
    shown = navigation.details(mods.home + "x.html")
    assert names(shown)[0] == "Assistir agora" and len(shown["items"]) == 3
    assert shown["content"] == "videos"
    for item in shown["items"][1:]:
        assert item["group"] == "Conteúdo" and item["info"]["genre"] == ["Drama"] and "plot" in item["info"]
    everything = navigation.details(mods.home + "x.html", "__all__")
    assert not any("•" in name for name in names(everything)[1:])
    played = navigation.details(mods.home + "x.html", "Nenhum")
    assert names(played) == ["Assistir agora"] and played["title"] == "Filme X • Nenhum"


def test_details_play_entries_and_related(mods, make):
    players = ["/player3/server.php?id=1", "/player3/server.php?id=2"]
    pages = {mods.home + "a.html": title_page(SERIES, players, related=[("Filme C", "/video-c.html")]),
             mods.home + "b.html": title_page("Canal", ["/player3/ch.php?id=1", "/player3/ch.php?id=2"]),
             mods.home + "c.html": title_page("Vazio")}
    navigation, _ = make(pages)
    page = navigation.details("a.html", "Temporada 1")
    assert names(page) == ["Assistir agora", "Assistir • Opção 2", "Você também pode gostar"]
    assert page["title"] == SERIES + " • Temporada 1" and page["content"] == "videos"
    folder = page["items"][2]
    assert (folder["action"], folder["url"], folder["kind"], folder["info"]) == (
        "related", "a.html", "collection", {"plot": "Títulos relacionados disponíveis."})
    live = navigation.details("b.html")
    assert names(live) == ["Assistir ao vivo", "Assistir ao vivo"] and live["items"][0]["is_live"] is True
    with pytest.raises(ValueError, match="^Content links were not found on this page$"):
        navigation.details("c.html")


def test_details_reads_each_linked_catalogue_once(mods, make):
    pages = series_pages(mods, groups=("Temporada 1",), players=())
    pages[mods.home + "z2.html"] = title_page("Série Z - 2ª Temporada", (), [("Temporada 2", [("Episódio 1", "/y.html")])])
    navigation, repository = make(pages)
    page = navigation.details("z.html", catalog_urls=[mods.home + "z2.html", "z.html", "/z2.html#x"],
                              referer="https://r.example/")
    assert repository.calls == [("details_data", mods.home + "z.html", "https://r.example/"),
                                ("details_data", mods.home + "z2.html", "https://r.example/")]
    assert page["items"][0]["catalog_urls"] == [mods.home + "z.html", mods.home + "z2.html"]
    everything = navigation.details("z.html", "__all__", catalog_urls=(mods.home + "z2.html",))
    assert [item["referer"] for item in everything["items"]] == [mods.home + "z.html"] * 2 + [mods.home + "z2.html"]


def test_details_refuses_bad_catalogues_before_any_fetch(mods, make):
    navigation, repository = make(series_pages(mods))
    navigation.details("z.html", catalog_urls=["z.html"] * 20)
    repository.calls.clear()
    for catalog_urls in (["z.html"] * 21, "z.html", {"z.html": 1}, None):
        with pytest.raises(ValueError, match="^Invalid content catalog$"):
            navigation.details("z.html", catalog_urls=catalog_urls)
    with pytest.raises(ValueError, match="^Unsupported site address$"):
        navigation.details("z.html", catalog_urls=["https://other.example/"])
    assert repository.calls == []
    small = make(series_pages(mods), policy=mods.policies.CatalogPolicy(max_linked_catalogs=1))[0]
    with pytest.raises(ValueError, match="^Invalid content catalog$"):
        small.details("z.html", catalog_urls=("a.html", "b.html"))


# --- related titles ---


def test_related_titles(mods, make):
    related = [("Filme C", "/video-c.html"), ("Série D - Lista Completa de Episódios", "/serie-d.html"),
               ("Categoria", "/browse-e.html")]
    navigation, repository = make({mods.home + "t.html": title_page(related=related),
                                   mods.home + "u.html": title_page()})
    page = navigation.related("t.html")
    assert repository.calls == [("details_data", mods.home + "t.html", mods.home + "t.html")]
    assert page["title"] == "Você também pode gostar" and page["content"] == "videos"
    assert [item["action"] for item in page["items"]] == ["play", "details", "browse"]
    assert all(item["referer"] == mods.home + "t.html" for item in page["items"])
    empty = navigation.related(url="u.html#frag")
    assert empty["items"] == [] and empty["title"] == "Você também pode gostar"
    repository.calls.clear()
    with pytest.raises(ValueError, match="^Unsupported site link$"):
        navigation.related("javascript:void(0)")
    assert repository.calls == []


def test_details_counts_the_linked_catalogues_it_takes(mods, make):
    class Short(list):
        def __len__(self):
            return 0

    navigation, repository = make(series_pages(mods))
    with pytest.raises(ValueError, match="^Invalid content catalog$"):
        navigation.details("z.html", catalog_urls=Short(["z.html"] * 21))
    assert repository.calls == []
