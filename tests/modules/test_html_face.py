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
