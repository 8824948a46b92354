"""resources.lib.sources.providers.primary.indexing.search_keys: one key per title, Unicode folded, NUL as
the only boundary between titles. The folding rules are checked against Python in the site engine's tests."""
import pytest


@pytest.fixture(scope="module")
def search_keys(addon_modules):
    from resources.lib.sources.providers.primary.indexing import search_keys

    return search_keys


def test_keys_of_a_batch(search_keys):
    titles = ["Ação", "Straße", "ﬁlme ²", "Ａｂ", "Filme-Teste: Parte 2 (2017)", "fi<b>l</b>me", "abc <", "> def",
              "<b></b>", "&lt;palavra&gt;", "a\u00a0\u2003 b\r\n\tc", "a&#1;b", "İ"]
    assert search_keys(titles) == ["acao", "strasse", "filme 2", "ab", "filme teste parte 2 2017", "filme", "abc",
                                   "def", "", "palavra", "a b c", "ab", "i"]
    assert search_keys(iter(("Um", "Dois"))) == ["um", "dois"]


def test_nul_is_the_boundary(search_keys):
    # A NUL inside a title is a boundary too (callers remove it); the empty batch keys the empty text.
    assert search_keys(["a\x00b", "c"]) == ["a", "b", "c"]
    assert search_keys([]) == [""]
    result = search_keys(("x",))
    assert isinstance(result, list)


def test_titles_must_be_text(search_keys):
    with pytest.raises(TypeError):
        search_keys(["a", 1])
    with pytest.raises(TypeError):
        search_keys(None)
