"""resources.lib.sources.shared.models: ContentLink and ContentEntry, frozen value records."""
import copy
import pickle

import pytest


@pytest.fixture(scope="module")
def models(addon_modules):
    import resources.lib.sources.shared.models as module

    return module


def test_module_defines_the_two_records(models):
    public = [name for name in vars(models) if not name.startswith("_")]
    assert public == ["ContentLink", "ContentEntry"]
    assert models.ContentLink.__match_args__ == ("url", "label", "language", "referer", "needs_title")
    assert models.ContentEntry.__match_args__ == ("name", "identity", "group", "options")


@pytest.mark.parametrize("args, kwargs, fields", [
    (("u", "l"), {}, ("u", "l", "", "", False)),
    (("u", "l", "Dublado", "r", True), {}, ("u", "l", "Dublado", "r", True)),
    ((), {"label": "l", "url": "u", "needs_title": True}, ("u", "l", "", "", True)),
    (("u",), {"label": "l", "referer": "r"}, ("u", "l", "", "r", False)),
])
def test_link_construction(models, args, kwargs, fields):
    link = models.ContentLink(*args, **kwargs)
    assert (link.url, link.label, link.language, link.referer, link.needs_title) == fields


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    (("u",), {}),
    (("u", "l", "", "", False, "extra"), {}),
    (("u", "l"), {"url": "again"}),
    (("u", "l"), {"unknown": 1}),
])
def test_link_construction_refused(models, args, kwargs):
    with pytest.raises(TypeError):
        models.ContentLink(*args, **kwargs)


def test_link_dictionary_form(models):
    link = models.ContentLink("http://x/1", "Opção 1")
    first = link.to_dict()
    assert list(first.items()) == [("url", "http://x/1"), ("label", "Opção 1"), ("language", ""),
                                   ("referer", ""), ("needs_title", False)]
    first["url"] = "changed"
    second = link.to_dict()
    assert second is not first and second["url"] == "http://x/1" and link.url == "http://x/1"


def test_link_equality(models):
    link = models.ContentLink("u", "l", "Legendado", "r", False)
    assert link == models.ContentLink("u", "l", "Legendado", "r", False)
    assert hash(link) == hash(models.ContentLink("u", "l", "Legendado", "r", False))
    assert link != models.ContentLink("u", "l", "Legendado", "r", True)
    assert link != link.to_dict()
    assert repr(link) == "ContentLink(url='u', label='l', language='Legendado', referer='r', needs_title=False)"


def test_entries_own_their_option_lists(models):
    first, second = models.ContentEntry("Filme", "filme"), models.ContentEntry("Filme", "filme")
    assert first.options == [] and first.options is not second.options
    first.options.append(models.ContentLink("u", "l"))
    assert second.options == []
    assert first.group == ""


def test_entry_construction_and_equality(models):
    links = [models.ContentLink("u1", "a"), models.ContentLink("u2", "b")]
    entry = models.ContentEntry("Série", "serie", "Temporada 1", links)
    assert entry.options is links
    assert entry == models.ContentEntry(name="Série", identity="serie", group="Temporada 1",
                                        options=[models.ContentLink("u1", "a"), models.ContentLink("u2", "b")])
    assert entry != models.ContentEntry("Série", "serie", "Temporada 1", list(reversed(links)))
    assert entry != models.ContentEntry("Série", "serie", "", links)
    with pytest.raises(TypeError):
        models.ContentEntry("only a name")
    with pytest.raises(TypeError):
        hash(entry)  # a list field makes the record unhashable, as in a frozen dataclass


def test_records_are_frozen(models):
    link = models.ContentLink("u", "l")
    entry = models.ContentEntry("n", "i")
    for record, field in ((link, "url"), (link, "needs_title"), (entry, "options"), (entry, "new")):
        with pytest.raises(AttributeError):
            setattr(record, field, "x")
        with pytest.raises(AttributeError):
            delattr(record, field)


def test_records_copy_and_pickle(models):
    entry = models.ContentEntry("n", "i", "g", [models.ContentLink("u", "l", needs_title=True)])
    for clone in (copy.deepcopy(entry), pickle.loads(pickle.dumps(entry))):
        assert clone == entry and clone.options is not entry.options
