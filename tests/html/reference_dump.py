"""The dump of html_dump, made from the reference parser (Beautiful Soup with html.parser and soupsieve).

Used by test_differential.py; run alone as `reference_dump.py [--text] FILE [SELECTOR ...]`.
"""
import json
import re
import sys
import warnings

import bs4
import soupsieve
from bs4 import BeautifulSoup

SURROGATE = re.compile("[\ud800-\udfff]")

TYPE_NAMES = {
    bs4.element.NavigableString: "Text",
    bs4.element.CData: "CData",
    bs4.element.Comment: "Comment",
    bs4.element.Doctype: "Doctype",
    bs4.element.Declaration: "Declaration",
    bs4.element.ProcessingInstruction: "ProcessingInstruction",
    bs4.element.Script: "Script",
    bs4.element.Stylesheet: "Stylesheet",
    bs4.element.TemplateString: "Template",
    bs4.element.RubyTextString: "RubyText",
    bs4.element.RubyParenthesisString: "RubyParenthesis",
}


def text(value):
    # The one intended difference: a numeric reference to a surrogate reads U+FFFD in the engine, since a
    # lone surrogate cannot travel as UTF-8.
    return json.dumps(SURROGATE.sub("\ufffd", value), ensure_ascii=True)


def parse(content, as_text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if as_text:
            return BeautifulSoup(content.decode("utf-8"), "html.parser")
        return BeautifulSoup(content, "html.parser", from_encoding="utf-8")


def dump(content, selectors, as_text=False):
    soup = parse(content, as_text)
    nodes = [soup] + list(soup.descendants)
    index = {id(node): k for k, node in enumerate(nodes)}
    depth = {id(soup): 0}
    elements = [soup]
    lines = []
    for node in nodes[1:]:
        depth[id(node)] = depth[id(node.parent)] + 1
        if isinstance(node, bs4.element.Tag):
            elements.append(node)
            attributes = ",".join(
                "[%s,%s]" % (text(name), "[%s]" % ",".join(text(t) for t in value) if isinstance(value, list)
                             else text(value))
                for name, value in node.attrs.items())
            lines.append("N %d E %s [%s]" % (depth[id(node)], text(node.name), attributes))
        else:
            lines.append("N %d S %s %s" % (depth[id(node)], TYPE_NAMES[type(node)], text(str(node))))
    for element in elements:
        lines.append("T %d %s %s %s" % (index[id(element)], text(element.get_text()), text(element.get_text(" ", True)),
                                        text(element.get_text("|"))))
    for k, selector in enumerate(selectors):
        compiled = soupsieve.compile(selector)
        for e, element in enumerate(elements):
            if e % 5 == 0:
                found = ",".join(str(index[id(m)]) for m in compiled.select(element))
                lines.append("Q %d %d [%s]" % (k, index[id(element)], found))
            if e == 0:
                continue
            parent = next((p for p in element.parents if p is not soup and compiled.match(p)), None)
            sibling = next((s for s in element.next_siblings
                            if isinstance(s, bs4.element.Tag) and compiled.match(s)), None)
            lines.append("P %d %d %s %s %d" % (
                k, index[id(element)], "-" if parent is None else index[id(parent)],
                "-" if sibling is None else index[id(sibling)], 1 if compiled.match(element) else 0))
    return "".join(line + "\n" for line in lines)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    as_text = bool(arguments) and arguments[0] == "--text"
    if as_text:
        arguments = arguments[1:]
    with open(arguments[0], "rb") as f:
        sys.stdout.write(dump(f.read(), arguments[1:], as_text))
