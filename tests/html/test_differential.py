"""Differential tests of the HTML engine: html_dump's dump of a page against the same dump made from the
reference parser (reference_dump.py), on the fixtures and on generated messy pages.

The dump tool is looked up in $PELMORA_BUILD_DIR/tests/html (default /work/main/build).
"""
import difflib
import os
import pathlib
import random
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import reference_dump  # noqa: E402

BUILD_DIR = pathlib.Path(os.environ.get("PELMORA_BUILD_DIR", "/work/main/build"))
DUMP_TOOL = BUILD_DIR / "tests" / "html" / "html_dump"

# Every selector the catalogue rules use, and a few plain ones.
SELECTORS = [
    ".pm-li-category", ".navslide-wrap > ul", ".pm-category-subcats a[href]", "#pm-grid .thumbnail",
    ".thumbnail", ".caption h3 a[href], h3 a[href]", ".pagination li.active",
    '.pagination a[href], a[rel="next"][href]', "#category-header h1, h1", "script#rctv-portal-data",
    ".catalog-row a.channel-card[href]", ".channel", ".card-label, .name", ".card-number, .number",
    'h1[itemprop="name"], h1', "meta[property], meta[name]",
    '[itemprop="description"], .watch-channel-description', "dl dt", 'meta[itemprop="uploadDate"]',
    "iframe[src], iframe[data-src], a[href]", "section.catalog-row", "img", "dd", "script", "li", "a",
    "div > p", "ul li a", "p, li, p", '[type="text"], input[TYPE=Text]', ".\\70 m-li-category, #\\6d ain",
]

COMPARED = {"pages": 0}


def mine(path, as_text=False):
    if not DUMP_TOOL.exists():
        pytest.skip("html_dump is not built in %s" % BUILD_DIR)
    command = [str(DUMP_TOOL)] + (["--text"] if as_text else []) + [str(path)] + SELECTORS
    return subprocess.run(command, check=True, capture_output=True).stdout.decode("ascii")


def compare(path, as_text=False):
    expected = reference_dump.dump(path.read_bytes(), SELECTORS, as_text)
    actual = mine(path, as_text)
    COMPARED["pages"] += 1
    if actual != expected:
        diff = "".join(list(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                                 "reference", "engine", n=2))[:60])
        pytest.fail("dump of %s differs:\n%s" % (path.name, diff))


@pytest.mark.parametrize("fixture", sorted((HERE / "fixtures").glob("*.html")), ids=lambda p: p.name)
@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "text"])
def test_fixture(fixture, as_text):
    compare(fixture, as_text)


# --- generated pages ---

TAGS = ["div", "p", "a", "span", "li", "ul", "ol", "h1", "h2", "h3", "section", "table", "tr", "td", "dl",
        "dt", "dd", "b", "i", "option", "pre", "textarea", "template", "rt", "iframe", "Div", "A", "SPAN", "P"]
VOID = ["br", "img", "meta", "input", "hr", "IMG", "link"]
CLASSES = ["pm-li-category", "navslide-wrap", "pm-category-subcats", "thumbnail", "caption", "pagination",
           "active", "catalog-row", "channel-card", "channel", "card-label", "name", "card-number", "number",
           "watch-channel-description", "x", "Thumbnail"]
IDS = ["pm-grid", "category-header", "rctv-portal-data", "main", "PM-GRID"]
ATTRIBUTES = ["href", "title", "data-src", "src", "data-echo", "rel", "itemprop", "property", "name",
              "content", "role", "style", "HREF", "Title", "data-original", "headers", "accesskey", "type"]
TEXTS = ["Filme", " Série A ", "Próxima", "»", "›", "2", "3", "\n", "  ", "\t\n ", "Dublado", "1080p", "é",
         "★ RC | Esportes", "\u00a0", "\u2003x\u2003", "\x1c", "CANAL 07", "a<b", "x > y", "Ä"]
ENTITIES = ["&amp;", "&lt;", "&gt;", "&quot;", "&copy;", "&copy", "&nbsp;", "&eacute;", "&ampx;", "&foo;",
            "&#150;", "&#x41;", "&#65", "&#0;", "&#x110000;", "&#128512;", "&AMP;", "&notit;", "&not",
            "&", "& ", "&#", "&#x;", "&a-b", "&ccedil;"]
VALUES = ["next", "next nofollow", " next ", "a&amp;b", "/browse-x.html?a=1&copy=2", "&lt;x&gt;", "",
          "name", "description", "uploadDate", "og:title", "x\ny", "catalog-row extra", "  a  b  ", "it's",
          "https://site.example/v.html?id=1&amp;x=2", "\u00a0nbsp\u00a0", "font-size: XX-LARGE", "TEXT", "text",
          "Text\n"]
JUNK = ["<!-- comment -->", "<!---->", "<!-- a -- b -->", "<![CDATA[cd & <x>]]>", "<!DOCTYPE html>",
        "<?xml version='1.0'?>", "</div>", "</p>", "</a>", "</nope>", "</>", "<!x>", "< p>", "<", "</ br>",
        "<![if IE]>", "<![endif]>", "<br/>", "<p/>", "<a/>", "</br>", "</img>", "<3", "a</x>b",
        "<script>var s = '</p><b>';</script>", "<style>p > a { }</style>", "<SCRIPT>x</Script >",
        "<script type=x>if (a &amp;&amp; b) {}</script>", "<div\nclass='channel'\n>", "<a href=x/>",
        "<a href='unclosed>", '<a b="1" b="2" B="3">', "<img src=a.jpg alt>", "<x =y>", "<x a==b>",
        "<x a= 'q>", '<div class="\tx\u00a0y\u2003z ">', "<pre>a<![CDATA[]]>b</pre>"]


def attribute(rng):
    name = rng.choice(ATTRIBUTES + ["class", "class", "id"])
    if name == "class":
        value = " ".join(rng.sample(CLASSES, rng.randint(0, 3)))
    elif name == "id":
        value = rng.choice(IDS)
    else:
        value = rng.choice(VALUES) + (rng.choice(ENTITIES) if rng.random() < 0.2 else "")
    form = rng.random()
    if form < 0.1:
        return " " + name
    if form < 0.2 and value and all(c not in value for c in " \t\n'\"<>="):
        return " %s=%s" % (name, value)
    if form < 0.35:
        return " %s='%s'" % (name, value.replace("'", ""))
    return ' %s="%s"' % (name, value.replace('"', ""))


def page(rng):
    parts = []
    open_tags = []
    for _ in range(rng.randint(5, 120)):
        r = rng.random()
        if r < 0.3:
            tag = rng.choice(TAGS)
            parts.append("<%s%s>" % (tag, "".join(attribute(rng) for _ in range(rng.randint(0, 3)))))
            open_tags.append(tag)
        elif r < 0.45 and open_tags:
            tag = open_tags.pop(rng.randrange(len(open_tags))) if rng.random() < 0.3 else open_tags.pop()
            parts.append("</%s>" % (tag.upper() if rng.random() < 0.2 else tag))
        elif r < 0.55:
            parts.append("<%s%s>" % (rng.choice(VOID), "".join(attribute(rng) for _ in range(rng.randint(0, 2)))))
        elif r < 0.8:
            parts.append(rng.choice(TEXTS))
        elif r < 0.9:
            parts.append(rng.choice(ENTITIES))
        else:
            parts.append(rng.choice(JUNK))
    if rng.random() < 0.1:
        parts.append(rng.choice(["<script>never closed <b>", "<style>x", "<a href='x", "<!-- open", "&#x41",
                                 "&am", "<![CDATA[x"]))
    return "".join(parts).encode("utf-8")


def test_generated_pages(tmp_path, capsys):
    rng = random.Random(20240611)
    failures = []
    count = 300
    for k in range(count):
        path = tmp_path / ("page%03d.html" % k)
        path.write_bytes(page(rng))
        try:
            compare(path)
        except pytest.fail.Exception as error:
            failures.append(str(error))
    with capsys.disabled():
        print("\n%d generated pages compared, %d differ" % (count, len(failures)))
    assert not failures, "%d of %d pages differ; first:\n%s" % (len(failures), count, failures[0])


def test_report_count(capsys):
    with capsys.disabled():
        print("\n%d pages compared with the reference in this session" % COMPARED["pages"])
