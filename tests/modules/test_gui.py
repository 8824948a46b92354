"""resources.lib.gui: PelmoraGUI against the fake Kodi: plugin URLs, directories, the option dialog, playback
start, error display, the dialogs and the update requests."""
import copy
import json
import os
import shutil
import textwrap
from types import SimpleNamespace

import pytest

from support.kodi import FakeKodi

BASE = "plugin://plugin.video.pelmora/"
ACCENT = "FF38BDF8"
FFMPEG = "inputstream.ffmpegdirect"


@pytest.fixture
def kodi(tmp_path, addon_dir, monkeypatch, addon_modules):
    fake = FakeKodi(tmp_path, addon_dir)
    fake.activate(monkeypatch)
    return fake


@pytest.fixture
def make_gui(kodi):
    from resources.lib.gui import PelmoraGUI

    def make(handle=1, source_id="primary", **options):
        return PelmoraGUI(handle, BASE, source_id=source_id, **options)

    return make


def calls(kodi, *names):
    return [(call["call"], call["params"]) for call in kodi.calls() if not names or call["call"] in names]


def styled(text):
    return "[B]%s[/B]" % text


def heading(text):
    return "[COLOR %s][B]%s[/B][/COLOR]" % (ACCENT, text)


def notifications(kodi):
    return [(params["heading"], params["message"], params["icon"])
            for _, params in calls(kodi, "xbmcgui.Dialog.notification")]


# --- the object and plugin URLs ------------------------------------------------------------------------------

def test_construction_sets_the_fields(make_gui, addon_dir):
    gui = make_gui(7, "x", preferred_backend="native")
    assert (gui.handle, gui.base_url, gui.source_id, gui.preferred_backend) == (7, BASE, "x", "native")
    assert gui.root == addon_dir
    from resources.lib.gui import PelmoraGUI

    default = PelmoraGUI(1, BASE)
    assert (default.source_id, default.preferred_backend) == ("", "ffmpegdirect")
    with pytest.raises(TypeError):
        PelmoraGUI(1, BASE, "primary")
    with pytest.raises(TypeError):
        PelmoraGUI(1)


def test_root_is_the_installation_folder_through_a_launcher_and_the_import_hook(addon_dir, tmp_path):
    installed = tmp_path / "addons" / "plugin.video.pelmora"
    shutil.copytree(addon_dir, installed)
    # A launcher of the add-on's shape: its folder on sys.path, the hook installed, modules by their names.
    (installed / "probe.py").write_text(textwrap.dedent("""\
        import os, sys
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import native_import
        native_import.install()
        import gui
        import resources.lib.gui
        print(gui.PelmoraGUI(1, "plugin://plugin.video.pelmora/").root)
        print(resources.lib.gui.PelmoraGUI(1, "plugin://plugin.video.pelmora/").root)
        """))
    run = FakeKodi(tmp_path, installed).run_script("probe.py")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(installed)] * 2


@pytest.mark.parametrize("source_id, params, query", [
    ("primary", {"action": "search", "query": "ação 1"}, "action=search&query=a%C3%A7%C3%A3o+1&source=primary"),
    ("primary", {}, "source=primary"),
    ("", {}, ""),
    ("primary", {"action": "info", "source": ""}, "action=info&source="),
    ("primary", {"action": "info", "source": None}, "action=info"),
    ("primary", {"page": 2, "flag": True, "pair": (1, "é")}, "page=2&flag=True&pair=%5B1%2C%22%C3%A9%22%5D&source=primary"),
    ("", {"variants": [{"label": "Dublado", "url": "u"}]},
     "variants=%5B%7B%22label%22%3A%22Dublado%22%2C%22url%22%3A%22u%22%7D%5D"),
    ("", {"url": "https://h.example/a?b=1&c=d/e"}, "url=https%3A%2F%2Fh.example%2Fa%3Fb%3D1%26c%3Dd%2Fe"),
    ("", {"z": 1, "a": None, "m": {"b": 1, "a": [False, None]}}, "z=1&m=%7B%22b%22%3A1%2C%22a%22%3A%5Bfalse%2Cnull%5D%7D"),
    ("s", {"source": "other", "x": "_.-~ *"}, "source=other&x=_.-~+%2A"),
])
def test_create_url(make_gui, source_id, params, query):
    assert make_gui(source_id=source_id).create_url(**params) == BASE + "?" + query


def test_create_url_refuses_positional_arguments_and_what_json_cannot_hold(make_gui):
    gui = make_gui()
    with pytest.raises(TypeError):
        gui.create_url("x")
    with pytest.raises(TypeError):
        gui.create_url(values=[object()])


def test_finish_ends_a_directory_only_for_a_handle(make_gui, kodi):
    make_gui(-1).finish()
    assert calls(kodi) == []
    make_gui(0).finish()
    make_gui(3).finish(False)
    ends = calls(kodi, "xbmcplugin.endOfDirectory")
    assert [(p["handle"], p["succeeded"], p["cacheToDisc"]) for _, p in ends] == [(0, True, False), (3, False, False)]


def test_request_search(make_gui, kodi):
    gui = make_gui()
    assert gui.request_search() == ""  # cancelled: Kodi gives the empty text
    kodi.answer("xbmcgui.Dialog.input", "  abc ")
    assert gui.request_search(prompt="Buscar canais") == "abc"
    inputs = [params for _, params in calls(kodi, "xbmcgui.Dialog.input")]
    assert [p["heading"] for p in inputs] == [heading("PESQUISAR NO PELMORA"), heading("BUSCAR CANAIS")]
    assert all(p["type"] == 0 and p["defaultt"] == "" for p in inputs)


# --- builtins that start a listing: run after the navigation gate is left -----------------------------------

def test_refresh_and_source_switch_listings_are_served_once_the_gate_is_left(make_gui, kodi, tmp_path,
                                                                              monkeypatch):
    from resources.lib.actions import ActionGate
    import xbmc

    profile = tmp_path / "profile"
    served = []
    recorded_builtin = xbmc.executebuiltin

    def executebuiltin(function, wait=False):
        """Kodi starts the listing of Container.Refresh and Container.Update at once, as a new request."""
        recorded_builtin(function, wait)
        with ActionGate(profile, "navigation", "started by " + function) as accepted:
            served.append((function, accepted))

    monkeypatch.setattr(xbmc, "executebuiltin", executebuiltin)
    gui = make_gui(source_id="primary")
    with ActionGate(profile, "navigation", "this request") as accepted:
        assert accepted
        gui.refresh()
        gui.use_source(SimpleNamespace(id="other"))
        assert served == [] and gui.source_id == "other"
    gui.run_queued_builtins()
    assert served == [("Container.Refresh", True),
                      ('Container.Update("plugin://plugin.video.pelmora/?source=other",replace)', True)]
    assert notifications(kodi) == [(styled("PELMORA"), styled("CATÁLOGO ATUALIZADO."), "info")]
    gui.run_queued_builtins()  # the queue runs once
    assert len(served) == 2


def test_use_source_without_an_id_changes_nothing(make_gui, kodi):
    gui = make_gui(source_id="primary")
    with pytest.raises(AttributeError):
        gui.use_source(object())
    gui.run_queued_builtins()
    assert gui.source_id == "primary" and calls(kodi, "xbmc.executebuiltin") == []


# --- directory rendering -------------------------------------------------------------------------------------

def entries(kodi):
    return [(params["url"][len(BASE) + 1:], params["listitem"]["ListItem"], params["isFolder"])
            for _, params in calls(kodi, "xbmcplugin.addDirectoryItem")]


def menu_queries(list_item):
    return [(label, command[len('RunPlugin("') + len(BASE) + 1:-2]) for label, command in list_item["context_menu"]]


def test_render_menu_of_a_bare_list_and_of_an_empty_page(make_gui, kodi):
    make_gui().render_menu([])
    assert calls(kodi) [:4] == [
        ("xbmcplugin.setContent", {"handle": 1, "content": "videos"}),
        ("xbmcplugin.setPluginCategory", {"handle": 1, "category": heading("CATÁLOGO")}),
        ("xbmcplugin.addSortMethod", {"handle": 1, "sortMethod": 40, "labelMask": "", "label2Mask": ""}),
        ("xbmcplugin.addSortMethod", {"handle": 1, "sortMethod": 1, "labelMask": "", "label2Mask": ""}),
    ]
    assert notifications(kodi) == [(styled("PELMORA"), styled("NENHUM RESULTADO ENCONTRADO."), "info")]
    assert calls(kodi)[-1] == ("xbmcplugin.endOfDirectory",
                               {"handle": 1, "succeeded": True, "updateListing": False, "cacheToDisc": False})
    assert entries(kodi) == []


@pytest.mark.parametrize("content, sorts", [("episodes", [40, 1, 24]), ("tvshows", [40, 1])])
def test_render_menu_sort_methods(make_gui, kodi, content, sorts):
    make_gui().render_menu({"title": "Séries &amp; mais", "items": [{"name": "x"}], "content": content})
    assert [p["sortMethod"] for _, p in calls(kodi, "xbmcplugin.addSortMethod")] == sorts
    assert calls(kodi, "xbmcplugin.setPluginCategory")[0][1]["category"] == heading("SÉRIES & MAIS")


def test_render_menu_folder_and_playable_entries(make_gui, kodi, addon_dir):
    gui = make_gui(source_id="")
    page = {"source": "primary", "title": "Filmes", "items": [
        {"name": "Séries", "params": {"url": "L", "page": 1}},
        {"name": "Filme", "title": "Filme", "action": "play", "url": "U", "params": {"url": "P", "page": 2},
         "referer": "R", "variants": [{"label": "Dublado", "url": "v"}], "info": {"plot": "filme", "year": 2020}},
    ]}
    kept = copy.deepcopy(page)
    gui.render_menu(page)
    assert page == kept and gui.source_id == "primary"
    (folder_query, folder, is_folder), (play_query, play, play_folder) = entries(kodi)
    assert folder_query == "url=L&page=1&action=details&source=primary" and is_folder is True
    assert folder["label"] == heading("SÉRIES") and folder["label2"] == ""
    assert folder["art"] == {"icon": "DefaultFolder.png",
                             "fanart": os.path.join(addon_dir, "resources", "media", "fanart.jpg")}
    assert "isplayable" not in folder["properties"]
    assert menu_queries(folder) == [(styled("ATUALIZAR CATÁLOGO"), "action=refresh&source=primary"),
                                    (styled("CONFIGURAÇÕES"), "action=settings&source=primary")]
    assert play_query == ("page=2&action=play&source=primary&video_url=U&title=Filme&referer=R"
                          "&variants=%5B%7B%22label%22%3A%22Dublado%22%2C%22url%22%3A%22v%22%7D%5D")
    assert play_folder is False and play["properties"]["isplayable"] == "true"
    assert play["info"]["video"] == {"plot": "", "year": 2020, "title": styled("FILME")}  # the plot repeats the name
    assert play["label"] == styled("FILME") + " [COLOR FF94A3B8][B]2020[/B][/COLOR]"
    assert menu_queries(play)[0] == (styled("INFORMAÇÕES E SINOPSE"), "action=info&url=U&source=primary")


@pytest.mark.parametrize("item, query, playable, folder", [
    ({"name": "V", "is_video": True, "params": {"video_url": "W", "referer": "own"}},
     "video_url=W&referer=own&action=play&source=primary&title=V", True, False),
    ({"name": "P", "action": "play", "is_video": False, "url": "U"},
     "action=play&source=primary&video_url=U&title=P", True, False),
    ({"name": "Ajustes", "action": "settings", "kind": "settings"}, "action=settings&source=primary", False, False),
    ({"name": "C", "action": "community"}, "action=community&source=primary", False, False),
    ({"name": "U", "action": "check_update"}, "action=check_update&source=primary", False, False),
    ({"name": "S", "source": "mine", "params": {"source": "theirs"}}, "source=mine&action=details", False, True),
    ({"name": "T", "params": {"source": "theirs", "action": "old"}}, "source=theirs&action=details", False, True),
])
def test_render_menu_entry_parameters_and_source_precedence(make_gui, kodi, item, query, playable, folder):
    make_gui().render_menu({"items": [item]})
    [(entry_query, list_item, is_folder)] = entries(kodi)
    assert entry_query == query and is_folder is folder
    assert (list_item["properties"].get("isplayable") == "true") is playable


def test_render_menu_artwork(make_gui, kodi, addon_dir):
    fanart = os.path.join(addon_dir, "resources", "media", "fanart.jpg")
    make_gui().render_menu({"items": [
        {"name": "Canal", "kind": "tv", "thumb": "t.png"},
        {"name": "Canal", "kind": "tv"},
        {"name": "Capa", "art": {"poster": "p.png", "icon": "", "fanart": ""}},
        {"name": "Arte", "art": {"fanart": "f.png", "banner": "b.png"}, "is_video": True},
    ]})
    arts = [list_item["art"] for _, list_item, _ in entries(kodi)]
    assert arts == [
        {"icon": "t.png", "fanart": fanart, "thumb": "t.png", "poster": "t.png"},
        {"icon": "DefaultTVShows.png", "fanart": fanart},
        {"icon": "p.png", "fanart": fanart, "poster": "p.png", "thumb": "p.png"},
        {"icon": "DefaultVideo.png", "fanart": "f.png", "banner": "b.png"},
    ]


def test_render_menu_information_entry_and_plot(make_gui, kodi):
    make_gui(source_id="").render_menu({"items": [
        {"name": "Temporada 1", "kind": "season", "url": "S", "info": {"plot": "  TEMPORADA   1 "}},
        {"name": "Grupo", "kind": "group", "url": "G"},
        {"name": "Série", "url": "X", "info": {"mediatype": "tvshow", "plot": "Uma série"}},
        {"name": "Filme", "info_url": "I", "is_video": True},
    ]})
    rendered = entries(kodi)
    assert [len(list_item["context_menu"]) for _, list_item, _ in rendered] == [3, 2, 3, 3]
    assert menu_queries(rendered[0][1])[0][1] == "action=info&url=S&source="
    assert menu_queries(rendered[1][1])[0][1] == "action=refresh&source="  # read back as no source
    assert menu_queries(rendered[3][1])[0][1] == "action=info&url=I&source="
    assert rendered[0][1]["info"]["video"]["plot"] == ""
    assert rendered[2][1]["info"]["video"]["plot"] == "[B]UMA SÉRIE[/B]"


def test_render_menu_stops_at_an_item_without_a_name(make_gui, kodi):
    with pytest.raises(KeyError):
        make_gui().render_menu({"items": [{"name": "a"}, {"title": "b"}, {"name": "c"}]})
    assert len(entries(kodi)) == 1 and calls(kodi, "xbmcplugin.endOfDirectory") == []
    with pytest.raises(KeyError):
        make_gui().render_menu({"title": "x"})


# --- the option dialog ---------------------------------------------------------------------------------------------

def shown_choices(kodi):
    [(_, params)] = calls(kodi, "xbmcgui.Dialog.select")
    return params["heading"], params["list"]


@pytest.mark.parametrize("options, given, shown_heading, lines", [
    ([{"label": "Dublado"}, {"label": "Legendado"}], "", "ESCOLHA O IDIOMA", ["Dublado", "Legendado"]),
    ([{"label": "Opção 1", "language": "Dublado"}, {"label": "Opção 2", "language": "Legendado"}], "",
     "ESCOLHA O IDIOMA", ["Opção 1 • Dublado", "Opção 2 • Legendado"]),
    ([{"label": "Servidor", "language": "Dublado"}, {"label": "Servidor", "language": "Dublado"},
      {"label": "Servidor", "language": "Legendado"}], "", "ESCOLHA O IDIOMA",
     ["Servidor • Dublado • Opção 1", "Servidor • Dublado • Opção 2", "Servidor • Legendado"]),
    ([{"label": "Player"}, {"label": "Player"}], "", "ESCOLHA UMA OPÇÃO", ["Player • Opção 1", "Player • Opção 2"]),
    ([{"label": "Assistir Dublado"}, {"label": "Assistir"}], "", "ESCOLHA UMA OPÇÃO", ["Assistir Dublado", "Assistir"]),
    ([{"label": "fhd_1080p"}, {"label": "hd_720p"}], "Escolha a qualidade", "ESCOLHA A QUALIDADE",
     ["FHD 1080p", "HD 720p"]),
    ([{"label": "1080p"}, {"label": "1080P"}], "Escolha a qualidade", "ESCOLHA A QUALIDADE", ["1080p", "1080P"]),
    ([{"label": "Fonte principal", "source": "p"}, {"label": "Outra"}], "Fonte de fallback", "FONTE DE FALLBACK",
     ["Fonte principal", "Outra"]),
    ([{"label": "Servidor DUBLADO", "language": "Dublado"}, {"label": "B"}], None, "ESCOLHA UMA OPÇÃO",
     ["Servidor DUBLADO", "B"]),
    # numbered on the lines before renaming: a renamed line may equal another line
    ([{"label": "A"}, {"label": "A"}, {"label": "A • Opção 1"}], "", "ESCOLHA UMA OPÇÃO",
     ["A • Opção 1", "A • Opção 2", "A • Opção 1"]),
])
def test_select_option_lines_and_heading(make_gui, kodi, options, given, shown_heading, lines):
    from resources.lib.formatting import format_item

    kept = copy.deepcopy(options)
    kodi.answer("xbmcgui.Dialog.select", 1)
    gui = make_gui()
    chosen = gui.select_option(options) if given is None else gui.select_option(options, heading=given)
    assert chosen is options[1] and options == kept
    assert shown_choices(kodi) == (heading(shown_heading), [format_item({"name": line})["label"] for line in lines])


def test_select_option_styles_each_line_as_an_item(make_gui, kodi):
    make_gui().select_option([{"label": "Servidor 2 - Dublado"}, {"label": "x"}])
    assert shown_choices(kodi)[1][0] == "[B]SERVIDOR 2[/B] [COLOR FF38BDF8][B]DUBLADO[/B][/COLOR]"


def test_select_option_one_option_cancel_and_failures(make_gui, kodi):
    gui = make_gui()
    only = {"label": None}
    assert gui.select_option([only], "x") is only
    assert gui.select_option([{"label": "a"}, {"label": "b"}], heading=None) is None  # cancelled: -1
    assert shown_choices(kodi)[0] == heading("ESCOLHA UMA OPÇÃO")
    kodi.answer("xbmcgui.Dialog.select", 2)
    assert gui.select_option([{"label": "a"}, {"label": "b"}]) is None
    calls_before = len(calls(kodi))
    with pytest.raises(ValueError, match="^Content options were not found$"):
        gui.select_option([])
    with pytest.raises(KeyError):
        gui.select_option([{"label": "a"}, {"name": "b"}])
    with pytest.raises(TypeError):
        gui.select_option([{"label": "a"}, "b"])
    assert len(calls(kodi)) == calls_before


# --- playback ------------------------------------------------------------------------------------------------------

def test_backend_check_and_choice(make_gui, kodi):
    gui = make_gui()
    assert gui.check_backend("auto") is True and gui.check_backend(backend="native") is True
    for refused in ("Native", "", "ffmpeg", None):
        with pytest.raises(ValueError, match="^Unknown playback backend$"):
            gui.check_backend(refused)
    condition = "System.AddonIsEnabled(inputstream.ffmpegdirect)"
    assert gui.playback_backend("auto", {}) == "native"
    assert make_gui(preferred_backend="native").playback_backend("ffmpegdirect", None) == "native"
    kodi.always("xbmc.getCondVisibility", True, key=condition)
    assert gui.playback_backend("native", {}) == "ffmpegdirect"
    assert make_gui(preferred_backend="native").playback_backend("auto", {}) == "native"
    with pytest.raises(ValueError, match="^Unknown configured playback backend$"):
        make_gui(preferred_backend="x").playback_backend("auto", {})
    assert {params["condition"] for _, params in calls(kodi, "xbmc.getCondVisibility")} == {condition}


def test_install_backend_and_cancel_playback(make_gui, kodi):
    make_gui(4).install_backend()
    make_gui(4).cancel_playback()
    make_gui(-1).cancel_playback()
    assert [name for name, _ in calls(kodi)] == ["xbmc.executebuiltin", "xbmcplugin.endOfDirectory", "xbmcgui.ListItem",
                                                 "xbmcplugin.setResolvedUrl"]
    assert calls(kodi)[0][1]["function"] == "InstallAddon(inputstream.ffmpegdirect)"
    resolved = calls(kodi, "xbmcplugin.setResolvedUrl")[0][1]
    assert (resolved["handle"], resolved["succeeded"], resolved["listitem"]["ListItem"]["label"],
            resolved["listitem"]["ListItem"]["path"]) == (4, False, "", "")


def played(kodi):
    [(_, params)] = calls(kodi, "xbmcplugin.setResolvedUrl")
    assert params["succeeded"] is True
    return params["listitem"]["ListItem"]


@pytest.mark.parametrize("url, mime, backend, live, expected_mime, manifest", [
    ("https://h.example/a/Index.M3U8?x=.mp4|Referer=r", "video/mp4", "ffmpegdirect", False,
     "application/vnd.apple.mpegurl", True),
    ("https://h.example/live", "application/x-mpegURL", "ffmpegdirect", True, "application/vnd.apple.mpegurl", True),
    ("https://h.example/live", "APPLICATION/X-MPEGURL", "ffmpegdirect", False, "APPLICATION/X-MPEGURL", False),
    ("https://h.example/v/FILE.MP4?a=1", None, "ffmpegdirect", False, "video/mp4", False),
    ("https://h.example/x/proxy/9|a=b.m3u8", None, "ffmpegdirect", False, "video/mp4", False),
    ("https://h.example/x.mkv?f=a.mp4", None, "ffmpegdirect", False, "", False),
    ("https://h.example/v.mp4", "", "ffmpegdirect", False, "", False),
])
def test_start_playback_mime_rules(make_gui, kodi, url, mime, backend, live, expected_mime, manifest):
    make_gui().start_playback(url, "Filme", mime_type=mime, metadata={"is_live": live}, backend=backend)
    item = played(kodi)
    assert item["mime_type"] == expected_mime
    assert item["content_lookup"] is (not expected_mime)
    assert (item["properties"].get(FFMPEG + ".manifest_type") == "hls") is manifest
    assert calls(kodi, "xbmcgui.ListItem.setMimeType") == ([] if not expected_mime else
                                                          [("xbmcgui.ListItem.setMimeType", {"mimetype": expected_mime})])


@pytest.mark.parametrize("url, backend, live, path, properties", [
    ("https://h.example/v.mp4|User-Agent=ua&Connection=keep-alive", "native", False,
     "https://h.example/v.mp4|User-Agent=ua&acceptencoding=identity&Connection=close",
     {"isplayable": "true", "inputstream": "inputstream.ffmpeg"}),
    ("https://h.example/v.mp4|Connection=keep-alive", "native", True, "https://h.example/v.mp4|Connection=keep-alive",
     {"isplayable": "true", "isrealtimestream": "true", "inputstream": "inputstream.ffmpeg"}),
    ("rtmp://h.example/v", "native", False, "rtmp://h.example/v", {"isplayable": "true"}),
    ("https://h.example/v", "ffmpegdirect", True, "https://h.example/v",
     {"isplayable": "true", "isrealtimestream": "true", "inputstream": FFMPEG, FFMPEG + ".open_mode": "ffmpeg",
      FFMPEG + ".is_realtime_stream": "true"}),
    ("https://h.example/v", "ffmpegdirect", False, "https://h.example/v",
     {"isplayable": "true", "inputstream": FFMPEG, FFMPEG + ".open_mode": "ffmpeg",
      FFMPEG + ".is_realtime_stream": "false"}),
    ("https://h.example/v|Connection=keep-alive", "auto", False, "https://h.example/v|Connection=keep-alive",
     {"isplayable": "true"}),
])
def test_start_playback_backends(make_gui, kodi, url, backend, live, path, properties):
    make_gui().start_playback(url, "Filme", mime_type="video/mp4", metadata={"is_live": live}, backend=backend)
    item = played(kodi)
    assert item["path"] == path and item["properties"] == properties
    assert kodi.window_property("Pelmora.PlaybackUrl") == url.split("|")[0]


def test_start_playback_item_label_info_art_and_default_backend(make_gui, kodi, addon_dir):
    metadata = {"info": {"plot": "Pelmora", "genre": ["Drama"]}, "art": {"thumb": "", "poster": "p.png"}}
    kept = copy.deepcopy(metadata)
    make_gui().start_playback("https://h.example/v", None, metadata=metadata)
    item = played(kodi)
    assert metadata == kept
    assert item["label"] == styled("PELMORA")
    assert item["info"]["video"] == {"plot": "", "genre": [styled("DRAMA")], "title": styled("PELMORA")}
    assert item["art"] == {"fanart": os.path.join(addon_dir, "resources", "media", "fanart.jpg"), "poster": "p.png"}
    assert item["properties"]["inputstream"] == FFMPEG
    make_gui().start_playback("https://h.example/w", "", metadata={"art": {"fanart": "f.png"}, "info": {"title": "T"}})
    assert calls(kodi, "xbmcplugin.setResolvedUrl")[1][1]["listitem"]["ListItem"]["art"] == {"fanart": "f.png"}


# --- error display ----------------------------------------------------------------------------------------------

@pytest.fixture
def status_error(http, web):
    from servers.fakeweb import Reply

    def make(code):
        web.route("site.example", f"/status/{code}", Reply(status=code))
        response = http.Session().get(f"https://site.example/status/{code}")
        try:
            response.raise_for_status()
        except http.HTTPError as error:  # raised by the native client, with its response
            return error
        return http.HTTPError("status %d" % code, response=response)

    return make


def raised(error, cause=None, context=None):
    try:
        try:
            if context is not None:
                raise context
        except BaseException:
            raise error from cause
        raise error from cause
    except BaseException as caught:
        return caught


PAGE = "NÃO FOI POSSÍVEL CARREGAR ESTA PÁGINA. TENTE ATUALIZAR."
VIDEO = "NÃO FOI POSSÍVEL OBTER O VÍDEO. TENTE NOVAMENTE."
TLS = "O SERVIDOR DE VÍDEO APRESENTOU UM CERTIFICADO INVÁLIDO. TENTE OUTRA OPÇÃO."
NO_STREAM = "A FONTE NÃO RETORNOU UMA MÍDIA ACESSÍVEL. TENTE OUTRA OPÇÃO."


def test_show_error_messages(make_gui, kodi, addon_modules):
    from resources.lib.errors import MediaUnavailableError

    cases = [
        (ValueError("x"), False, PAGE),
        (KeyError("x"), True, VIDEO),
        (MediaUnavailableError("tls"), True, TLS),
        (MediaUnavailableError("TLS"), True, NO_STREAM),
        (MediaUnavailableError(), False, NO_STREAM),
        (MediaUnavailableError(reason="tls"), False, TLS),
        (OSError("timed out"), False, PAGE),
    ]
    for error, playback, message in cases:
        make_gui(2).show_error(error, playback)
    assert notifications(kodi) == [(styled("PELMORA"), styled(message), "error") for _, _, message in cases]
    ends = [(name, params["succeeded"]) for name, params in calls(kodi, "xbmcplugin.endOfDirectory",
                                                                  "xbmcplugin.setResolvedUrl")]
    assert ends == [("xbmcplugin.setResolvedUrl" if playback else "xbmcplugin.endOfDirectory", False)
                    for _, playback, _ in cases]


def test_show_error_outage_dialog_for_a_server_status_in_the_chain(make_gui, kodi, status_error, addon_modules):
    from resources.lib.errors import MediaUnavailableError
    from resources.lib.settings import AddonSettings

    class Addon:
        def getSetting(self, id):
            raise ValueError("settings") from status_error(500)

    with pytest.raises(ValueError) as through_native:
        AddonSettings(Addon()).source_id
    outages = [
        (status_error(503), True),
        (status_error(599), False),
        (raised(MediaUnavailableError("tls"), context=status_error(500)), True),
        (through_native.value, False),
    ]
    for error, playback in outages:
        make_gui().show_error(error, playback=playback)
    assert notifications(kodi) == []
    oks = [params for _, params in calls(kodi, "xbmcgui.Dialog.ok")]
    assert len(oks) == len(outages)
    assert oks[0]["heading"] == heading("SERVIÇO TEMPORARIAMENTE INDISPONÍVEL")
    assert oks[0]["message"].startswith("[B]O SERVIÇO DE REPRODUÇÃO ESTÁ TEMPORARIAMENTE INDISPONÍVEL.")
    # the request is ended before the dialog waits for the user
    names = [name for name, _ in calls(kodi, "xbmcplugin.setResolvedUrl", "xbmcgui.Dialog.ok")]
    assert names[:2] == ["xbmcplugin.setResolvedUrl", "xbmcgui.Dialog.ok"]

    for code in (499, 600):
        make_gui().show_playback_error(status_error(code))
    assert notifications(kodi) == [(styled("PELMORA"), styled(VIDEO), "error")] * 2


# --- information, notice and community dialogs --------------------------------------------------------------

def test_show_info_and_notice(make_gui, kodi):
    from resources.lib.formatting import format_details

    make_gui().show_info({})
    make_gui().show_notice("Aviso do Pelmora", "")
    assert calls(kodi, "xbmcgui.Dialog.textviewer", "xbmcgui.Dialog.ok") == [
        ("xbmcgui.Dialog.textviewer", {"heading": heading("PELMORA • INFORMAÇÕES"), "text": format_details({}),
                                       "usemono": False}),
        ("xbmcgui.Dialog.ok", {"heading": heading("AVISO DO PELMORA"), "message": "[B][/B]"}),
    ]


@pytest.fixture
def community(kodi, monkeypatch):
    import webbrowser

    import resources.lib.config as config

    opened = []

    def use(links, browser=True):
        monkeypatch.setattr(config, "COMMUNITY_LINKS", links)
        monkeypatch.setattr(webbrowser, "open_new_tab", lambda url: opened.append(url) or browser)
        return opened

    return use


def test_community_without_links_or_choice(make_gui, kodi, community):
    opened = community(())
    make_gui().show_community()
    assert calls(kodi, "xbmcgui.Dialog.ok")[0][1]["message"] == styled("OS LINKS DA COMUNIDADE SERÃO DIVULGADOS EM BREVE.")
    assert calls(kodi, "xbmcgui.Dialog.select") == []
    community((("Telegram", "https://t.example/x"),))
    make_gui().show_community()  # cancelled
    assert calls(kodi, "xbmcgui.Dialog.select")[0][1]["list"] == [heading("TELEGRAM")]
    assert opened == [] and notifications(kodi) == [] and calls(kodi, "xbmc.executebuiltin") == []


ANDROID = "System.Platform.Android"


def test_community_link_on_android_is_percent_encoded(make_gui, kodi, community):
    community((("Telegram", 'https://t.example/a b?q=%2F&x="y"&n=ção'),))
    kodi.always("xbmc.getCondVisibility", True, key=ANDROID)
    kodi.answer("xbmcgui.Dialog.select", 0)
    make_gui().show_community()
    [(_, params)] = calls(kodi, "xbmc.executebuiltin")
    assert params["function"] == ('StartAndroidActivity("", "android.intent.action.VIEW", "", '
                                  '"https://t.example/a%20b?q=%2F&x=%22y%22&n=%C3%A7%C3%A3o")')
    assert notifications(kodi) == []


@pytest.mark.parametrize("address, browser", [
    ("ftp://t.example/x", True),
    ("https:///path", True),
    ("https://[::1/x", True),
    ("https://t.example/x", False),
])
def test_community_link_that_cannot_be_opened_shows_an_error(make_gui, kodi, community, address, browser):
    opened = community((("A", "https://a.example/"), ("B", address)), browser=browser)
    kodi.answer("xbmcgui.Dialog.select", 1)
    make_gui().show_community()
    assert notifications(kodi) == [(styled("PELMORA"), styled("NÃO FOI POSSÍVEL ABRIR O LINK NESTE DISPOSITIVO."),
                                    "error")]
    assert calls(kodi, "xbmc.executebuiltin") == []
    assert opened == ([] if browser else [address])


def test_community_link_opens_in_the_browser(make_gui, kodi, community):
    opened = community((("Telegram", "https://t.example/x y"),))
    kodi.answer("xbmcgui.Dialog.select", 0)
    make_gui().show_community()
    assert opened == ["https://t.example/x y"] and notifications(kodi) == []


# --- update and start-up requests ------------------------------------------------------------------------------

def test_update_requests(make_gui, kodi, addon_dir):
    script = os.path.join(addon_dir, "resources", "lib", "updates.py")
    gui = make_gui()
    gui.request_background_update()
    gui.request_background_update()
    kodi.set_window_property("Pelmora.UpdateChecked", "True")
    gui.request_background_update()
    gui.request_update()
    assert [params["function"] for _, params in calls(kodi, "xbmc.executebuiltin")] == [
        'RunScript("%s","plugin.video.pelmora",automatic)' % script,
        'RunScript("%s","plugin.video.pelmora",automatic)' % script,
        'RunScript("%s","plugin.video.pelmora")' % script,
    ]
    assert kodi.window_property("Pelmora.UpdateChecked") == "true"


def test_claim_startup_notice_once_per_visit(make_gui, kodi):
    gui = make_gui()
    assert [gui.claim_startup_notice() for _ in range(3)] == [True, False, False]
    kodi.set_window_property("Pelmora.NoticeChecked", "1")
    assert gui.claim_startup_notice() is True
    assert kodi.window_property("Pelmora.NoticeChecked") == "true"


# --- the status toast -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("message, text", [
    ("Carregando...", "[B]CARREGANDO...[/B]"),
    ("Veja [COLOR red]isto[/COLOR] em https://A.example/B", "[B]VEJA [COLOR red]ISTO[/COLOR] EM https://A.example/B[/B]"),
    (None, "[B]NONE[/B]"),
    ("", "[B][/B]"),
])
def test_show_status(kodi, message, text):
    from resources.lib.feedback import show_status

    assert show_status(message) is None
    assert calls(kodi) == [("xbmcgui.Dialog", {}), ("xbmcgui.Dialog.notification",
                            {"heading": "[B]PELMORA[/B]", "message": text, "icon": "info", "time": 2000, "sound": False})]


# --- sub-interpreters ------------------------------------------------------------------------------------------

def test_rendering_in_successive_and_concurrent_subinterpreters(fresh_python, addon_dir, tmp_path):
    from support.kodi import KODI_DIR

    out = fresh_python(f"""
        import json, os, threading
        import _xxsubinterpreters as interpreters

        os.environ["FAKE_KODI_HOME"] = {str(tmp_path)!r}
        os.environ["FAKE_KODI_ADDON_DIR"] = {addon_dir!r}
        RENDER = "\\n".join([
            "import sys",
            "sys.path.insert(0, {str(KODI_DIR)!r})",
            "sys.path.insert(0, {addon_dir!r})",
            "import native_import",
            "native_import.install()",
            "from resources.lib.gui import PelmoraGUI",
            "gui = PelmoraGUI(1, 'plugin://plugin.video.pelmora/', source_id='primary')",
            "gui.render_menu([{{'name': 'Duna (Dublado) - 2021', 'is_video': True, 'url': 'u', 'info': {{'year': 2021}}}}])",
            "gui.refresh()",
            "gui.run_queued_builtins()",
            "gui.show_error(ValueError('x'))",
        ])
        for _ in range(10):
            interpreter = interpreters.create()
            interpreters.run_string(interpreter, RENDER)
            interpreters.destroy(interpreter)
        errors = []
        def work(interpreter):
            try:
                for _ in range(3):
                    interpreters.run_string(interpreter, RENDER)
            except Exception as error:
                errors.append(repr(error))
        pair = [interpreters.create(), interpreters.create()]
        threads = [threading.Thread(target=work, args=(interpreter,)) for interpreter in pair]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for interpreter in pair:
            interpreters.destroy(interpreter)
        print(json.dumps(errors))
    """, timeout=300)
    assert json.loads(out) == []
    with open(tmp_path / "calls.jsonl", encoding="utf-8") as records:
        calls = [json.loads(line) for line in records]
    items = [call for call in calls if call["call"] == "xbmcplugin.addDirectoryItem"]
    assert len(items) == 16
    assert {call["params"]["url"] for call in items} == {
        BASE + "?action=play&source=primary&video_url=u&title=Duna"}
    assert sum(call["call"] == "xbmc.executebuiltin" for call in calls) == 16
