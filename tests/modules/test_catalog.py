"""resources.lib.sources.providers.primary.catalog: the title rules and CatalogParser, checked against tables
and against catalog_oracle (the same rules in plain Python over Beautiful Soup) on fixture and generated pages."""
import json
import random
import warnings

import pytest

from support.site_pages import site_page



@pytest.fixture(scope="module")
def catalog(addon_modules):
    import resources.lib.sources.providers.primary.catalog as catalog

    return catalog


@pytest.fixture(scope="module")
def oracle(addon_modules):
    pytest.importorskip("bs4")
    warnings.filterwarnings("ignore", module="bs4")
    from modules import catalog_oracle

    return catalog_oracle


@pytest.fixture(scope="module")
def parser(catalog):
    return catalog.CatalogParser()


@pytest.fixture(scope="module")
def site(catalog):
    """A site address of the catalogue: site("x.html")."""
    return lambda path="": catalog.VOD_HOME + path


def fixture_page(name, catalog):
    return site_page(name, catalog.VOD_HOME, catalog.TV_HOME)


def same(record, expected):
    """Records equal key by key, key order included (it survives the JSON cache)."""
    assert json.dumps(record, ensure_ascii=False) == json.dumps(expected, ensure_ascii=False)


# --- module shape ---

def test_module_names(catalog, parser):
    from resources.lib.sources.providers.primary import policy
    from resources.lib.sources.shared import content, text

    assert catalog.site_url is policy.site_url and catalog.is_adult is policy.is_adult
    assert catalog.VOD_HOME == policy.VOD_HOME and catalog.PLAYER_PATHS == policy.PLAYER_PATHS
    assert catalog.clean_text is text.clean_text and catalog.language_label is text.language_label
    assert isinstance(parser.content_parser, content.ContentParser) and parser.content_parser.url_resolver is policy.site_url
    assert [name for name in vars(catalog.CatalogParser) if not name.startswith("__")] == [
        "soup", "image", "item", "categories", "subcategories", "listings", "merge_series", "channels",
        "content_items", "merge_content_items", "details", "search_sources", "search_entries", "search_records",
        "search_index"]


def test_allowed_link(catalog, site):
    assert catalog.allowed_link("/a.html#x", site()) == site("a.html")
    assert catalog.allowed_link(base=site(), value="https://other.example/a") is None
    assert catalog.allowed_link(None, site()) is None and catalog.allowed_link("#", site()) is None


# --- title rules ---

@pytest.mark.parametrize("title, expected", [
    ("Filme X - 2019", {"year": 2019, "mediatype": "movie"}),
    ("2019 - Filme X", {"year": 2019, "mediatype": "movie"}),
    ("Filme X - 1999 - 2000", {"year": 1999, "mediatype": "movie"}),
    ("1999", {"year": 1999, "mediatype": "movie"}),
    ("Filme X (2019)", {"mediatype": "movie"}),
    ("Filme X 2019", {"mediatype": "movie"}),
    ("Série Z – 2020", {"mediatype": "movie"}),
    ("Filme - 2100", {"mediatype": "movie"}),
    ("Série Y 2ª Temporada Episódio 5", {"episode": 5, "mediatype": "episode", "season": 2}),
    ("Temporada 2 Episódio 3", {"episode": 3, "mediatype": "episode", "season": 2}),
    ("Episódio 12 Temporada 2", {"episode": 12, "mediatype": "episode", "season": 12}),
    ("Série 2a temporada", {"mediatype": "movie", "season": 2}),
    ("Filme X Parte 2", {"mediatype": "movie", "season": 2}),
    ("EPISÓDIO 7", {"episode": 7, "mediatype": "episode"}),
    ("capitulo07", {"episode": 7, "mediatype": "episode"}),
    ("Episódios 1 a 10", {"mediatype": "movie"}),
    ("Novela W - Lista Completa de Capítulos", {"mediatype": "tvshow"}),
    ("Série - Lista de episodios", {"mediatype": "tvshow"}),
    ("", {"mediatype": "movie"}),
    # Unicode digits read as Python reads them; a number past Kodi's integers is no number.
    ("Episódio ٣ - 19٩٩", {"year": 1999, "episode": 3, "mediatype": "episode"}),
    ("Episódio 2147483648 3000000000ª temporada", {"mediatype": "movie"}),
    ("Episódio 2147483647 Temporada 007", {"episode": 2147483647, "mediatype": "episode", "season": 2147483647}),
    ("Episódio 1 Temporada 007", {"episode": 1, "mediatype": "episode", "season": 1}),
    ("Parte 007 - Filme", {"mediatype": "movie", "season": 7}),
    ("[B]Filme &amp; Cia[/B] - 2001", {"year": 2001, "mediatype": "movie"}),
])
def test_title_info(catalog, oracle, title, expected):
    info = catalog.title_info(title)
    cleaned = catalog.clean_text(title)
    assert info == {"title": cleaned, "originaltitle": cleaned, **expected}
    assert list(info) == [key for key in ("title", "originaltitle", "year", "episode", "mediatype", "season")
                          if key in info]
    if "2147483648" not in title:
        assert info == oracle.title_info(title)


def test_title_rules_take_lone_surrogates(catalog, oracle):
    for title in ("-\udcb6 - Lista de x", "Episódio 1\udcb6 a 2 temporada\ud800 3", "\ud800-\udcb6G"):
        assert catalog.collection_title(title) == oracle.collection_title(title)
        assert catalog.content_sequence(title) == oracle.content_sequence(title)
        assert catalog.title_info(title) == oracle.title_info(title)


def test_title_info_of_any_value(catalog):
    assert catalog.title_info(None) == {"title": "", "originaltitle": "", "mediatype": "movie"}
    assert catalog.title_info(title=2019)["year"] == 2019


@pytest.mark.parametrize("title, expected", [
    ("Série X - Lista Completa de Episódios", "Série X"),
    ("Série X – lista de capítulos", "Série X"),
    ("Série X-Lista de Episódios", "Série X"),
    ("Série X (Dublado) - Lista de Episódios", "Série X"),
    ("Série X - Lista de", "Série X - Lista de"),
    ("Série X", "Série X"),
    ("A -B - Lista de x", "A -B"),
    ("A \u3000 - LISTA COMPLETA DE\tx", "A"),
])
def test_collection_title(catalog, oracle, title, expected):
    assert catalog.collection_title(title) == expected == oracle.collection_title(title)


@pytest.mark.parametrize("title, expected", [
    ("Episódio 7", ((7,), (), None)),
    ("Episódio 1 a 3", ((1, 3), ("a",), None)),
    ("Episódio 01 a 03", ((1, 3), ("a",), None)),
    ("Episódio 1/2/3", ((1, 2, 3), ("/", "/"), None)),
    ("Episódio 4 – 6", ((4, 6), ("-",), None)),
    ("EPISÓDIO 9 ATÉ 10", ((9, 10), ("ate",), None)),
    ("Episódio 1 E 2", ((1, 2), ("e",), None)),
    ("Episódio 1 & 2", ((1, 2), ("&",), None)),
    ("Capítulo 10 até 12 - Parte 2", ((10, 12), ("ate",), 2)),
    ("Episódio 5 - Parte 2", ((5,), (), 2)),
    ("Capítulo 3 Parte2 parte 4", ((3,), (), 2)),
    ("Parte 2 - Episódio 5", ((5,), (), None)),
    ("Episódio 1 a 2 e Episódio 3", ((1, 2), ("a",), None)),
    ("Episódio 1 at 2", ((1,), (), None)),
    ("Episódio 1 até", ((1,), (), None)),
    ("Episódios 1 a 3", None),
    ("Filme", None),
])
def test_content_sequence(catalog, oracle, title, expected):
    assert catalog.content_sequence(title) == expected == oracle.content_sequence(title)
    hash(catalog.content_sequence(title))


def random_title(rng):
    words = ["Episódio", "EPISÓDIO", "capitulo", "Capítulo", "Temporada", "temporada", "Parte", "parte", "ª", "a",
             "até", "ATÉ", "e", "-", "–", "/", "&", " - ", "Lista", "Completa", "de", "episodios", "Capítulos",
             "Dublado", "(Legendado)", "2019", "1999", "٣", "12", "007", "1080p", "4k", "[B]", "&amp;", "Série", "X"]
    return "".join(rng.choice(words) + rng.choice(["", " ", "  ", "\t"]) for _ in range(rng.randint(0, 9)))


def test_title_rules_match_the_oracle_on_generated_titles(catalog, oracle):
    rng = random.Random(5)
    for _ in range(3000):
        title = random_title(rng)
        assert catalog.title_info(title) == oracle.title_info(title), title
        assert catalog.collection_title(title) == oracle.collection_title(title), title
        assert catalog.content_sequence(title) == oracle.content_sequence(title), title


def test_hostile_titles_read_in_linear_time(catalog):
    digits = "1" * 100_000
    assert "season" not in catalog.title_info(digits)
    assert catalog.title_info(digits + " temporada")["mediatype"] == "movie"
    assert "season" not in catalog.title_info(digits + " temporada")  # past Kodi's integers
    assert catalog.title_info("0" * 100_000 + "5 temporada")["season"] == 5
    run = catalog.content_sequence("Episódio " + "1 a " * 50_000 + digits)
    assert len(run[0]) == 50_001 and run[0][-1] % 10**6 == 111111 and run[0][-1].bit_length() > 300_000
    assert run[1][0] == "a"
    assert catalog.collection_title("A" + " " * 100_000 + "x") == "A x"
    assert catalog.collection_title(" " * 100_000 + "- lista de x") == ""
    assert catalog.collection_title("- " * 100_000 + "Lista de x") == ""
    assert catalog.collection_title("–" * 100_000) == "" and catalog.content_sequence("Episódio 1" + " –" * 100_000)


# --- item and image ---

def test_item(parser, oracle, site):
    cases = [
        ("Filme [B]X[/B] 1080P e 720p Legendado Dublado", site("v.html#f"), "", None),
        ("Série Nacionalidade 4k", site("browse-x.html"), "t.jpg", None),
        ("Filme", site("browse-x.html"), "", "play"),
        ("Filme 10800p", site("v.html"), "", ""),
        ("", site("v.html"), "", None),
        ("[B][/B]", site("v.html"), "", None),
        ("Filme", "/relative.html", "", None),
        ("Filme", "https://other.example/v.html", "", None),
    ]
    for title, url, thumb, action in cases:
        assert parser.item(title, url, thumb, action) == oracle.item(title, url, thumb, action), title
    made = parser.item("Filme 4k", site("v.html#f"))
    assert made["url"] == site("v.html#f") and made["thumb"] == "" and made["art"] == {} and made["quality"] == "4k"
    assert list(made) == ["name", "url", "action", "thumb", "art", "info", "quality", "language"]
    assert parser.item(title=None, url=site("v.html")) is None
    kept = parser.item("Filme", site("browse-v.html"), None, 1)
    assert kept["thumb"] is None and kept["art"] == {} and kept["action"] == 1
    assert parser.item("Filme", site("v.html"), action=0)["action"] == "details"


def test_soup_and_image(catalog, parser, oracle, site):
    document = parser.soup("<p>x</p>")
    assert parser.soup(document) is document
    assert parser.soup("Ação".encode()).get_text() == "Ação"
    page = parser.soup('<div id=a><img data-src="" src="/p.jpg"></div><div id=b><img data-echo="x-echo-lzld.gif" '
                       'src="/q.jpg"></div><div id=c><img src="https://other.example/i.jpg"></div><div id=d>none</div>')
    assert parser.image(None, site()) == ""
    assert [parser.image(page.select_one(f"#{k}"), site()) for k in "abcd"] == [site("p.jpg"), "", "", ""]
    assert parser.image(page.select_one("img"), base=site("x/")) == site("p.jpg")


# --- pages against the oracle ---

def test_fixture_pages_match_the_oracle(catalog, parser, oracle, site):
    listing = fixture_page("listing_page.html", catalog)
    base = site("browse-acao-videos-3-date.html")
    record = parser.listings(listing.encode(), base)
    same(record, oracle.listings(listing.encode(), base))
    assert record["page"] == 3 and record["categories"] == [] and record["next_url"] == site("browse-acao-videos-4-date.html")
    same(parser.categories(fixture_page("category_page.html", catalog)),
         oracle.categories(fixture_page("category_page.html", catalog)))
    live = fixture_page("live_page.html", catalog)
    same(parser.channels(live), oracle.channels(live))
    title = fixture_page("title_page.html", catalog)
    same(parser.details(title, site("video-t.html")), oracle.details(title, site("video-t.html")))
    search = fixture_page("search_page.html", catalog)
    assert parser.search_sources(search, site("search.php")) == oracle.search_sources(search, site("search.php"))


def test_fixture_pages_name_their_entries_by_the_page_rules(catalog, parser, site):
    # A category card is named by all of its text, its count included; a card link whose title attribute is
    # white space only gives no item, although the link has text; a title page's title is its first h1, also
    # when a later h1 carries itemprop="name".
    categories = parser.categories(fixture_page("category_page.html", catalog))
    assert [item["name"] for item in categories] == ["Filmes", "Mais vistos", "Novos & recentes", "Séries 120 vídeos"]
    listing = parser.listings(fixture_page("listing_page.html", catalog), site("browse-acao-videos-3-date.html"))
    assert [item["name"] for item in listing["items"]] == ["Filme A (2020) Dublado 1080p", "D – parte"]
    assert parser.details(fixture_page("title_page.html", catalog), site("video-t.html"))["title"] == "Plain heading first"


def test_listing_edges(parser, site):
    base = site("browse-x.html")
    page = parser.listings(
        "<h1> </h1><h1>second</h1><div id=pm-grid><p>empty grid</p></div>"
        "<div class=thumbnail><h3><a href=/a.html title=''>From text</a></h3></div>"
        "<div class=thumbnail><h3><a href=/b.html title='   '>Blank title</a></h3></div>"
        "<div class=thumbnail><a href=/c.html>outside h3</a></div>"
        "<div class=thumbnail><h3><a href=/adult.html>pornografia</a></h3></div>"
        "<div class=thumbnail><h3><a href=/adult.html>Filme</a></h3></div>"
        "<ul class=pagination><li class=active>3a</li><li><a href='#'>»</a></li><li><a href=/p2.html>2</a></li>"
        "<li><a href=/n.html>Próxima</a></li></ul><a rel='next nofollow' href=/r.html>x</a>"
        "<div class=pm-category-subcats><a href=/browse-s.html>Sub</a></div>", base)
    assert page["title"] == "" and page["page"] == 1 and page["next_url"] == site("p2.html")
    assert [item["name"] for item in page["items"]] == ["From text", "Filme"]
    assert [item["kind"] for item in page["categories"]] == ["category"]
    empty = parser.listings(b"", base)
    assert empty == {"title": "Destaques", "items": [], "categories": [], "next_url": None, "page": 1,
                     "content": "videos"}
    rel = parser.listings("<a rel=next href=/r.html>x</a><a rel='next x' href=/s.html>y</a>", base)
    assert rel["next_url"] == site("r.html")


def test_merge_series(parser, oracle, site):
    def card(name, url, language, mediatype="tvshow", **extra):
        return {"name": name, "url": url, "info": {"title": name, "mediatype": mediatype}, "language": language,
                **extra}

    def cards():
        return [card("Série X (Dublado) - Lista de Episódios", "A", "Dublado"), card("Filme", "F", "", "movie"),
                card("SERIE X - Lista de Episódios", "B", "Legendado"), card("Série x - Lista de capítulos", "A", ""),
                card("Série X – Lista de Episódios", "C", "Dublado / Legendado", catalog_urls=["B", "D"]),
                card("Outra - Lista de Episódios", "O", "", catalog_urls=["O1", "O1"]),
                card("Outra - Lista de Episódios", "O2", "Nacional"), {"name": "bare"}]

    given = cards()
    merged = parser.merge_series(given)
    assert merged[0] is given[0] and merged is not given
    assert merged == oracle.merge_series(cards())
    assert merged[0]["catalog_urls"] == ["A", "B", "D"] and merged[0]["language"] == "Dublado / Legendado"
    assert merged[0]["name"] == "Série X" and merged[0]["info"]["title"] == "Série X"
    assert merged[2]["catalog_urls"] == ["O1", "O2"]
    with pytest.raises(KeyError):
        parser.merge_series([{"info": {"mediatype": "tvshow"}}])


def test_merge_content_items(parser, oracle):
    def entry(name, *variants, identity=None, group="Conteúdo", season=None):
        info = {"mediatype": "video"} if season is None else {"mediatype": "video", "season": season}
        return {"name": name, "identity": identity or name.lower(), "group": group, "info": info, "url": "x",
                "language": "?", "variants": [{"url": url, "language": language} for language, url in variants]}

    tables = [
        [entry("Filme A", ("Dublado", "u1")), entry("Filme A", ("Legendado", "u2"))],
        [entry("Filme A", ("Legendado", "u2")), entry("Filme A", ("Dublado", "u1"))],
        [entry("Episódio 1", ("Dublado", "u1")), entry("Capítulo 1", ("Legendado", "u2"))],
        [entry("Episódio 1", ("Dublado", "u1")), entry("Capítulo 1", ("Dublado", "u2"))],
        [entry("Episódio 1", ("Dublado", "u1")), entry("Capítulo 1", ("Dublado", "u1"), ("Dublado", "u3"))],
        [entry("Episódio 1", ("", "u1")), entry("Capítulo 1", ("Legendado", "u2"))],
        [entry("Episódio 1 Parte 1", ("", "u1")), entry("Episódio 1 Parte 2", ("", "u2"))],
        [entry("Episódio 1", ("Dublado", "u1"), season=1), entry("Episódio 1", ("Legendado", "u2"), season=2)],
        [entry("Filme", ("Dublado", "u1"), group="Ação"), entry("Filme", ("Dublado", "u2"), group="ACAO")],
        [entry("Episódio 1", ("Dublado", "u1")), entry("Capítulo 1", ("Dublado", "u2")),
         entry("Capitulo 1", ("Dublado", "u3"), identity="capítulo 1"), entry("Cap 1", ("Dublado", "u1"))],
        [entry("Filme", ("Legendado", "u1"), ("Dublado", "u2"), ("Dublado", "u1"), ("", "u3"))],
        [],
    ]
    counts = [1, 1, 1, 2, 1, 2, 2, 2, 1, 3, 1, 0]
    for table, count in zip(tables, counts):
        copy = json.loads(json.dumps(table))
        merged = parser.merge_content_items(iter(table))
        same(merged, oracle.merge_content_items(copy))
        assert len(merged) == count and all(item is table[0] or item in table for item in merged)
    with pytest.raises(KeyError):
        parser.merge_content_items([{"name": "x", "identity": "x", "group": ""}])
    with pytest.raises(IndexError):
        parser.merge_content_items([{"name": "x", "identity": "x", "group": "", "variants": []}])


def random_text(rng):
    return rng.choice(["Filme A", "Série B - Lista de Episódios", "Série B - Lista Completa de Capítulos",
                       "Episódio 2 Dublado", "Capítulo 2 Legendado", "pornografia", "  ", "", "Ação &amp; Cia",
                       "Temporada 2", "2ª Temporada", "Parte 3", "1080p Nacional", "Próxima", "»", "2", "3",
                       "Assistindo TV", "★ RC | Esportes", "CANAL 07", "canal 12", "12 HD", "Categoria",
                       "tags", "Notícias 24h"])


def random_href(rng, site):
    return rng.choice(["/a.html", "/b.html", "/browse-c.html", site("d.html"), "#", "javascript:x", "",
                       "https://other.example/e.html", "/topvideos.html", "/newvideos.html", "/pornografia.html",
                       "/player3/server.php?id=1", "/player3/ch.php?c=2", "/player3/ch.php?c=2#f", "/a.html#x"])


def random_page(rng, site, depth=0):
    pieces = []
    for _ in range(rng.randint(1, 5)):
        kind = rng.randrange(14)
        if kind < 3 or depth > 4:
            pieces.append(random_text(rng))
        elif kind == 3:
            title = rng.choice(["", f" title='{random_text(rng)}'"])
            rel = rng.choice(["", "", " rel=next", " rel='next x'"])
            pieces.append(f"<a href='{random_href(rng, site)}'{title}{rel}>{random_page(rng, site, depth + 1)}</a>")
        elif kind == 4:
            attribute = rng.choice(["src", "data-src", "data-echo", "data-original"])
            pieces.append(f"<img {attribute}='{random_href(rng, site)}'>")
        elif kind == 5:
            meta = rng.choice(["property='og:title'", "name='og:image'", "property='og:description'",
                               "name=description", "itemprop=uploadDate", "property=''"])
            content = rng.choice([random_text(rng), "2023-04-05T06:07:08-03:00", "2023-04-05", site("i.jpg")])
            pieces.append(f"<meta {meta} content='{content}'>")
        elif kind == 6:
            pieces.append(f"<iframe {rng.choice(['src', 'data-src'])}='{random_href(rng, site)}'></iframe>")
        else:
            name = rng.choice(["div", "section", "h1", "h2", "h3", "ul", "li", "dl", "dt", "dd", "span", "p"])
            classes = rng.choice(["", "thumbnail", "caption", "pagination", "active", "pm-category-subcats",
                                  "pm-li-category", "navslide-wrap", "catalog-row", "channel", "channel-card",
                                  "card-label", "name", "card-number", "number", "watch-channel-description"])
            extra = rng.choice(["", "", " id=pm-grid", " id=category-header", " itemprop=description",
                                " itemprop=name"])
            pieces.append(f"<{name} class='{classes}'{extra}>{random_page(rng, site, depth + 1)}</{name}>")
    return "".join(pieces)


def test_generated_pages_match_the_oracle(catalog, parser, oracle, site):
    rng = random.Random(23)
    base = site("browse-x.html")
    for _ in range(400):
        markup = random_page(rng, site)
        same(parser.listings(markup, base), oracle.listings(markup, base))
        same(parser.categories(markup, base), oracle.categories(markup, base))
        same(parser.channels(markup, base), oracle.channels(markup, base))
        try:
            expected = oracle.details(markup, base)
        except ValueError as error:
            with pytest.raises(ValueError, match=str(error)):
                parser.details(markup, base)
        else:
            same(parser.details(markup, base), expected)


# --- the live-TV page ---

def test_channels_edges(catalog, parser, site):
    tv = catalog.TV_HOME
    page = parser.channels(
        '<script id="rctv-portal-data">' + "[" * 5000 + "]" * 5000 + "</script>"
        '<section class=catalog-row><h2>Adulto pornografia</h2><a class=channel-card href=/c1.html><span class=card-label>'
        'Um</span></a></section>'
        '<section class=catalog-row><h2>rc | Esportes</h2><a class=channel-card href=/c1.html><span class=card-label>'
        'Assistindo</span></a><a class=channel-card href=/c1.html><span class=card-label>assistindo Um</span>'
        '<span class=number>CANAL 2147483648</span></a><a class=channel-card href=/c1.html><span class=name>Um'
        '</span></a></section>')
    assert [item["name"] for item in page["items"]] == ["Um"] and page["groups"] == {"Esportes": [tv + "c1.html"]}
    assert page["items"][0]["info"]["plot"] == "" and "channel_number" not in page["items"][0]
    assert page["items"][0]["info"]["sorttitle"] == "2147483648 Um"
    assert list(page) == ["title", "items", "categories", "groups", "next_url", "content"]


@pytest.mark.parametrize("portal", [
    '{"channels": [{"href": "/c1.html", "description": "Um &amp; <b>dois</b>"}, {"href": "/c1.html#x", '
    '"description": "Tr\\u00eas"}, {"href": "/c2.html", "description": 5}, [1], "x", {"href": 3}]}',
    '{"channels": [{"href": "/c1.html", "description": "a", "href": "/c2.html"}], "channels": {"x": 1}}',
    '{"channels": {"x": 1}, "channels": [{"description": "b", "href": "https://other.example/c1.html"}, '
    '{"href": "/c2.html", "description": "c", "extra": {"channels": [{"href": "/c1.html", "description": "d"}]}}]}',
    '{"channels": [{"href": "/c1.html", "description": "a", "description": null}]}',
    '[{"channels": []}]', '{"channels": [', '', 'NaN', '{"channels": [{"href": "/c1.html", "description": "\\ud800"}]}',
])
def test_channel_descriptions_from_portal_data(catalog, parser, oracle, portal):
    page = (f'<script id="rctv-portal-data">{portal}</script><section class=catalog-row><h2>G</h2>'
            '<a class=channel-card href=/c1.html><span class=card-label>Um</span></a>'
            '<a class=channel-card href=/c2.html><span class=card-label>Dois</span></a></section>')
    expected = oracle.channels(page)
    if "ud800" in portal:  # a lone surrogate gives no description (no JSON cache could store it)
        expected["items"][0]["info"]["plot"] = ""
    same(parser.channels(page), expected)


# --- title pages ---

def test_details_edges(parser, oracle, site):
    base = site("video-t.html")
    shape = ("<h1></h1><meta property=og:title content=T><dl><dt> CATEGORÍA </dt><dt>Categoria</dt><dt>Categorias</dt>"
             "<dd>loose<a>Ação</a><a></a><a>Drama</a></dd><dt>tags</dt><dd><a>pornografia</a></dd></dl>")
    record = parser.details(shape, base)
    same(record, oracle.details(shape, base))
    assert record["title"] == "" and record["categories"] == ["Ação", "", "Drama"] * 2
    assert record["info"]["genre"] is record["categories"]
    with pytest.raises(ValueError, match="Adult content is not enabled"):
        parser.details("<h1>x</h1><dl><dt>tags</dt><dt>categoria</dt><dd><a>pornografia</a></dd></dl>", base)
    live = ("<meta property=og:image content='https://other.example/i.jpg'><a href=/player3/ch.php?c=1>x</a>"
            "<a href='/player3/ch.php?c=1#y'>y</a><a href=/other.html>z</a>")
    record = parser.details(live, base)
    same(record, oracle.details(live, base))
    assert record["is_live"] and record["title"] == "Vídeo" and record["art"] == {"thumb": "", "poster": ""}
    assert record["players"] == [site("player3/ch.php?c=1")]


def test_details_reads_a_long_definition_list_once(parser, site):
    # 2000 terms before one dd of 2000 links: each term reads the same links, and the lists keep 200 each.
    shape = "<dl>" + "<dt>categoria</dt>" * 2000 + "<dd>" + "<a>Ação</a>" * 2000 + "<a>pornografia</a></dd></dl>"
    assert len(shape) > 30_000
    with pytest.raises(ValueError):
        parser.details("<h1>x</h1>" + shape, site("v.html"))
    big = "<h1>x</h1><dl>" + "<dt>tags</dt>" * 200_000 + "<dd>" + "<a>t</a>" * 200_000 + "</dd></dl>"
    assert len(big) > 4 << 20
    record = parser.details(big, site("v.html"))
    assert record["info"]["tag"] == ["t"] * 200 and record["categories"] == []


def test_content_items(parser, oracle, site):
    base = site("serie.html")
    description = ("<div itemprop=description><h2>Temporada 2</h2><p>Episódio 1 <a href=/e1d.html>Dublado</a>"
                   "</p><p>Capítulo 1 <a href=/e1l.html>Legendado</a></p><h2>Parte 2</h2><p>Episódio 3 Parte 2 "
                   "<a href=/e3.html>Assistir</a></p><p>Filme pornografia <a href=/x.html>ver</a></p>"
                   "<p>Filme <a href=https://other.example/>a</a></p></div>")
    for title in ("Série A", "Série A - 3ª Temporada - Lista de Episódios"):
        page = f"<h1>{title}</h1>{description}<div class=thumbnail><h3><a href=/r.html>Rel</a></h3></div>"
        same(parser.details(page, base), oracle.details(page, base))
    document = parser.soup(description)
    items = parser.content_items(document.select_one("div"), base, "Série A", "")
    assert [item["group"] for item in items] == ["2ª Temporada", "Parte 2"]
    assert items[0]["info"]["season"] == 2 and items[0]["info"]["tvshowtitle"] == "Série A"
    assert parser.content_items(None, base, "Série A", "") == []


# --- search pages and search maps ---

def test_search_sources(parser, site):
    page = ("<script>var a = {nome: 'mapa.txt'}; b = {nome : \"/m/mapa.txt\"}; c = {nome: 'mapa.txt'};"
            "d = {Nome: 'x.txt'}; e = {nome 'y.txt'}; f = {nome: 'z.txt.gz'}</script><p>nome: 'p.txt'</p>")
    assert parser.search_sources(page, site("busca/")) == [site("busca/mapa.txt"), site("m/mapa.txt")]


def test_generated_search_pages_match_the_oracle(parser, oracle, site):
    rng = random.Random(9)
    parts = ["nome", "Nome", " ", ":", "'", '"', "a.txt", ".txt", "x", "/m.txt", "_", "é", "\n", "nome:'m.txt'"]
    for _ in range(2000):
        script = "".join(rng.choice(parts) for _ in range(rng.randint(0, 16)))
        page = "<script>" + script.replace("<", "") + "</script>"
        assert parser.search_sources(page, site()) == oracle.search_sources(page, site()), script
    hostile = "<script>" + "nome:'x " * 300_000 + "</script>"
    assert parser.search_sources(hostile, site()) == []
    assert parser.search_sources(hostile.replace("</script>", "a.txt'</script>"), site())[0].endswith("a.txt")


def test_search_maps(catalog, parser, oracle, site):
    text = ("\ufeffO Filme <b>(2020)</b> - <a href=\"/f.html\">x</a> <a href='/g.html'>y</a>\n"
            "<a href=/bare.html>no quotes</a>\nsem link\nTop -- <A\nclass=x\nhref='/t.html?a&amp;b'>\n"
            "Pornografia <a href=\"/p.html\">x</a>\nFilme \0Nulo <a href=\"/p.html\">x</a>\n"
            "Repetido <a href=\"/f.html\">x</a>\nCategoria <a href=\"/browse-c.html\">c</a>\n"
            "<i></i> <a href='https://other.example/o.html'>o</a>\n<a href=''> <a href='/first.html'>")
    for content in (text, text.encode("utf-8-sig"), text.encode() + b"\xff <a href='/bad.html'>"):
        assert parser.search_records(content) == oracle.search_records(content)
        entries = parser.search_entries(content)
        assert iter(entries) is entries
        assert list(entries) == list(oracle.search_entries(content))
        same(parser.search_index(content), oracle.search_index(content))
    records = parser.search_records(text[1:].encode("utf-8-sig"))
    assert records[0] == ("O Filme <b>(2020)</b> - ", "/f.html") and ("Filme Nulo ", "/p.html") in records
    entries = list(parser.search_entries(text, base=site()))
    assert ("Filme \0Nulo", site("p.html")) in entries and ("Top", site("t.html?a&b")) in entries
    index = parser.search_index(content=text)
    assert [item["action"] for item in index if item["url"].endswith("c.html")] == ["browse"]


def random_map(rng):
    parts = ["Filme", " - ", "<b>", "</b>", "&amp;", "<a ", "<A\t", "href=", "HREF=", "'", '"', "/x.html", "/y.html",
             ">", "\n", "\r\n", " ", "x", "<", "pornografia", "\0", "\ufeff", "é", "\u00a0"]
    return "".join(rng.choice(parts) for _ in range(rng.randint(0, 40)))


def test_generated_search_maps_match_the_oracle(parser, oracle):
    rng = random.Random(3)
    for _ in range(3000):
        text = random_map(rng)
        assert parser.search_records(text) == oracle.search_records(text), repr(text)
        assert list(parser.search_entries(text)) == list(oracle.search_entries(text)), repr(text)


def test_hostile_search_map_reads_in_linear_time(parser):
    lines = "<a x\n" * (2 << 20 // 5)
    assert parser.search_records(lines) == [] and list(parser.search_entries(lines)) == []
    one_line = "<a " * 700_000 + "href='/x.html'"
    assert parser.search_records(one_line) == [("", "/x.html")]
    text = "Filme " + "<" * 1_000_000 + " "
    assert parser.search_records(text + "<a href='/f.html'>") == [(text, "/f.html")]
    assert list(parser.search_entries(text + "<a href='/f.html'>")) == [("Filme " + "<" * 1_000_000, parser.item(
        "x", parser.search_index("x <a href='/f.html'>")[0]["url"])["url"])]
