"""The request router: dispatch, the one error path, the play walk and the fallback source selection, with a
GUI and a facade of the tests' own that record what the router asks of them."""
import json

import pytest


class Recorder:
    def __init__(self):
        self.calls = []

    def names(self):
        return [name for name, _, _ in self.calls]

    def of(self, name):
        return [(args, kwargs) for called, args, kwargs in self.calls if called == name]

    def record(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))


class FakeGui(Recorder):
    """Picks by a script: each select_option answer is an index, None (cancel) or a callable of the list."""

    def __init__(self, picks=(), searches=()):
        super().__init__()
        self.picks = list(picks)
        self.searches = list(searches)

    def select_option(self, options, heading=""):
        self.record("select_option", options, heading)
        if not options:
            raise ValueError("Content options were not found")
        if len(options) == 1:
            return options[0]
        pick = self.picks.pop(0)
        return pick(options) if callable(pick) else (None if pick is None else options[pick])

    def request_search(self, prompt="Pesquisar no Pelmora"):
        self.record("request_search", prompt)
        return self.searches.pop(0) if self.searches else ""

    def check_backend(self, backend):
        self.record("check_backend", backend)
        if backend not in ("auto", "native", "ffmpegdirect"):
            raise ValueError("Unknown playback backend")
        return True

    def playback_backend(self, requested, playback):
        self.record("playback_backend", requested, playback)
        return "native"

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *args, **kwargs: self.record(name, *args, **kwargs)


class FakeRegistry:
    def __init__(self, infos):
        self.infos = infos

    def available(self):
        return list(self.infos)


class Info:
    def __init__(self, id, name):
        self.id, self.name = id, name


class FakeApi(Recorder):
    def __init__(self, pages=None, choices=None, playback=None, infos=None):
        super().__init__()
        self.pages = pages or {}
        self.choices = choices or {}
        self.playback = playback or {"url": "https://cdn.example/v.m3u8", "headers": {}, "mime_type": None}
        infos = infos or [Info("primary", "Fonte principal")]
        self.registry = FakeRegistry(infos)
        self.source_info = infos[0]

    def home(self, source_id=""):
        self.record("home", source_id)
        return self.pages.get("home", {"title": "Início", "items": [{"name": "A"}], "content": "videos", "source": "primary"})

    def navigate(self, action, params):
        self.record("navigate", action, dict(params))
        if action == "unknown":
            raise ValueError("Unknown source navigation action")
        return self.pages.get(action, {"title": action, "items": [], "content": "videos"})

    def details_data(self, url, source_id=""):
        self.record("details_data", url, source_id=source_id)
        return {"title": "T"}

    def clear_cache(self, source_id=""):
        self.record("clear_cache", source_id)

    def prepare_options(self, options, referer, source_id=""):
        self.record("prepare_options", options, referer, source_id=source_id)
        if not isinstance(options, list) or not all(isinstance(o, dict) for o in options):
            raise ValueError("Invalid content options")
        return [dict(option) for option in options]

    def playback_choices(self, url, referer, source_id=""):
        self.record("playback_choices", url, referer, source_id=source_id)
        return self.choices.get(url)

    def resolve_playback(self, url, referer, source_id=""):
        self.record("resolve_playback", url, referer, source_id=source_id)
        return dict(self.playback, url=self.playback["url"], source=source_id)


class FakeSettings(Recorder):
    def open(self):
        self.record("open")

    def set_source(self, info):
        self.record("set_source", info.id)


@pytest.fixture
def plugin(addon_modules):
    import resources.lib.plugin as plugin

    return plugin


def router(plugin, api=None, gui=None, settings=None):
    api, gui, settings = api or FakeApi(), gui or FakeGui(), settings or FakeSettings()
    return plugin.PelmoraPlugin(api_service=api, gui_service=gui, settings=settings), api, gui, settings


def test_home_page_has_the_shortcuts_first(plugin):
    route, api, gui, _ = router(plugin)
    route.execute("")
    [(args, _)] = gui.of("render_menu")
    page = args[0]
    assert [item["name"] for item in page["items"]] == ["Configurações", "Verificar atualização", "Informações", "A"]
    assert page["items"][2] == {"name": "Informações", "kind": "information", "action": "community",
                                "info": {"plot": "Links e comunidades do Pelmora."}}
    assert list(page) == ["title", "items", "content", "source"] and page["source"] == "primary"
    assert api.pages == {}  # the facade's page itself is unchanged
    assert api.of("home") == [(("",), {})]


@pytest.mark.parametrize("query, asks, finished", [
    ("action=search&query=abc", [], None),
    ("action=search", [("Pesquisar no Pelmora",)], False),
    ("??action=search&query=&prompt=Buscar+s%C3%A9ries", [("Buscar séries",)], False),
])
def test_search(plugin, query, asks, finished):
    route, api, gui, _ = router(plugin)
    route.execute(query)
    assert [args for args, _ in gui.of("request_search")] == asks
    if finished is None:
        assert api.of("navigate")[0][0] == ("search", {"action": "search", "query": "abc"})
        assert gui.names()[-1] == "render_menu"
    else:
        assert gui.of("finish") == [((False,), {})] and not api.of("navigate")


def test_search_with_a_typed_query_navigates(plugin):
    route, api, gui, _ = router(plugin, gui=FakeGui(searches=["novela"]))
    route.execute("action=search")
    assert api.of("navigate")[0][0] == ("search", {"action": "search", "query": "novela"})


@pytest.mark.parametrize("query, expected_gui, expected_api, expected_settings", [
    ("action=settings", [], [], ["open"]),
    ("action=check_update", ["request_update"], [], []),
    ("action=community", ["show_community"], [], []),
    ("action=info&url=https%3A%2F%2Fsite.example%2Ft&source=x", ["show_info"], ["details_data"], []),
    ("action=refresh&source=x", ["refresh"], ["clear_cache"], []),
    ("action=install_backend", ["install_backend"], [], []),
])
def test_actions_that_end_no_directory_themselves(plugin, query, expected_gui, expected_api, expected_settings):
    route, api, gui, settings = router(plugin)
    route.execute(query)
    assert gui.names() == expected_gui
    assert api.names() == expected_api
    assert settings.names() == expected_settings
    if expected_api == ["details_data"]:
        assert api.of("details_data") == [(("https://site.example/t",), {"source_id": "x"})]
    if expected_api == ["clear_cache"]:
        assert api.of("clear_cache") == [(("x",), {})]


@pytest.mark.parametrize("query, playback", [
    ("action=info", False),           # no url: a key error
    ("action=unknown", False),        # the source refuses the action
    ("action=play&backend=vlc", True),
    ("action=play&variants=%7B%7D", True),  # an object is not an option list
    ("action=play&variants=" + "%5B" * 100000, True),  # deep nesting is a data error too
])
def test_reported_errors_go_to_the_error_display(plugin, query, playback):
    route, api, gui, _ = router(plugin)
    route.execute(query)
    [(args, kwargs)] = gui.of("show_error")
    assert isinstance(args[0], (KeyError, ValueError)) and not isinstance(args[0], RecursionError)
    assert kwargs == {"playback": playback}


def test_network_errors_are_reported_and_other_errors_escape(plugin, addon_modules):
    from resources.lib.sources.shared.http import ConnectionError as NetworkError

    class Failing(FakeApi):
        def __init__(self, error):
            super().__init__()
            self.error = error

        def home(self, source_id=""):
            raise self.error

    route, _, gui, _ = router(plugin, api=Failing(NetworkError("down")))
    route.execute("")
    assert gui.of("show_error")[0][1] == {"playback": False}
    route, _, gui, _ = router(plugin, api=Failing(TypeError("bug")))
    with pytest.raises(TypeError):
        route.execute("")
    assert not gui.of("show_error")


def test_an_error_of_the_error_display_escapes(plugin):
    class Broken(FakeGui):
        def show_error(self, error, playback=False):
            raise RuntimeError("display")

    route, _, _, _ = router(plugin, gui=Broken())
    with pytest.raises(RuntimeError) as raised:
        route.execute("action=info")
    assert isinstance(raised.value.__context__, KeyError)


# --- the play walk ---

def play_query(**params):
    from urllib.parse import urlencode

    return urlencode(dict(action="play", **params))


def test_default_option_plays_without_a_dialog(plugin):
    route, api, gui, _ = router(plugin)
    route.execute(play_query(video_url="https://site.example/v", title="Filme", referer="https://site.example/"))
    [(args, kwargs)] = api.of("prepare_options")
    assert args == ([{"url": "https://site.example/v", "label": "Filme", "referer": "https://site.example/"}],
                    "https://site.example/") and kwargs == {"source_id": ""}
    [(args, kwargs)] = gui.of("start_playback")
    assert args[0].split("|")[0] == "https://cdn.example/v.m3u8" and args[1] == "Filme"
    assert kwargs["backend"] == "native" and kwargs["mime_type"] is None and kwargs["metadata"]["source"] == ""
    assert gui.of("check_backend") == [(("auto",), {})]


def test_default_option_label_and_missing_address(plugin):
    route, api, _, _ = router(plugin)
    route.execute(play_query())
    [(args, _)] = api.of("prepare_options")
    assert args[0] == [{"url": None, "label": "Assistir", "referer": ""}]


def test_quality_pick_comes_before_the_backend(plugin):
    qualities = [{"url": "https://cdn.example/hd", "label": "HD"}, {"url": "https://cdn.example/sd", "label": "SD"}]
    api = FakeApi(playback={"url": "https://cdn.example/v", "headers": {}, "quality_options": qualities})
    route, api, gui, _ = router(plugin, api=api, gui=FakeGui(picks=[1]))
    route.execute(play_query(video_url="https://site.example/v"))
    assert gui.of("select_option")[-1][0][1] == "Escolha a qualidade"
    [(args, _)] = gui.of("playback_backend")
    assert args == ("auto", qualities[1])
    assert gui.of("start_playback")[0][0][0].split("|")[0] == "https://cdn.example/sd"
    assert gui.of("start_playback")[0][0][1] is None  # the request's title, none here


def test_cancels_call_cancel_playback_once(plugin):
    options = json.dumps([{"url": "a", "label": "1"}, {"url": "b", "label": "2"}])
    route, _, gui, _ = router(plugin, gui=FakeGui(picks=[None]))
    route.execute(play_query(variants=options))
    assert gui.names().count("cancel_playback") == 1 and not gui.of("start_playback")


def test_nested_walk_referer_source_and_search(plugin):
    # The option leads to a page of choices; its search entry asks for a query, whose page offers the stream.
    choices = {"https://site.example/title": {
        "title": "Escolha", "source": "primary",
        "items": [{"name": "Buscar", "action": "search", "params": {"prompt": "Qual?"}}, {"name": "x", "action": "browse"}]}}
    pages = {"search": {"title": "Resultados", "items": [
        {"name": "Episódio", "action": "play", "url": "https://site.example/ep", "params": {}},
        {"name": "y", "action": "play"}]}}
    api = FakeApi(pages=pages, choices=choices)
    gui = FakeGui(picks=[0, 0], searches=["lost"])
    route, api, gui, _ = router(plugin, api=api, gui=gui)
    route.execute(play_query(video_url="https://site.example/title", referer="https://site.example/"))
    assert gui.of("request_search") == [(("Qual?",), {})]
    assert api.of("navigate") == [(("search", {"prompt": "Qual?", "source": "primary", "query": "lost"}), {})]
    # The item had no referer and kept the source: its page's address (the picked option) is the referer.
    prepared = api.of("prepare_options")
    assert prepared[1][0] == ([{"url": "https://site.example/ep", "label": "Episódio",
                                "referer": "https://site.example/title", "source": ""}],
                              "https://site.example/title")


def test_circular_link_and_navigation(plugin):
    loop = {"https://site.example/a": {"title": "P", "items": [{"name": "again", "action": "play", "url": "https://site.example/a"}]}}
    route, _, gui, _ = router(plugin, api=FakeApi(choices=loop))
    route.execute(play_query(video_url="https://site.example/a"))
    assert str(gui.of("show_error")[0][0][0]) == "Circular content link"

    pages = {"browse": {"title": "P", "items": [{"name": "same", "action": "browse", "params": {"k": "1"}}]}}
    choices = {"https://site.example/a": {"title": "P", "items": [{"name": "same", "action": "browse", "params": {"k": "1"}}]}}
    route, _, gui, _ = router(plugin, api=FakeApi(pages=pages, choices=choices))
    route.execute(play_query(video_url="https://site.example/a"))
    assert str(gui.of("show_error")[0][0][0]) == "Circular content navigation"


def test_hop_limits(plugin, addon_modules):
    import resources.lib.config as config

    hops = config.MAX_CONTENT_HOPS

    class Endless(FakeApi):
        def playback_choices(self, url, referer, source_id=""):
            self.record("playback_choices", url)
            return {"title": "P", "items": [{"name": "n", "action": "play", "url": url + "/n"}]}

    route, api, gui, _ = router(plugin, api=Endless())
    route.execute(play_query(video_url="https://site.example/0"))
    assert str(gui.of("show_error")[0][0][0]) == "Too many linked content pages"
    assert len(api.of("prepare_options")) == hops

    class Deep(FakeApi):
        def navigate(self, action, params):
            self.record("navigate", action)
            return {"title": "P", "items": [{"name": "n", "action": "browse", "params": {"depth": str(len(self.calls))}}]}

    choices = {"https://site.example/a": {"title": "P", "items": [{"name": "n", "action": "browse", "params": {}}]}}
    route, api, gui, _ = router(plugin, api=Deep(choices=choices))
    route.execute(play_query(video_url="https://site.example/a"))
    assert str(gui.of("show_error")[0][0][0]) == "Too many linked navigation pages"
    assert len(api.of("navigate")) == hops


# --- the fallback source selection ---

@pytest.mark.parametrize("infos, picks, expected_settings, expected_gui", [
    ([Info("primary", "Fonte principal")], [], ["set_source", "open"], []),
    ([Info("primary", "Fonte principal"), Info("other", "Outra")], [1], ["set_source"], ["use_source"]),
    ([Info("primary", "Fonte principal"), Info("other", "Outra")], [0], ["set_source", "open"], []),
    ([Info("primary", "Fonte principal"), Info("other", "Outra")], [None], [], []),
])
def test_select_source(plugin, infos, picks, expected_settings, expected_gui):
    route, _, gui, settings = router(plugin, api=FakeApi(infos=infos), gui=FakeGui(picks=picks))
    route.execute("action=select_source")
    assert settings.names() == expected_settings
    assert [name for name in gui.names() if name != "select_option"] == expected_gui
    assert gui.of("select_option")[0][0][1] == "Fonte de fallback"


@pytest.mark.parametrize("query, params", [
    ("action=browse&page=1&page=2", {"action": "browse", "page": "2"}),
    ("???action=browse&a+b=c%20d", {"action": "browse", "a b": "c d"}),
    ("action=browse&empty=&bare&=v", {"action": "browse", "": "v"}),
    ("action=browse&x=%FF%C3%A9", {"action": "browse", "x": "\ufffdé"}),
    ("action=browse;x=1", {"action": "browse;x=1"}),
])
def test_query_decoding(plugin, query, params):
    route, api, _, _ = router(plugin)
    route.execute(query)
    assert api.of("navigate")[0][0][1] == params
