"""The HTML face of resources.lib.sources.shared.content against Beautiful Soup with html.parser."""
import gc
import os
import warnings

import pytest

bs4 = pytest.importorskip("bs4")

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(__file__)), "html", "fixtures")
PAGES = ["listing_page.html", "title_page.html", "category_page.html", "live_page.html", "search_page.html"]
SELECTORS = ["a", "div", "p", "li a[href]", "#pm-grid .thumbnail", ".caption h3 a[href]", "dl > dt", "ul li",
             "meta[property=\"og:title\"]", "h1, h2, .caption", "[itemprop=description] p", "img[src]"]

INLINE = ("<!DOCTYPE html><div id=top class=' a  b ' data-x=1><p>One &amp; <b>two</b><!-- note --> three</p>"
          "<script>var s = '<p>';</script><br><a href=/x rel='next nofollow' title=''>link</a>"
          "<![CDATA[raw]]><ul><li>i1<li>i2</ul></div><p>tail\u00a0</p>")


@pytest.fixture(scope="module")
def content(addon_modules):
    import resources.lib.sources.shared.content

    return resources.lib.sources.shared.content


def pages():
    for name in PAGES:
        with open(os.path.join(FIXTURES, name), "rb") as page:
            yield name, page.read()
    yield "inline", INLINE.encode()


def soup(markup):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if isinstance(markup, bytes):
            return bs4.BeautifulSoup(markup, "html.parser", from_encoding="utf-8")
        return bs4.BeautifulSoup(markup, "html.parser")


def child_view(node, comment_type, string_type):
    """A child as ("tag", name), ("comment", text) or ("string", text), for either tree."""
    if isinstance(node, comment_type):
        return ("comment", str(node))
    if isinstance(node, string_type):
        return ("string", str(node))
    return ("tag", node.name)


def element_view(element, comment_type, string_type):
    parent = element.parent
    return (element.name, element.attrs, element.get_text(), element.get_text(" ", True), element.get_text("|"),
            parent.name if parent is not None else None,
            [child_view(child, comment_type, string_type) for child in element.children])


@pytest.mark.parametrize("name, markup", list(pages()), ids=[name for name, _ in pages()])
def test_selections_read_as_beautiful_soup_reads_them(content, name, markup):
    ours, theirs = content._HtmlDocument(markup), soup(markup)
    assert ours.get_text() == theirs.get_text()
    assert ours.get_text("\n", True) == theirs.get_text("\n", True)
    assert [child_view(c, content._HtmlComment, content._HtmlString) for c in ours.children] == \
        [child_view(c, bs4.Comment, bs4.NavigableString) for c in theirs.children]
    for selector in SELECTORS:
        found, expected = ours.select(selector), theirs.select(selector)
        assert [element_view(e, content._HtmlComment, content._HtmlString) for e in found] == \
            [element_view(e, bs4.Comment, bs4.NavigableString) for e in expected], selector
        first, expected_first = ours.select_one(selector), theirs.select_one(selector)
        assert (first is None) == (expected_first is None)
        if first is not None:
            assert first.attrs == expected_first.attrs
            # A search inside an element gives its descendants only.
            scoped = "a, p, div, span, li, img, b"
            assert [e.name for e in first.select(scoped)] == [e.name for e in expected_first.select(scoped)]
            for attribute in ("class", "href", "id", "rel", "missing"):
                assert first.get(attribute) == expected_first.get(attribute)


@pytest.mark.parametrize("markup", [INLINE, INLINE.encode(), "caf\u00e9 <b>\u00e9</b>"])
def test_text_and_bytes_are_read_as_beautiful_soup_reads_them(content, markup):
    assert content._HtmlDocument(markup).get_text() == soup(markup).get_text()


def test_document_and_element_basics(content):
    document = content._HtmlDocument(INLINE)
    assert (document.name, document.attrs, document.parent, document.get("id"), document.get("id", 3)) == \
        ("[document]", {}, None, None, 3)
    top = document.select_one("#top")
    assert top.parent == document and top.parent is document
    assert top.get("class") == ["a", "b"] and top.get("rel") is None and top.get("data-x") == "1"
    assert top.select_one("a").get("rel") == ["next", "nofollow"] and top.select_one("a").get("title") == ""
    assert document.select_one("table") is None and document.select("table") == []
    bold = document.select_one("b")
    assert bold.find_parent("div") == top and bold.find_parent("p").name == "p"
    assert bold.find_parent("table") is None and bold.find_parent() == bold.parent
    assert bold.find_parent("[document]") is document
    # New objects of one element are equal and hash alike; other elements differ.
    assert document.select_one("b") == bold and hash(document.select_one("b")) == hash(bold)
    assert bold != top and len({bold, document.select_one("b"), top}) == 2


def test_string_nodes_are_str_subclasses(content):
    children = list(content._HtmlDocument(INLINE).select_one("p").children)
    assert [type(c).__name__ for c in children] == ["_HtmlString", "_HtmlElement", "_HtmlComment", "_HtmlString"]
    assert children[0] == "One & " and isinstance(children[0], str)
    assert isinstance(children[2], content._HtmlString) and children[2] == " note "
    assert type(str(children[0])) is str


def test_nodes_keep_their_document_alive(content):
    element = content._HtmlDocument(b"<div><p>kept <i>alive</i></p></div>").select_one("p")
    gc.collect()
    assert element.get_text() == "kept alive" and element.parent.parent.name == "[document]"


def test_deep_pages_do_not_recurse(content):
    depth = 200000
    document = content._HtmlDocument("<div>" * depth + "deep" + "</div>" * depth)
    assert document.get_text() == "deep"
    inner = document.select("div")[-1]
    assert inner.find_parent("p") is None and len(document.select("div div")) == depth - 1


@pytest.mark.parametrize("call, error", [
    (lambda c: c._HtmlDocument(5), TypeError),
    (lambda c: c._HtmlDocument(), TypeError),
    (lambda c: c._HtmlElement(), TypeError),
    (lambda c: c._HtmlDocument("<p>").select("p::first-line"), ValueError),
    (lambda c: c._HtmlDocument("<p>").select_one(""), ValueError),
    (lambda c: c._HtmlDocument("<p>").get_text(1), TypeError),
])
def test_misuse_raises(content, call, error):
    with pytest.raises(error):
        call(content)


def test_selectors_compile_once_per_text(content):
    # Many distinct selector texts stay correct past the cache's bound.
    document = content._HtmlDocument("".join(f"<p class=c{k}>{k}</p>" for k in range(600)))
    assert [document.select_one(f".c{k}").get_text() for k in range(600)] == [str(k) for k in range(600)]


@pytest.mark.parametrize("markup, selector", [
    ("<pre>a<![CDATA[]]>b</pre><p>c<![CDATA[]]>d</p>", "pre, p"),
])
def test_text_with_a_separator_keeps_empty_strings(content, markup, selector):
    ours, theirs = content._HtmlDocument(markup), soup(markup)
    for separator in ("|", ""):
        assert ours.get_text(separator) == theirs.get_text(separator)
        assert [e.get_text(separator) for e in ours.select(selector)] == \
            [e.get_text(separator) for e in theirs.select(selector)]
    assert ours.get_text("|", True) == theirs.get_text("|", True)


SELECTOR_PAGE = ("<p class='\u00e9' id=e>1</p><p id=1>2</p><p class=2 id=two>3</p><p id='a b'>4</p><p id=-1>5</p>"
                 "<p id='\ufffd'>6</p><i id=i>7</i><p title=ab>8</p><p title='a\"b'>9</p>"
                 "<input type=TEXT id=t1><input type=text id=t2><input type='Text\n' id=t3><a type=X id=t4></a>"
                 "<a data-x=TEXT id=t5></a><input type='\u0130' id=t6>")


@pytest.mark.parametrize("selector", [
    ".\\e9", ".\\E9 ", "#\\31", "p#\\31", ".\\32", "#a\\ b", "#\\2d 1", "#-\\31", "#\\0", "#\\", ".\\e9x",
    "#\\31  p", "\\69", "[id=\\31]", '[title="a\\62 "]', '[title="a\\\nb"]', '[title="a\\"b"]', "[ti\\tle=ab]",
    '[type="text"]', "input[TYPE=text]", "[type=x]", "[data-x=text]", "[type='i']",
])
def test_selectors_decode_escapes_and_type_values_ignore_case(content, selector):
    ours, theirs = content._HtmlDocument(SELECTOR_PAGE), soup(SELECTOR_PAGE)
    assert [(e.name, e.attrs) for e in ours.select(selector)] == [(e.name, e.attrs) for e in theirs.select(selector)]


@pytest.mark.parametrize("selector", ["#1", ".2", "#-1", ".-", "#1a", "[id=1]", '[title="a\nb"]', ".\\110000"])
def test_selectors_that_are_no_css_are_refused(content, selector):
    with pytest.raises(Exception):
        soup(SELECTOR_PAGE).select(selector)
    with pytest.raises(ValueError):
        content._HtmlDocument(SELECTOR_PAGE).select(selector)


@pytest.mark.parametrize("markup", ["<p title='\udc00' id=\ud800>a\ud800b<b>\udfff</b></p>", "\ud83d<!--\ude00-->",
                                    "<\ud800x>t</\ud800x>"])
def test_lone_surrogates_in_text_markup_keep_their_code_points(content, markup):
    ours, theirs = content._HtmlDocument(markup), soup(markup)
    assert ours.get_text() == theirs.get_text() and ours.get_text("|", True) == theirs.get_text("|", True)
    assert [child_view(c, content._HtmlComment, content._HtmlString) for c in ours.children] == \
        [child_view(c, bs4.Comment, bs4.NavigableString) for c in theirs.children]
    for ours_element, their_element in zip(ours.select("p, b"), theirs.select("p, b")):
        assert element_view(ours_element, content._HtmlComment, content._HtmlString) == \
            element_view(their_element, bs4.Comment, bs4.NavigableString)
