"""resources.lib.sources.shared.content: ContentParser's token walk, rows, entries and parse."""
from urllib.parse import urljoin, urlsplit

import pytest

BASE = "https://site.example/video-b.html"
SITE = "https://site.example/"
BREAK = ("break", None)


def site_url(href, base):
    """A resolver like the site-link rule: the site's own addresses only."""
    if href is None:
        raise ValueError("Unsupported site link")
    url = urljoin(base, href)
    if urlsplit(url).hostname != "site.example":
        raise ValueError("Unsupported site link")
    return url


@pytest.fixture(scope="module")
def content(addon_modules):
    import resources.lib.sources.shared.content

    return resources.lib.sources.shared.content


@pytest.fixture(scope="module")
def models(addon_modules):
    import resources.lib.sources.shared.models

    return resources.lib.sources.shared.models


@pytest.fixture
def parser(content):
    return content.ContentParser(site_url)


def link(url, label):
    return ("link", {"url": url, "label": label})


def rows_of(content, parser, markup):
    return list(parser._rows(content._HtmlDocument(markup), BASE))


def entry_view(entry):
    assert all(option.referer == BASE for option in entry.options)
    return (entry.name, entry.identity, entry.group,
            [(option.url, option.label, option.language, option.needs_title) for option in entry.options])


def test_class_shape(content, parser):
    assert content.ContentParser.BLOCK_TAGS == frozenset(
        "p div li tr section article blockquote ul ol table thead tbody tfoot h1 h2 h3 h4 h5 h6".split())
    assert content.ContentParser.SKIP_TAGS == frozenset("script style noscript template form button".split())
    assert content.ContentParser(url_resolver=site_url).url_resolver is site_url
    assert parser.url_resolver is site_url and parser.BLOCK_TAGS is content.ContentParser.BLOCK_TAGS
    assert [name for name in vars(content.ContentParser) if name in ("_tokens", "_rows", "_entry", "parse")] == \
        ["_tokens", "_rows", "_entry", "parse"]


# --- tokens and rows ---

@pytest.mark.parametrize("markup, rows", [
    # A line break splits a block; two paragraphs keep the line break between them as a row of its own.
    ("<div>one<br>two</div>", [[("text", "one")], [("text", "two")]]),
    ("<p>one</p>\n<p>two</p>", [[("text", "one")], [("text", "\n")], [("text", "two")]]),
    # Consecutive breaks give no empty rows.
    ("<p><br><br>x<br><br></p><br>y", [[("text", "x")], [("text", "y")]]),
    ("<p>Ep 1: <a href='/1'>A</a> <a href='/2'>B</a></p>",
     [[("text", "Ep 1: "), link(SITE + "1", "A"), ("text", " "), link(SITE + "2", "B")]]),
    # Links that give nothing: the page itself, an empty label, a refused address (the walk goes on).
    ("<p><a href='video-b.html'>self</a><a href='/e'></a><a href='/i'><img src='x'></a><a>no href</a>"
     "<a href='https://other.example/x'>foreign</a><a href='/ok'>ok</a></p>", [[link(SITE + "ok", "ok")]]),
    # Labels: a non-empty title wins over the text; a title of blanks alone cleans to nothing.
    ("<a href='/t' title='Filme &amp;  [B]T[/B]'>text</a><a href='/e' title=''>from text</a>"
     "<a href='/b' title='   '>blank title</a><a href='/m'><b> Bold </b> plain </a>",
     [[link(SITE + "t", "Filme & T"), link(SITE + "e", "from text"), link(SITE + "m", "Bold plain")]]),
    # Nothing inside a link is walked: no nested link, no text, no break.
    ("<a href='/out'>out <a href='/in'>in</a><br><p>x</p></a>", [[link(SITE + "out", "out in x")]]),
    # A heading gives its token, then its own content, in one row.
    ("<h2><a href='/e1'>Episódio  1</a></h2>", [[("heading", "Episódio 1"), link(SITE + "e1", "Episódio 1")]]),
    ("<h3>Temporada <i>2</i></h3>", [[("heading", "Temporada 2"), ("text", "Temporada "), ("text", "2")]]),
    ("<p role='heading'>R</p><p role='Heading'>S</p>", [[("heading", "R"), ("text", "R")], [("text", "S")]]),
    # A styled span heads without a break of its own; only the two large sizes count, on a span only.
    ("<p>a <span style='COLOR: red; FONT-SIZE : XX-LARGE'>Big</span></p>",
     [[("text", "a "), ("heading", "Big"), ("text", "Big")]]),
    ("<p><span style='font-size:x-large'>X</span><span style='font-size: large'>L</span></p>"
     "<div style='font-size: x-large'>D</div><span>plain</span>",
     [[("heading", "X"), ("text", "X"), ("text", "L")], [("text", "D")], [("text", "plain")]]),
    # Silenced subtrees and comments give nothing, links included.
    ("<p>k<!-- <a href='/c'>c</a> --><script>s</script><style>st</style><noscript><a href='/n'>n</a></noscript>"
     "<template><a href='/t'>t</a></template><form><button><a href='/b'>b</a></button></form>e</p>",
     [[("text", "k"), ("text", "e")]]),
    ("<table><tr><td>a</td><td>b</td></tr></table>", [[("text", "a"), ("text", "b")]]),
    # Lone surrogates of a str page reach the tokens as they are.
    ("<p>x\ud800<a href='/s' title='\udc00t'>l</a></p>", [[("text", "x\ud800"), link(SITE + "s", "\udc00t")]]),
])
def test_rows(content, parser, markup, rows):
    assert rows_of(content, parser, markup) == rows


def test_tokens_in_order_with_one_shared_break(content, parser):
    tokens = list(parser._tokens(content._HtmlDocument("<p>a<br>b</p><div></div>"), BASE))
    assert tokens == [BREAK, ("text", "a"), BREAK, ("text", "b"), BREAK, BREAK, BREAK]
    assert all(token is tokens[0] for token in tokens if token == BREAK)


@pytest.mark.parametrize("pick, rows", [
    (lambda document: document.select_one("script"), []),
    (lambda document: document.select_one("p"), [[("text", "text "), ("text", "x")]]),
    (lambda document: list(document.select_one("p").children)[0], [[("text", "text ")]]),
    (lambda document: list(document.select_one("p").children)[2], []),  # a comment
    (lambda document: None, []),
    (lambda document: "a plain str is no node", []),
    (lambda document: 5, []),
])
def test_any_description_node(content, parser, pick, rows):
    document = content._HtmlDocument("<p>text <b>x</b><!--c--></p><script>s</script>")
    found = list(parser._rows(pick(document), BASE))
    assert found == rows
    if rows and len(rows[0]) == 1:
        assert type(found[0][0][1]) is str


def test_rows_are_lazy(content):
    resolved = []

    def recording(href, base):
        resolved.append(href)
        return site_url(href, base)

    parser = content.ContentParser(recording)
    rows = parser._rows(content._HtmlDocument("<p><a href='/1'>1</a></p><p><a href='/2'>2</a></p>"), BASE)
    assert next(rows) == [link(SITE + "1", "1")] and resolved == ["/1"]
    assert next(rows) == [link(SITE + "2", "2")] and list(rows) == [] and resolved == ["/1", "/2"]


def test_errors_other_than_value_errors_propagate(content):
    def failing(href, base):
        raise KeyError(href)

    rows = content.ContentParser(failing)._rows(content._HtmlDocument("<p>x</p><a href='/k'>k</a>"), BASE)
    assert next(rows) == [("text", "x")]
    with pytest.raises(KeyError):
        next(rows)


@pytest.mark.parametrize("stage", ["_rows", "_tokens"])
def test_a_resolver_that_drains_its_own_walk_meets_a_running_generator(content, stage):
    """The walk is a generator to its resolver: calling it again while it runs raises ValueError."""
    seen = []

    def draining(href, base):
        try:
            seen.append(list(walk))
        except ValueError as error:
            seen.append(str(error))
        return site_url(href, base)

    parser = content.ContentParser(draining)
    walk = getattr(parser, stage)(content._HtmlDocument("<p><a href='/1'>1</a></p><p>b</p>"), BASE)
    walked = list(walk)
    assert seen == ["generator already executing"]
    if stage == "_rows":
        assert walked == [[link(SITE + "1", "1")], [("text", "b")]]
    else:
        assert walked == [BREAK, link(SITE + "1", "1"), BREAK, BREAK, ("text", "b"), BREAK]


def test_replaced_stages_are_called_through_the_instance(content):
    seen = []

    class Marking(content.ContentParser):
        BLOCK_TAGS = content.ContentParser.BLOCK_TAGS | {"em"}

        def _tokens(self, node, base):
            seen.append(getattr(node, "name", str(node)))
            if getattr(node, "name", None) == "i":
                return iter([("heading", "I")])
            return super()._tokens(node, base)

    parser = Marking(site_url)
    rows = parser._rows(content._HtmlDocument("<p>a<em>b</em><i>c</i></p>"), BASE)
    assert seen == []  # the walk starts with the first row
    rows = list(rows)
    assert rows == [[("text", "a")], [("text", "b")], [("heading", "I")]]
    assert seen == ["[document]", "p", "a", "em", "b", "i"]

    class Silent(content.ContentParser):
        SKIP_TAGS = frozenset({"p"})

    assert list(Silent(site_url)._rows(content._HtmlDocument("<p>a</p><div>b</div>"), BASE)) == [[("text", "b")]]

    class Pairs(content.ContentParser):
        def _tokens(self, node, base):
            return iter([["text", "x"], ("break", None), ("text", "y")])

    assert list(Pairs(site_url)._rows(None, BASE)) == [[("text", "x")], [("text", "y")]]


def test_deep_descriptions_walk_without_recursion(content, parser):
    depth = 100000
    markup = "<span>" * depth + "<a href='/deep'>Deep title</a>" + "</span>" * depth
    entries = parser.parse(content._HtmlDocument(markup), BASE, "")
    assert [entry_view(entry) for entry in entries] == [
        ("Deep title", "deep title", "", [(SITE + "deep", "Deep title", "", False)])]

    # A replaced walk recurses through Python, which stops it at its recursion limit.
    class Passing(content.ContentParser):
        def _tokens(self, node, base):
            return super()._tokens(node, base)

    with pytest.raises(RecursionError):
        Passing(site_url).parse(content._HtmlDocument(markup), BASE, "")


# --- entries ---

EP = "https://site.example/serie/"


@pytest.mark.parametrize("row, language, expected", [
    ([("text", "Episódio 5 – "), link(EP + "ep5", "Assistir")], "",
     ("Episódio 5", "episodio 5", [(EP + "ep5", "Assistir", "", True)])),
    ([link(EP + "a", "Filme Y"), ("heading", "Filme Y")], "", ("Filme Y", "filme y", [(EP + "a", "Filme Y", "", False)])),
    ([("heading", "H"), link(EP + "a", "Filme X (Dublado)")], "",
     ("Filme X", "filme x", [(EP + "a", "Filme X (Dublado)", "Dublado", False)])),
    ([("text", "Opção 1:"), link(EP + "a", "Assistir"), ("text", "Versão estendida")], "",
     ("Opção 1: Versão estendida", "opcao 1: versao estendida", [(EP + "a", "Assistir", "", True)])),
    # Only option labels: the name comes from the first address, the identity is that address.
    ([("text", "Opção 2 -"), link(EP + "episodio-12_0a1b2c3d4e.html?x=1", "Assistir")], "",
     ("episodio 12", EP + "episodio-12_0a1b2c3d4e.html?x=1",
      [(EP + "episodio-12_0a1b2c3d4e.html?x=1", "Assistir", "", True)])),
    ([link(EP + "episodio-12_0A1B2C3D4E.html", "Player 2")], "",
     ("episodio 12_0A1B2C3D4E", EP + "episodio-12_0A1B2C3D4E.html", [(EP + "episodio-12_0A1B2C3D4E.html", "Player 2", "", True)])),
    ([link(EP + "episodio-12_0a1b2c3.html", "720p")], "",
     ("episodio 12_0a1b2c3", EP + "episodio-12_0a1b2c3.html", [(EP + "episodio-12_0a1b2c3.html", "720p", "", True)])),
    ([link(EP + ".html", "ver")], "", ("", EP + ".html", [(EP + ".html", "ver", "", True)])),
    ([link(EP + "t%C3%ADtulo-um.html", "ver")], "", ("título um", EP + "t%C3%ADtulo-um.html",
                                                      [(EP + "t%C3%ADtulo-um.html", "ver", "", True)])),
    ([link(EP + "a%2Fb-c.html#f", "ver")], "", ("b c", EP + "a%2Fb-c.html#f", [(EP + "a%2Fb-c.html#f", "ver", "", True)])),
    # A language tag alone is no option label: it names the entry, whose identity is then empty.
    ([("text", "(Dublado)"), link(EP + "a", "Assistir")], "", ("(Dublado)", "", [(EP + "a", "Assistir", "", True)])),
    # Languages: the label first, then the whole address path, then the row's language.
    ([link(EP + "a", "DUBLADO")], "", ("Vídeo", EP + "a", [(EP + "a", "Dublado", "Dublado", False)])),
    ([link(EP + "legendado/ep-1", "Assistir")], "",
     ("Vídeo", EP + "legendado/ep-1", [(EP + "legendado/ep-1", "Legendado", "Legendado", False)])),
    ([link(EP + "a", "Opção 2")], "", ("Vídeo", EP + "a", [(EP + "a", "Opção 2", "", True)])),
    ([link(EP + "a", "Opção 2")], "Nacional", ("Vídeo", EP + "a", [(EP + "a", "Nacional", "Nacional", False)])),
    ([link(EP + "a", "Filme Z")], "", ("Filme Z", "filme z", [(EP + "a", "Filme Z", "", False)])),
    ([link(EP + "a", "Filme Z")], "Dublado", ("Filme Z", "filme z", [(EP + "a", "Filme Z", "Dublado", False)])),
    # Nothing is merged: two links to one address are two options.
    ([("text", "Filme W:"), link(EP + "a", "Dublado"), ("text", "/"), link(EP + "a", "Dublado")], "",
     ("Filme W", "filme w", [(EP + "a", "Dublado", "Dublado", False)] * 2)),
])
def test_entry(parser, models, row, language, expected):
    for group in ("", "Temporada 1"):
        entry = parser._entry(row, group, language, BASE)
        assert isinstance(entry, models.ContentEntry)
        assert all(isinstance(option, models.ContentLink) for option in entry.options)
        name, identity, options = expected
        assert entry_view(entry) == (name, identity, group, options)


@pytest.mark.parametrize("url", ["video", "a.HTML", "", "https://site.example", "https://site.example/x/"])
def test_entry_names_video_without_an_html_page(parser, url):
    assert parser._entry(row=[link(url, "ver")], group="", language="", base=BASE).name == "Vídeo"


def test_entry_reads_a_row_that_changes_while_read(parser):
    """Comparing a token's kind runs its own code, which may empty the row list being read."""

    class Kind(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            row.clear()
            return str.__eq__(self, other)

    row = [(Kind("text"), "Filme Z"), link(EP + "a", "Filme Z")]
    with pytest.raises(ValueError):
        parser._entry(row, "", "", BASE)  # the link went with the emptied row


def test_entry_needs_a_link(parser):
    with pytest.raises(ValueError):
        parser._entry([("text", "no link")], "", "", BASE)


# --- parse ---

def parse(content, parser, markup, title=""):
    return [entry_view(entry) for entry in parser.parse(content._HtmlDocument(markup), BASE, title)]


HEADING_160 = "Legendado " + "x" * 150


@pytest.mark.parametrize("markup, title, expected", [
    ("<p>Legendado, sem links</p><p>nada</p>", "", []),
    # Rows before any heading: the group is empty and the language is the title's.
    ("<p>Filme A: <a href='/d'>Dublado</a> <a href='/l'>Legendado</a></p>", "Filme A (Nacional)",
     [("Filme A", "filme a", "", [(SITE + "d", "Dublado", "Dublado", False), (SITE + "l", "Legendado", "Legendado", False)])]),
    ("<p>Legendado</p><p><a href='/x'>Assistir</a></p>", "Filme (Dublado)",
     [("Vídeo", SITE + "x", "", [(SITE + "x", "Dublado", "Dublado", False)])]),
    # A heading row that is an option label sets the language and keeps the group.
    ("<h2>Dublado</h2><p><a href='/x'>Assistir</a></p>", "",
     [("Vídeo", SITE + "x", "", [(SITE + "x", "Dublado", "Dublado", False)])]),
    # A heading row that names a group and a language sets both (the group without the language tag).
    ("<h3>Temporada 2 - Legendado</h3><p>Ep 1 <a href='/1'>Assistir</a></p>", "",
     [("Ep 1", "ep 1", "Temporada 2", [(SITE + "1", "Legendado", "Legendado", False)])]),
    # A season heading after a language heading: the group, and the title's language again.
    ("<h2>Legendado</h2><h3><b>Temporada</b> 3</h3><p>Ep 1 <a href='/1'>Assistir</a></p>", "Série (Nacional)",
     [("Ep 1", "ep 1", "Temporada 3", [(SITE + "1", "Nacional", "Nacional", False)])]),
    # 160 characters may head a group, 161 may not.
    (f"<h2>{HEADING_160}</h2><p><a href='/x'>Filme</a></p>", "",
     [("Filme", "filme", HEADING_160, [(SITE + "x", "Filme", "Legendado", False)])]),
    (f"<h2>{HEADING_160}x</h2><p><a href='/x'>Filme</a></p>", "", [("Filme", "filme", "", [(SITE + "x", "Filme", "", False)])]),
    # A heading with more text in its row is no heading row; a heading holding a link yields an entry.
    ("<p><span style='font-size:x-large'>Temporada 2</span> e mais</p><p><a href='/x'>Filme</a></p>", "",
     [("Filme", "filme", "", [(SITE + "x", "Filme", "", False)])]),
    ("<h2>Temporada 1</h2><h2><a href='/e1'>Episódio 1</a></h2>", "",
     [("Episódio 1", "episodio 1", "Temporada 1", [(SITE + "e1", "Episódio 1", "", False)])]),
    # A row that begins with links to two titles is split; one title in two languages is not.
    ("<p><a href='/a'>Filme A</a> <a href='/b'>Filme B</a></p>", "",
     [("Filme A", "filme a", "", [(SITE + "a", "Filme A", "", False)]),
      ("Filme B", "filme b", "", [(SITE + "b", "Filme B", "", False)])]),
    ("<p><a href='/d'>Filme A (Dublado)</a> <a href='/l'>FILME A (Legendado)</a></p>", "",
     [("Filme A", "filme a", "", [(SITE + "d", "Filme A (Dublado)", "Dublado", False),
                                  (SITE + "l", "FILME A (Legendado)", "Legendado", False)])]),
    ("<p>Assistir: <a href='/d'>Dublado</a> <a href='/l'>Legendado</a></p>", "",
     [("Vídeo", SITE + "d", "", [(SITE + "d", "Dublado", "Dublado", False), (SITE + "l", "Legendado", "Legendado", False)])]),
    ("<p><a href='/a'>Filme A</a> <a href='/b'>Filme B</a> <a href='/c-legendado.html'>Legendado</a></p>", "",
     [("Filme A", "filme a", "", [(SITE + "a", "Filme A", "", False)]),
      ("Filme B", "filme b", "", [(SITE + "b", "Filme B", "", False)]),
      ("c legendado", SITE + "c-legendado.html", "", [(SITE + "c-legendado.html", "Legendado", "Legendado", False)])]),
    # Nothing is merged across rows.
    ("<p><a href='/a'>Filme A</a></p><p><a href='/a'>Filme A</a></p>", "",
     [("Filme A", "filme a", "", [(SITE + "a", "Filme A", "", False)])] * 2),
])
def test_parse(content, parser, markup, title, expected):
    assert parse(content, parser, markup, title) == expected


def test_parse_of_nothing_reads_nothing(content):
    class Refusing(content.ContentParser):
        def _rows(self, description, base):
            raise AssertionError("not called")

    assert Refusing(site_url).parse(None, BASE, "Filme") == []


def test_parse_calls_replaced_rows_and_entries(content):
    calls = []

    class Recording(content.ContentParser):
        def _rows(self, description, base):
            yield [("heading", "Temporada 9"), ("text", "Temporada 9")]
            yield [link(SITE + "x", "Filme"), link(SITE + "y", "Outro")]

        def _entry(self, row, group, language, base):
            calls.append((row, group, language, base))
            return len(calls)

    assert Recording(site_url).parse(object(), BASE, "T (Dublado)") == [1, 2]
    assert calls == [([link(SITE + "x", "Filme")], "Temporada 9", "Dublado", BASE),
                     ([link(SITE + "y", "Outro")], "Temporada 9", "Dublado", BASE)]


def test_parse_lets_errors_through(content):
    def failing(href, base):
        raise RuntimeError("resolver broke")

    with pytest.raises(RuntimeError, match="resolver broke"):
        content.ContentParser(failing).parse(content._HtmlDocument("<a href='/x'>x</a>"), BASE, "")


# --- the walk against the same rules over Beautiful Soup's tree ---

def reference_tokens(node, base, clean_text):
    """The walk as the rules state it, recursive, over a Beautiful Soup tree."""
    import re

    import bs4

    from resources.lib.sources.shared.content import ContentParser

    if isinstance(node, bs4.Comment):
        return
    if isinstance(node, bs4.NavigableString):
        yield ("text", str(node))
        return
    if not isinstance(node, bs4.Tag) or node.name in ContentParser.SKIP_TAGS:
        return
    if node.name == "a":
        try:
            address = site_url(node.get("href"), base)
        except ValueError:
            return
        label = clean_text(node.get("title") or node.get_text(" ", strip=True))
        if address != base and label:
            yield ("link", {"url": address, "label": label})
        return
    boundary = node.name == "br" or node.name in ContentParser.BLOCK_TAGS
    if boundary:
        yield BREAK
    large = re.search(r"font-size\s*:\s*(?:x-large|xx-large)", node.get("style", ""), re.I)
    if node.name in {"h1", "h2", "h3", "h4", "h5", "h6"} or node.get("role") == "heading" or \
            (node.name == "span" and large):
        yield ("heading", clean_text(node.get_text(" ", strip=True)))
    for child in node.children:
        yield from reference_tokens(child, base, clean_text)
    if boundary and node.name != "br":
        yield BREAK


def random_description(rng, depth=0):
    pieces = []
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(12)
        if kind < 3 or depth > 5:
            pieces.append(rng.choice(["Episódio 1: ", " - ", "\n", "Dublado", "  ", "Temporada 2", "&amp; x"]))
        elif kind == 3:
            pieces.append("<br>")
        elif kind == 4:
            href = rng.choice(["/e1.html", "video-b.html", "https://other.example/", ""])
            title = rng.choice(["", " title='Filme T'", " title=''"])
            pieces.append(f"<a href='{href}'{title}>{random_description(rng, depth + 1)}</a>")
        elif kind == 5:
            pieces.append(f"<!-- {rng.choice(['c', '<a href=/x>x</a>'])} -->")
        else:
            name = rng.choice(["p", "div", "span", "h2", "b", "li", "script", "button", "section", "i"])
            attributes = rng.choice(["", " style='font-size: XX-large'", " role='heading'", " style='font-size:large'"])
            pieces.append(f"<{name}{attributes}>{random_description(rng, depth + 1)}</{name}>")
    return "".join(pieces)


def test_walk_matches_the_rules_over_beautiful_soup(content, parser):
    import random
    import warnings

    bs4 = pytest.importorskip("bs4")
    from resources.lib.sources.shared.text import clean_text

    rng = random.Random(11)
    for _ in range(300):
        markup = random_description(rng)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            soup = bs4.BeautifulSoup(markup, "html.parser")
        assert list(parser._tokens(content._HtmlDocument(markup), BASE)) == \
            list(reference_tokens(soup, BASE, clean_text)), markup
