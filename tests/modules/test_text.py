"""resources.lib.sources.shared.text: comparison keys, display texts, language words and option labels.

Each helper is checked against tables of cases and, over a wide sample of texts, against the same rules
written with Python's own unicodedata, html and re modules.
"""
import pytest

from support import text_rules as rules


# The rules in Python, on the text forms the helpers take: the oracle for the differential test.
def oracle_normalized(value):
    return rules.normalized(str(value))


def oracle_clean_text(value):
    return rules.clean_text(str(value or ""))


def oracle_language_label(value):
    return rules.language_label(str(value))


def oracle_content_name(value):
    return rules.content_name(str(value or ""))


def oracle_is_option_label(value):
    return rules.is_option_label(str(value))


@pytest.fixture(scope="module")
def text(addon_modules):
    import resources.lib.sources.shared.text as module

    return module


def test_module_exposes_exactly_the_five_helpers(text):
    public = sorted(name for name in vars(text) if not name.startswith("_"))
    assert public == ["clean_text", "content_name", "is_option_label", "language_label", "normalized"]


@pytest.mark.parametrize("value, key", [
    (None, "none"),
    ("", ""),
    (0, "0"),
    (42, "42"),
    (True, "true"),
    ("Opção", "opcao"),
    ("OPÇÃO", "opcao"),
    ("DUBLADO", "dublado"),
    ("  Vários   espaços\t\nentre\u00a0palavras  ", "varios espacos entre palavras"),
    ("Straße", "strasse"),
    ("ﬁlme", "filme"),            # ligature
    ("ＦＵＬＬ　ＨＤ", "full hd"),  # full-width letters and ideographic space
    ("x²", "x2"),
    ("Ep. 1 – Parte-2: (final)!", "ep. 1 – parte-2: (final)!"),  # punctuation, dashes and digits stay
    ("Ｏｐｃａｏ １", "opcao 1"),
    ("ΣΊΣΥΦΟΣ", "σισυφοσ"),       # full case folding: every sigma folds to σ
])
def test_normalized(text, value, key):
    assert text.normalized(value) == key


@pytest.mark.parametrize("value, display", [
    (None, ""),
    ("", ""),
    (0, ""),
    (0.0, ""),
    (False, ""),
    ([], ""),
    ({}, ""),
    (7, "7"),
    (-3, "-3"),
    (True, "True"),
    ("  Filme   &amp;  Série  ", "Filme & Série"),
    ("A&nbsp;B&nbsp;", "A B"),                               # a decoded no-break space is white space
    ("A\u00a0\u00a0B", "A B"),
    ("&eacute;&#233;&#xE9;&eacute", "éééé"),                 # legacy name without semicolon
    ("&#0;&#x110000;&#xD800;&#150;", "\ufffd\ufffd\ufffd\u2013"),
    ("&notit;", "¬it;"),
    ("[B]Título[/B]", "Título"),
    ("[b]low[/b] [I]it[/i]", "low it"),
    ("[COLOR red]Vermelho[/COLOR]", "Vermelho"),
    ("[COLOR  FFFF0000]x[/color]", "x"),
    ("[COLOR]bare[/COLOR x]", "bare"),                       # bare colour tag; closing tag with attributes
    ("[COLORred]x[/COLOR]", "[COLORred]x"),                   # attribute without white space: not a tag
    ("um[CR]dois", "umdois"),                                # CR joins the words
    ("[UPPERCASE]a[/UPPERCASE][LOWERCASE]b[/LOWERCASE]", "ab"),
    ("[LIGHT]x[/LIGHT] [CAPITALIZE]y[/CAPITALIZE]", "[LIGHT]x[/LIGHT] [CAPITALIZE]y[/CAPITALIZE]"),
    ("linha<br>linha", "linha<br>linha"),                    # HTML elements stay
    ("&#91;B&#93;negrito&#91;/B&#93;", "negrito"),             # references decode before tags go
    ("[[B]]", "[]"),
    ("[B", "[B"),
    ("a\u2028b\u2029c\x1cd\x85e", "a b c d e"),
])
def test_clean_text(text, value, display):
    assert text.clean_text(value) == display


@pytest.mark.parametrize("value, word", [
    (None, ""),
    ("", ""),
    ("Dublado", "Dublado"),
    ("LEGENDADO", "Legendado"),
    ("nacional", "Nacional"),
    ("D u b l a d o", "Dublado"),          # exact test ignores white space inside the word
    ("Filme D u b l a d o", ""),           # the substring test does not
    ("Filme Dublado", "Dublado"),
    ("Episódios dublados", "Dublado"),     # inside a longer word
    ("Internacional", "Nacional"),
    ("Dublado e Legendado", ""),           # two words
    ("Dual áudio", ""),
    ("[B]Dublado[/B]", "Dublado"),          # substring of the raw key
    ("DUBLADO/LEGENDADO", ""),
    (123, ""),
])
def test_language_label(text, value, word):
    assert text.language_label(value) == word


@pytest.mark.parametrize("value, name", [
    (None, ""),
    ("", ""),
    ("Filme (Dublado)", "Filme"),
    ("Filme (Dublado) 2020", "Filme 2020"),
    ("Filme (dublado / legendado)", "Filme"),
    ("Filme (Dublado,Legendado, Nacional)", "Filme"),
    ("Filme (Dublado e Legendado)", "Filme (Dublado e Legendado)"),  # a group joined by other words stays
    ("(Legendado) Filme", "Filme"),
    ("Filme - Dublado", "Filme"),
    ("Filme – legendado ", "Filme"),
    ("Filme -Dublado", "Filme"),
    ("Filme-Dublado", "Filme-Dublado"),                # no white space before the dash
    ("Dublado", "Dublado"),                            # a title that is only a language word keeps it
    ("- Filme: /", "Filme"),
    ("• Série •", "Série"),
    ("[B]Filme[/B] (Nacional)", "Filme"),
    ("Filme &amp; Cia - Dublado", "Filme & Cia"),
    ("Filme (Dublado) - Legendado", "Filme"),
    ("Filme (Dublado)(Legendado)", "Filme"),
    (0, ""),
])
def test_content_name(text, value, name):
    assert text.content_name(value) == name


@pytest.mark.parametrize("value, expected", [
    (None, False),
    ("", True),
    (" - : / •  – ", True),
    ("Assistir", True),
    ("ASSISTIR AGORA", True),
    ("Acessar", True),
    ("ver", True),
    ("Clique aqui", True),
    ("Opção", True),
    ("opcao 2", True),
    ("Opção2", True),
    ("Servidor 10", True),
    ("PLAYER", True),
    ("player ３", True),            # any decimal digit, after NFKD too
    ("Opção ٣", True),              # Arabic-Indic digit: \d is any decimal digit
    ("720p", True),
    ("1080P", True),
    ("4K", True),
    ("480p", True),
    ("72p", False),
    ("10800p", False),
    ("8k", False),
    ("Opção 1 legendada", False),
    ("Dublado", True),
    ("L e g e n d a d o", True),
    ("- Dublado -", True),          # framed by edge characters
    ("Nacional:", True),
    ("Filme Dublado", False),
    ("Dublado HD", False),
    ("Episódio 1", False),
    (1080, False),
    (0, False),
])
def test_is_option_label(text, value, expected):
    assert text.is_option_label(value) is expected


SAMPLE = [
    None, 0, 1, -5, 3.5, True, False, [], ["x"], {}, "", " ", "\t\n", "x", "Ação", "OPÇÃO 3", "Episódio 01",
    "Filme (Dublado)", "Filme - Legendado", "Série (Dublado/Legendado) - Nacional", "Internacional",
    "[B][COLOR gold]Destaque[/COLOR][/B]", "&lt;b&gt;x&lt;/b&gt;", "&amp;amp;", "&#x5B;I&#x5D;x",
    "ﬀ ﬁ ﬂ", "ｈｄ　７２０ｐ", "İstanbul", "ǅemal", "ΐ", "ŉ", "\u00a0Dublado\u00a0", "\u2003Servidor\u20032",
    "Player\u00a01", "1080p", "1080 p", "٤k", "Ⅻ", "½", "ß", "Ⅷ", "\u0300a\u0301", "a\u0345", "COLOR",
    "[color=red]x[/color]", "[COLOR\tblue]t[/COLOR]", "[cr]", "[/cr]", "x[CR]y[CR]z", "-–:/• x •/:–-",
    "Opção - Dublado", "(Nacional)", " (Nacional) ", "a (Dublado , Legendado ) b", "\U0001F600 emoji",
    "Título\u200bcom zero-width", "\x1c\x1d\x1e\x1f", "\x0b\x0c\r", "a\u2028b", "ı", "K",
]


@pytest.mark.parametrize("helper, oracle", [
    ("normalized", oracle_normalized),
    ("clean_text", oracle_clean_text),
    ("language_label", oracle_language_label),
    ("content_name", oracle_content_name),
    ("is_option_label", oracle_is_option_label),
])
def test_helpers_agree_with_the_rules_written_in_python(text, helper, oracle):
    function = getattr(text, helper)
    for value in SAMPLE:
        assert function(value) == oracle(value), value


def test_text_form_is_str_of_the_value(text):
    class Printed:
        def __str__(self):
            return "  DUBLADO  "

    assert text.normalized(Printed()) == "dublado"
    assert text.language_label(Printed()) == "Dublado"
    assert text.clean_text(Printed()) == "DUBLADO"
    assert text.is_option_label(Printed()) is True


def test_keyword_argument_and_arity(text):
    assert text.normalized(value="Ação") == "acao"
    with pytest.raises(TypeError):
        text.clean_text()
    with pytest.raises(TypeError):
        text.clean_text("a", "b")


def test_lone_surrogates_do_not_fail(text):
    assert text.clean_text("a \ud800 b") == "a \ud800 b"
    assert isinstance(text.normalized("\udfff"), str)
    assert text.is_option_label("\ud800") is False


def test_long_input_is_handled(text):
    long_text = "[B]" + "Filme (Dublado) " * 20000 + "[/B]"
    assert text.content_name(long_text) == ("Filme " * 20000).strip()
    assert text.normalized("A  " * 100000) == " ".join(["a"] * 100000)
