"""resources.lib.formatting: the house text style, item labels and the information text."""
import copy
import random
import re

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
    ({"title": "A &amp;lt; B"}, None, "A < B", None),  # the cleaned title is cleaned again as an item's name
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


# --- the style rules against Python's re on generated texts ------------------------------------------------------

BOLD = re.compile(r"\[/?B\]", re.I)
KEPT = re.compile(r"(\[(?:/?(?:COLOR|I|LIGHT|UPPERCASE|LOWERCASE|CAPITALIZE)|CR|TABS)[^\]]*\]|https?://[^\s\[\]]+)", re.I)
QUALITY = re.compile(r"\b(?:sd|hd|fhd|uhd|[248]k)\b", re.I)
QUALITY_FACT = re.compile(r"\d{3,4}p|sd|hd|fhd|uhd|[248]k", re.I)
PIECES = ["[B]", "[/b]", "[COLOR red]", "[/COLOR]", "[I]", "[/i]", "[cr]", "[tabs]", "[/tabs]", "[İnfo]", "[ı]",
          "http://", "HTTPS://X.example/Yz", "httpſ://a", "ſ", "ß", "ǅ", "hd", "HD", "é", " ", "\u00a0", "_", "4k",
          "1080p", "[", "]", "ı", "ﬁ", "x", "Ao vivo", "Dublado", "sd", "٣٤٥p", "ŉ", "\t"]


def generated_texts(count=3000):
    chooser = random.Random(20261226)
    return ["".join(chooser.choice(PIECES) for _ in range(chooser.randint(0, 7))) for _ in range(count)]


def test_style_rules_agree_with_python_re(fmt, addon_modules):
    from resources.lib.sources.shared.text import clean_text

    def reference_text(value):
        parts = KEPT.split(BOLD.sub("", str(value)))
        return "[B]" + "".join(part if index % 2 else part.upper() for index, part in enumerate(parts)) + "[/B]"

    def reference_quality(value):
        return QUALITY.sub(lambda match: match.group().upper(), clean_text(str(value)).replace("_", " ").strip())

    def reference_fact(text):
        if text == "Ao vivo":
            role = "live"
        elif text in ("Dublado", "Legendado", "Nacional"):
            role = "accent"
        elif QUALITY_FACT.fullmatch(text):
            role = "highlight"
        else:
            role = "muted"
        return "[COLOR %s]%s[/COLOR]" % (fmt.PALETTE[role], reference_text(text))

    for text in generated_texts():
        assert fmt.format_text(text) == reference_text(text), text
        assert fmt.format_quality(text) == reference_quality(text), text
        assert fmt.format_fact(text) == reference_fact(text), text


def reference_item(fmt, item):
    """format_item written out step by step in Python, as the oracle of the generated cases."""
    from resources.lib.sources.shared.text import clean_text, normalized

    words = fmt.LANGUAGES
    group = fmt.LANGUAGE_GROUP

    def found(text):
        return [word for word in words if re.search(r"\b" + word + r"\b", text, re.I)]

    name = clean_text(item["name"])
    info = item.get("info", {})
    languages = found(item.get("language", ""))
    year = str(info.get("year")) if info.get("year") else ""
    quality = clean_text(item.get("quality", ""))

    def language_group(match):
        languages.extend(found(match.group(0)))
        return ""

    title = re.sub(r"\s*\(" + group + r"\)", language_group, name, flags=re.I)
    parts = re.split(r"\s+[-–]\s+", title)
    while len(parts) >= 2:
        tail = parts[-1].strip()
        if year and tail == year:
            parts.pop()
        elif re.fullmatch(group, tail, re.I):
            language_group(re.fullmatch(group, tail, re.I))
            parts.pop()
        elif re.fullmatch(r"\d{3,4}p|4k", tail, re.I) or (quality and normalized(tail) == normalized(quality)):
            quality = quality or tail
            parts.pop()
        else:
            break
    title = clean_text(" - ".join(parts)).strip(" -–") or name
    facts = []
    if item.get("channel_number"):
        facts.append("Canal " + str(item["channel_number"]).zfill(3))
    if year:
        facts.append(year)
    if item.get("item_count"):
        facts.append(str(item["item_count"]) + (" item" if item["item_count"] == 1 else " itens"))
    facts.extend(dict.fromkeys(languages))
    if not languages and item.get("language"):
        facts.append(clean_text(item["language"]))
    if quality:
        facts.append(quality)
    title_key, seen, kept = normalized(title), set(), []
    for fact in facts:
        key = normalized(fact)
        if key not in seen and key not in title_key:
            seen.add(key)
            kept.append(fact)
    role = fmt.MENU_ROLES.get(item.get("kind", ""))
    label = fmt.format_text(title)
    if role:
        label = fmt.color_text(label, role)
    if kept:
        label += " " + fmt.color_text(" • ", "muted").join(fmt.format_fact(fact) for fact in kept)
    return {"label": label, "title": title, "secondary": " • ".join(kept)}


NAME_PIECES = ["Filme", "Duna", " - ", " – ", "-", " (Dublado)", " (legendado / DUBLADO)", "(Nacional,Dublado)",
               "2021", "2019", "1080p", "720P", "4K", "hd", "HD", "Dublado", "Legendado, Nacional", " ", "  ",
               "&amp;", "[B]x[/B]", "é", "Versão", "•", "Servidor 2", "dubladoo", "Dublado/"]


def test_format_item_agrees_with_the_steps_written_in_python(fmt):
    chooser = random.Random(7)
    for _ in range(3000):
        item = {"name": "".join(chooser.choice(NAME_PIECES) for _ in range(chooser.randint(0, 6)))}
        if chooser.random() < 0.5:
            item["info"] = {"year": chooser.choice([2021, "2019", 0, None, "1080p"])}
        if chooser.random() < 0.4:
            item["language"] = chooser.choice(["Dublado", "legendado", "Dual Áudio", "", "Nacional e Dublado"])
        if chooser.random() < 0.4:
            item["quality"] = chooser.choice(["HD", "hd", "FHD", "", None, "1080P", "4k"])
        if chooser.random() < 0.2:
            item["channel_number"] = chooser.choice([7, "12", -3, 0, 1234])
        if chooser.random() < 0.2:
            item["item_count"] = chooser.choice([1, 12, 0, True, 1.0])
        if chooser.random() < 0.3:
            item["kind"] = chooser.choice(["tv", "category", "next", "movie", ""])
        assert fmt.format_item(item) == reference_item(fmt, item), item
