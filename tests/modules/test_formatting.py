"""resources.lib.formatting: the house text style, item labels and the information text."""
import copy

import pytest

MUTED = "FF94A3B8"
ACCENT = "FF38BDF8"
HIGHLIGHT = "FFFBBF24"
LIVE = "FF4ADE80"


@pytest.fixture(scope="module")
def fmt(addon_modules):
    import resources.lib.formatting as formatting

    return formatting


def heading(text):
    return "[COLOR %s][B]%s[/B][/COLOR]" % (ACCENT, text)


def test_constants(fmt):
    assert list(fmt.PALETTE.items()) == [("text", "FFF1F5F9"), ("muted", MUTED), ("accent", ACCENT),
                                         ("highlight", HIGHLIGHT), ("live", LIVE)]
    assert list(fmt.MENU_ROLES) == ["settings", "update", "information", "search", "featured", "tv", "category",
                                    "next"]
    assert fmt.MENU_ROLES["tv"] == "live" and fmt.MENU_ROLES["next"] == "muted"
    assert fmt.LANGUAGES == ("Dublado", "Legendado", "Nacional")
    assert fmt.LANGUAGE_GROUP == r"(?:Dublado|Legendado|Nacional)(?:\s*[/,]\s*(?:Dublado|Legendado|Nacional))*"


@pytest.mark.parametrize("value, expected", [
    ("Filme [COLOR FF38BDF8]novo[/COLOR]", "[B]FILME [COLOR FF38BDF8]NOVO[/COLOR][/B]"),
    ("[B]já[/B] visto", "[B]JÁ VISTO[/B]"),
    ("[b]Ação[/b]", "[B]AÇÃO[/B]"),
    ("[/B]fim[B]", "[B]FIM[/B]"),
    ("[Info] ok", "[B][Info] OK[/B]"),
    ("[Legendado] ok", "[B][LEGENDADO] OK[/B]"),
    ("[cr]linha", "[B][cr]LINHA[/B]"),
    ("a [tabs]2[/tabs] b", "[B]A [tabs]2[/TABS] B[/B]"),
    ("[COLOR red]vermelho", "[B][COLOR red]VERMELHO[/B]"),
    ("Straße", "[B]STRASSE[/B]"),
    ("ŉ ǰ ﬁ", "[B]ʼN J̌ FI[/B]"),
    ("", "[B][/B]"),
    (None, "[B]NONE[/B]"),
    (1080, "[B]1080[/B]"),
    (True, "[B]TRUE[/B]"),
    ("[B ]x", "[B][B ]X[/B]"),
    ("veja HTTPS://Site.example/A?b=C agora", "[B]VEJA HTTPS://Site.example/A?b=C AGORA[/B]"),
    ("http://x.example/a]b", "[B]http://x.example/a]B[/B]"),
])
def test_format_text(fmt, value, expected):
    assert fmt.format_text(value) == expected
    assert fmt.format_text(text=value) == expected


def test_format_text_of_styled_parts_is_bold_once(fmt):
    styled = fmt.format_text(fmt.format_fact("Dublado") + " e " + fmt.format_heading("x"))
    assert styled == "[B][COLOR %s]DUBLADO[/COLOR] E [COLOR %s]X[/COLOR][/B]" % (ACCENT, ACCENT)


@pytest.mark.parametrize("call, expected", [
    (("format_heading", "  S&eacute;ries &amp; [B]Filmes[/B] "), heading("SÉRIES & FILMES")),
    (("format_heading", None), heading("")),
    (("format_quality", "fhd_1080p"), "FHD 1080p"),
    (("format_quality", "full_hd"), "full HD"),
    (("format_quality", "hd-ready"), "HD-ready"),
    (("format_quality", "hdr"), "hdr"),
    (("format_quality", "8k60"), "8k60"),
    (("format_quality", "hdé sd"), "hdé SD"),  # an accented letter is a word character: no boundary
    (("format_quality", "ção4k"), "ção4k"),
    (("format_quality", None), "None"),
    (("format_quality", " [B]uhd[/B]_ "), "UHD"),
    (("format_fact", "Ao vivo"), "[COLOR %s][B]AO VIVO[/B][/COLOR]" % LIVE),
    (("format_fact", "ao vivo"), "[COLOR %s][B]AO VIVO[/B][/COLOR]" % MUTED),
    (("format_fact", "Dublado"), "[COLOR %s][B]DUBLADO[/B][/COLOR]" % ACCENT),
    (("format_fact", "dublado"), "[COLOR %s][B]DUBLADO[/B][/COLOR]" % MUTED),
    (("format_fact", "720P"), "[COLOR %s][B]720P[/B][/COLOR]" % HIGHLIGHT),
    (("format_fact", "4k"), "[COLOR %s][B]4K[/B][/COLOR]" % HIGHLIGHT),
    (("format_fact", "FHD"), "[COLOR %s][B]FHD[/B][/COLOR]" % HIGHLIGHT),
    (("format_fact", "480"), "[COLOR %s][B]480[/B][/COLOR]" % MUTED),
    (("format_fact", "12345p"), "[COLOR %s][B]12345P[/B][/COLOR]" % MUTED),
    (("format_fact", " hd"), "[COLOR %s][B] HD[/B][/COLOR]" % MUTED),
    (("color_text", "abc"), "[COLOR FFF1F5F9]abc[/COLOR]"),
])
def test_text_rules(fmt, call, expected):
    name, argument = call
    assert getattr(fmt, name)(argument) == expected


def test_color_text_takes_a_role_of_the_palette(fmt):
    assert fmt.color_text("[B]x[/B]", "live") == "[COLOR %s][B]x[/B][/COLOR]" % LIVE
    assert fmt.color_text(text="x", role="muted") == "[COLOR %s]x[/COLOR]" % MUTED
    with pytest.raises(KeyError):
        fmt.color_text("x", "Muted")
    with pytest.raises(TypeError):
        fmt.color_text(3)
    with pytest.raises(TypeError):
        fmt.format_fact(None)


def test_format_info_styles_the_text_fields_of_a_copy(fmt):
    info = {"title": "Ação", "genre": ("Drama", 3), "plot": "", "year": 2020, "tag": ["a", ""], "studio": None,
            "mediatype": "movie", "writer": 7}
    kept = copy.deepcopy(info)
    result = fmt.format_info(info)
    assert result == {"title": "[B]AÇÃO[/B]", "genre": ["[B]DRAMA[/B]", 3], "plot": "", "year": 2020,
                      "tag": ["[B]A[/B]", "[B][/B]"], "studio": None, "mediatype": "movie", "writer": 7}
    assert list(result) == list(info)
    assert info == kept and result is not info
    assert fmt.format_info({}) == {}


# --- item labels -------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("item, title, secondary", [
    ({"name": "Duna (Dublado / Legendado) - 2021 - 1080p", "info": {"year": 2021}}, "Duna",
     "2021 • Dublado • Legendado • 1080p"),
    ({"name": "Duna - Legendado", "language": "Dublado"}, "Duna", "Dublado • Legendado"),
    ({"name": "Filme (LEGENDADO)", "language": "Legendado"}, "Filme", "Legendado"),
    ({"name": "Filme - Dublado, Nacional"}, "Filme", "Dublado • Nacional"),
    ({"name": "Filme Dublado", "language": "Dublado"}, "Filme Dublado", ""),
    ({"name": "Filme - 2019"}, "Filme - 2019", ""),
    ({"name": "Filme – 2019", "info": {"year": "2019"}}, "Filme", "2019"),
    ({"name": "Filme-2019", "info": {"year": "2019"}}, "Filme-2019", ""),
    ({"name": "Filme - 720P"}, "Filme", "720P"),
    ({"name": "O Auto da Compadecida - 4K", "quality": "hd"}, "O Auto da Compadecida", "hd"),
    ({"name": "Filme - 1080p - Dublado", "quality": "FHD"}, "Filme", "Dublado • FHD"),
    ({"name": "Filme - Versão Estendida - 2019", "info": {"year": 2019}}, "Filme - Versão Estendida", "2019"),
    ({"name": "Filme - 2019 - Extra", "info": {"year": 2019}}, "Filme - 2019 - Extra", ""),  # only tails peel
    ({"name": "Jornal Nacional", "channel_number": 7, "quality": "HD"}, "Jornal Nacional", "Canal 007 • HD"),
    ({"name": "Canal", "channel_number": "12"}, "Canal", "Canal 012"),
    ({"name": "Canal", "channel_number": -7}, "Canal", "Canal -07"),
    ({"name": "Canal", "channel_number": 1234}, "Canal", "Canal 1234"),
    ({"name": "Canal Livre", "language": "Dual Áudio"}, "Canal Livre", "Dual Áudio"),
    ({"name": "Série X", "item_count": 1}, "Série X", "1 item"),
    ({"name": "Série X", "item_count": 12}, "Série X", "12 itens"),
    ({"name": "Série X", "item_count": 0, "channel_number": 0}, "Série X", ""),
    ({"name": "Nacional", "language": "Nacional"}, "Nacional", ""),
    ({"name": "Servidor 2 - Dublado"}, "Servidor 2", "Dublado"),
    ({"name": "1080p • Dublado"}, "1080p • Dublado", ""),
    ({"name": " - 2020", "info": {"year": 2020}}, "2020", ""),
    ({"name": "Filme HDTV", "quality": "hd"}, "Filme HDTV", ""),  # the title holds hd inside a longer word
    ({"name": "Filme - DUBLADO", "language": "dublado"}, "Filme", "Dublado"),
    ({"name": "Filme &amp; [B]Cia[/B] - Dublado"}, "Filme & Cia", "Dublado"),
    ({"name": "Filme - dubladoo"}, "Filme - dubladoo", ""),  # whole words only
])
def test_format_item_titles_and_facts(fmt, item, title, secondary):
    kept = copy.deepcopy(item)
    result = fmt.format_item(item)
    assert (result["title"], result["secondary"]) == (title, secondary)
    assert list(result) == ["label", "title", "secondary"]
    assert item == kept


@pytest.mark.parametrize("item, label", [
    ({"name": "Série X", "kind": "category", "item_count": 1},
     "[COLOR FF38BDF8][B]SÉRIE X[/B][/COLOR] [COLOR FF94A3B8][B]1 ITEM[/B][/COLOR]"),
    ({"name": "Servidor 2 - Dublado"}, "[B]SERVIDOR 2[/B] [COLOR FF38BDF8][B]DUBLADO[/B][/COLOR]"),
    ({"name": "Jornal Nacional", "kind": "tv", "channel_number": 7, "quality": "HD"},
     "[COLOR FF4ADE80][B]JORNAL NACIONAL[/B][/COLOR] [COLOR FF94A3B8][B]CANAL 007[/B][/COLOR]"
     "[COLOR FF94A3B8] • [/COLOR][COLOR FFFBBF24][B]HD[/B][/COLOR]"),
    ({"name": "Filme", "kind": "movie"}, "[B]FILME[/B]"),
    ({"name": None, "info": {"year": 2020}}, "[B][/B] [COLOR FF94A3B8][B]2020[/B][/COLOR]"),
    ({"name": ""}, "[B][/B]"),
])
def test_format_item_labels(fmt, item, label):
    assert fmt.format_item(item=item)["label"] == label


def test_format_item_failures(fmt):
    with pytest.raises(KeyError):
        fmt.format_item({"title": "x"})
    with pytest.raises(TypeError):
        fmt.format_item({"name": "x", "language": 3})
    with pytest.raises(TypeError):
        fmt.format_item({"name": "x"}, {})


# --- information text ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("info, fallback, title, plot", [
    ({"title": "Duna - 2021", "plot": "12 itens disponíveis no conteúdo.", "year": 2021}, None, "Duna", ""),
    ({"title": "X", "plot": "3 opções disponíveis"}, None, "X", ""),
    ({"title": "X", "plot": "1 item disponível"}, None, "X", "1 item disponível"),
    ({"title": "Ação Total", "plot": "  acao   TOTAL "}, None, "Ação Total", ""),
    ({"title": "Duna - 2021", "plot": "duna - 2021", "year": 2021}, None, "Duna", ""),  # equal to the cleaned title
    ({"plot": "&lt;b&gt; texto"}, None, "Pelmora", "&lt;b&gt; texto"),  # kept as stored
    ({"title": ""}, "Outro - Dublado", "Outro", None),
])
def test_prepare_info(fmt, info, fallback, title, plot):
    kept = copy.deepcopy(info)
    result = fmt.prepare_info(info) if fallback is None else fmt.prepare_info(info, fallback=fallback)
    assert result["title"] == title
    assert result.get("plot") == plot
    assert info == kept


def test_unique_values(fmt):
    assert fmt.unique_values("Drama") == ["Drama"]
    assert fmt.unique_values(["Ação", "ACAO", "  ação ", "", None]) == ["Ação"]
    assert fmt.unique_values(["[B]Drama[/B]", "Comédia", "drama"], excluded=["COMEDIA"]) == ["Drama"]
    assert fmt.unique_values(None) == [] and fmt.unique_values([]) == []


def details_blocks(fmt, data):
    text = fmt.format_details(data)
    assert text.startswith("[B]") and text.endswith("[/B]")
    return text[3:-4].split("\n\n")


def test_format_details_of_an_empty_record_is_its_heading(fmt):
    assert details_blocks(fmt, {}) == [heading_block("INFORMAÇÕES")]
    assert details_blocks(fmt, {"title": "", "info": {}}) == [heading_block("INFORMAÇÕES")]
    assert details_blocks(fmt, {"title": "Página", "info": {"title": ""}}) == [heading_block("")]


def heading_block(text):
    return "[COLOR %s]%s[/COLOR]" % (ACCENT, text)


def test_format_details_builds_every_block_in_order(fmt):
    data = {
        "title": "Ignorado",
        "is_live": True,
        "info": {"title": "Canal Um - Dublado", "genre": ["TV ao vivo", "Esportes", "esportes"],
                 "tag": ["ESPORTES", "canal um", "Futebol"], "dateadded": "2024-03-05 21:07:09.5",
                 "plot": "Jogos &amp; mais", "year": 2024},
        "items": [{"info": {"mediatype": "episode"}}, {"info": {"mediatype": "episode"}}, {"info": {"mediatype": "episode"}}],
    }
    kept = copy.deepcopy(data)
    assert details_blocks(fmt, data) == [
        heading_block("CANAL UM"),
        "[COLOR %s][I]2024 • DUBLADO[/I][/COLOR]" % MUTED,
        heading_block("TRANSMISSÃO:") + " [COLOR %s]AO VIVO[/COLOR]" % LIVE,
        heading_block("CATEGORIAS:") + " ESPORTES",
        heading_block("PALAVRAS-CHAVE:") + " FUTEBOL",
        heading_block("CONTEÚDO:") + " 3 EPISÓDIOS",
        heading_block("PUBLICADO:") + " 05/03/2024 ÀS 21:07",
        heading_block("SINOPSE") + "\nJOGOS &AMP; MAIS",
    ]
    assert data == kept


@pytest.mark.parametrize("entries, block", [
    ([{"info": {"mediatype": "episode"}}], "1 EPISÓDIO"),
    ([{"info": {"mediatype": "episode"}}, {"info": {}}], "2 ITENS"),
    ([{}], "1 ITEM"),
])
def test_format_details_counts_the_entries(fmt, entries, block):
    assert details_blocks(fmt, {"title": "X", "items": entries})[-1] == heading_block("CONTEÚDO:") + " " + block


@pytest.mark.parametrize("added, shown", [
    ("2024-03-05 21:07:09", "05/03/2024 ÀS 21:07"),
    ("2024-03-05", "2024-03-05"),
    ("2023-02-29 10:00:00", "2023-02-29 10:00:00"),
    ("2024-03-05 25:00:00", "2024-03-05 25:00:00"),
    (" 2024-03-05   21:07:09 ", "05/03/2024 ÀS 21:07"),  # cleaned first: the ends trimmed, blanks collapsed
])
def test_format_details_publication_date(fmt, added, shown):
    blocks = details_blocks(fmt, {"title": "X", "info": {"dateadded": added}})
    assert blocks[-1] == heading_block("PUBLICADO:") + " " + shown


def test_format_details_live_and_plain_titles_treat_tv_ao_vivo_apart(fmt):
    info = {"genre": ["TV ao vivo", "Esportes"]}
    assert details_blocks(fmt, {"title": "X", "info": info})[-1] == heading_block("CATEGORIAS:") + " TV AO VIVO • ESPORTES"
    plot_only = details_blocks(fmt, {"title": "Filme", "info": {"plot": "FILME"}})
    assert plot_only == [heading_block("FILME")]
