"""The facade PelmoraAPI over sources of the tests' own: selection and lazy creation, closing, and the
stamping of pages, items, parameters, variants, options and playback records."""
import copy
import os
import re

import pytest


@pytest.fixture(scope="module")
def mods(addon_modules):
    from resources.lib.sources.application import contracts, layout, registry, service
    return contracts, layout, registry, service


class World:
    """Registered sources that answer from tables and log every call as (source id, operation, arguments)."""

    def __init__(self, mods, *ids):
        self.contracts, self.layout, registry, self.service = mods
        self.log, self.live = [], []
        self.pages, self.prepared, self.playback, self.close_errors = {}, {}, {}, {}
        self.details = {"title": "Details"}
        self.registry = registry.SourceRegistry()
        for source_id in ids:
            self.registry.register(self.contracts.SourceInfo(source_id, source_id.title()), self.factory(source_id))

    def factory(self, source_id):
        world = self

        class Source(self.contracts.ContentSource):
            info = self.contracts.SourceInfo(source_id, source_id.title())

            def __init__(self, context):
                self.context = context
                world.live.append(self)

            def call(self, operation, *args):
                world.log.append((source_id, operation) + args)

            def home(self):
                self.call("home")
                return world.pages.get(source_id, {"title": source_id, "items": [], "content": "videos"})

            def navigate(self, action, params):
                self.call("navigate", action, params)
                return world.pages[source_id]

            def details_data(self, url):
                self.call("details_data", url)
                return world.details

            def prepare_options(self, options, referer):
                self.call("prepare_options", copy.deepcopy(options), referer)
                return world.prepared.get(source_id, lambda batch: [dict(o, prepared=source_id) for o in batch])(options)

            def playback_choices(self, url, referer=""):
                self.call("playback_choices", url, referer)
                return world.pages.get(source_id)

            def resolve_playback(self, url, referer=""):
                self.call("resolve_playback", url, referer)
                return world.playback[source_id]

            def clear_cache(self):
                self.call("clear_cache")

            def close(self):
                self.call("close")
                if source_id in world.close_errors:
                    raise world.close_errors[source_id]

        return Source

    def api(self, **kwargs):
        return self.service.PelmoraAPI(registry=self.registry, **kwargs)


def page(*items, **extra):
    return dict({"title": "T", "items": list(items), "content": "videos"}, **extra)


def raises(expected):
    """pytest.raises for an error type, or for an error's type and exact message."""
    if isinstance(expected, type):
        return pytest.raises(expected)
    return pytest.raises(type(expected), match=f"^{re.escape(str(expected))}$")


# Construction, selection and lifetime

@pytest.mark.parametrize("saved, expected", [("", "a"), ("b", "b"), ("zzz", "a"), (None, "a")])
def test_the_default_source_is_the_saved_one_when_registered(mods, saved, expected):
    world = World(mods, "a", "b")
    api = world.api(source_id=saved)
    assert api.default_source_id == expected and api.source_info == world.contracts.SourceInfo(expected, expected.title())
    assert api.registry is world.registry and world.live == []


def test_a_facade_over_an_empty_registry_is_refused(mods):
    with pytest.raises(ValueError, match="^No content sources are registered$"):
        World(mods).api()


def test_a_layout_passed_in_is_the_one_used(mods):
    world = World(mods, "a")
    layout = world.layout.NavigationLayout(root=[{"name": "Root"}])
    api = world.api(layout=layout)
    assert api.layout is layout and api.home()["items"][0]["name"] == "Root"


@pytest.mark.parametrize("ids, requested, expected", [
    (("a", "b"), "", "a"), (("a", "b"), "b", "b"), (("a",), "zzz", "a"),
    (("a", "b"), "zzz", ValueError("The requested content source is not registered")),
])
def test_request_source_ids(mods, ids, requested, expected):
    world = World(mods, *ids)
    api = world.api()
    if isinstance(expected, Exception):
        for operation in (api.source_info_for, api.get_source, api.clear_cache, api.home):
            with raises(expected):
                operation(requested)
        with raises(expected):
            api.navigate("browse", {"source": requested})
    else:
        assert api.source_info_for(requested).id == expected
        assert world.live == []
        assert api.get_source(requested).info.id == expected


def test_each_source_is_created_once_with_its_folder_and_the_session(mods):
    world = World(mods, "a", "b")
    session = object()
    api = world.api(profile_path="/profile", session=session)
    source = api.get_source()
    assert api.get_source("a") is source and api.source is source and world.live == [source]
    assert source.context.profile_path == os.path.join("/profile", "a") and source.context.session is session
    assert api.get_source("b").context.profile_path == os.path.join("/profile", "b")
    assert list(api._sources) == ["a", "b"]
    assert world.api().get_source("b").context == world.contracts.SourceContext()


def test_clear_cache_creates_the_source_and_clears_it(mods):
    world = World(mods, "a", "b")
    assert world.api().clear_cache("b") is None
    assert world.log == [("b", "clear_cache")]


def test_close_closes_every_source_in_creation_order_and_raises_the_first_failure(mods):
    world = World(mods, "a", "b", "c")
    api = world.api()
    first, second = api.get_source("b"), api.get_source("a")
    api.get_source("c")
    world.close_errors = {"b": RuntimeError("b failed"), "a": OSError("a failed")}
    with pytest.raises(RuntimeError) as raised:
        api.close()
    assert raised.value is world.close_errors["b"]
    assert [entry for entry in world.log if entry[1] == "close"] == [("b", "close"), ("a", "close"), ("c", "close")]
    assert api._sources == {}
    world.log.clear()
    assert api.close() is None and world.log == []
    assert api.get_source("b") not in (first, second)


@pytest.mark.parametrize("interruption", [KeyboardInterrupt(), SystemExit(1)])
def test_an_interruption_ends_close_at_once(mods, interruption):
    world = World(mods, "a", "b")
    api = world.api()
    api.get_source("a"), api.get_source("b")
    world.close_errors = {"a": interruption}
    with pytest.raises(type(interruption)):
        api.close()
    assert world.log == [("a", "close")] and api._sources == {}


# Pages and navigation

@pytest.mark.parametrize("ids, item, expected", [
    (("a", "b"), {"name": "n"}, {"name": "n", "source": "a", "params": {"source": "a"}}),
    (("a", "b"), {"source": "", "params": {"source": "b", "x": "1"}},
     {"source": "b", "params": {"source": "b", "x": "1"}}),
    (("a", "b"), {"source": "a", "params": {"source": "b"}}, {"source": "a", "params": {"source": "a"}}),
    (("a", "b"), {"variants": []}, {"variants": [], "source": "a", "params": {"source": "a"}}),
    (("a", "b"), {"source": "b", "variants": [{"source": "a", "label": "L", "needs_title": True}, {"source": ""}]},
     {"source": "b", "params": {"source": "b"},
      "variants": [{"source": "a", "label": "L", "needs_title": True}, {"source": "b"}]}),
    (("a",), {"source": "other", "variants": [{"source": "other"}]},
     {"source": "a", "params": {"source": "a"}, "variants": [{"source": "a"}]}),
    (("a", "b"), {"source": "other"}, ValueError("The requested content source is not registered")),
    (("a", "b"), {"variants": [{"source": "other"}]}, ValueError("The requested content source is not registered")),
    (("a", "b"), {"params": None}, TypeError),
    (("a", "b"), {"variants": ["text"]}, AttributeError),
])
def test_page_items_are_stamped_with_registered_sources(mods, ids, item, expected):
    world = World(mods, *ids)
    source_page = page(item, total=3, source="x")
    before = copy.deepcopy(source_page)
    api = world.api()
    if not isinstance(expected, dict):
        with raises(expected):
            api._page(source_page, "a")
    else:
        assert api._page(source_page, "a") == dict(before, source="a", items=[expected])
    assert source_page == before


def test_a_page_is_new_and_an_empty_page_is_stamped(mods):
    world = World(mods, "a")
    api = world.api()
    items = []
    source_page = {"title": "T", "items": items}
    stamped = api._page(source_page, "a")
    assert stamped == {"title": "T", "items": [], "source": "a"} and stamped["items"] is not items
    assert "source" not in source_page
    with pytest.raises(KeyError, match="items"):
        api._page({"title": "T"}, "a")


def test_items_pass_the_layout_with_their_pages_owner(mods):
    world = World(mods, "a", "b")
    layout = world.layout.NavigationLayout(bindings={"b/x": {"source": "a"}})
    api = world.api(layout=layout)
    world.pages["b"] = page({"id": "x", "url": "u", "kind": "movie"})
    assert api.home("b")["items"] == [
        {"id": "x", "kind": "movie", "source": "a", "action": "source_home", "params": {"source": "a"}}]


ROOT = [{"name": "One"}, {"name": "Two", "source": "b"}]


@pytest.mark.parametrize("layout_args, requested, owner, title, items", [
    ({}, "", "a", "A", [("A", "a")]),
    ({}, "b", "b", "B", [("B", "b")]),
    ({"root_source": "b"}, "a", "b", "B", [("B", "b")]),
    ({"root": ROOT}, "", "a", "Pelmora", [("One", "a"), ("Two", "b")]),
    ({"root": ROOT, "root_source": "b"}, "a", "a", "Pelmora", [("One", "a"), ("Two", "b")]),
])
def test_home(mods, layout_args, requested, owner, title, items):
    world = World(mods, "a", "b")
    world.pages = {"a": page({"name": "A"}, title="A"), "b": page({"name": "B"}, title="B")}
    api = world.api(layout=world.layout.NavigationLayout(**layout_args))
    home = api.home(requested)
    assert (home["source"], home["title"], home["content"]) == (owner, title, "videos")
    assert [(item["name"], item["source"]) for item in home["items"]] == items
    # The root menu is the facade's own page: no source is asked, or created.
    assert world.log == ([] if title == "Pelmora" else [(owner, "home")])
    assert len(world.live) == len(world.log)


def test_home_with_a_root_menu_still_refuses_an_unregistered_source(mods):
    world = World(mods, "a", "b")
    api = world.api(layout=world.layout.NavigationLayout(root=[{"name": "One"}]))
    with pytest.raises(ValueError, match="^The requested content source is not registered$"):
        api.home("zzz")


def test_navigate_asks_the_requested_source_with_the_same_parameters(mods):
    world = World(mods, "a", "b")
    world.pages = {"a": page({"name": "A"}), "b": page({"name": "B"})}
    api = world.api()
    params = {"action": "browse", "url": "u"}
    assert api.navigate("browse", params)["source"] == "a"
    assert world.log[0][:3] == ("a", "navigate", "browse") and world.log[0][3] is params
    assert params == {"action": "browse", "url": "u"}
    world.log.clear()
    assert api.navigate("source_home", {"source": "b"})["items"][0]["name"] == "B"
    assert world.log == [("b", "home")]


# Options and playback

def test_options_are_grouped_by_source_and_put_back_in_place(mods):
    world = World(mods, "a", "b")
    options = [{"label": "A"}, {"label": "B", "source": "b"}, {"label": "C"}]
    before = copy.deepcopy(options)
    prepared = world.api().prepare_options(options, "ref", source_id="a")
    assert world.log == [
        ("a", "prepare_options", [{"label": "A", "source": "a", "referer": "ref"},
                                  {"label": "C", "source": "a", "referer": "ref"}], "ref"),
        ("b", "prepare_options", [{"label": "B", "source": "b", "referer": ""}], ""),
    ]
    assert [(o["label"], o["source"], o["prepared"]) for o in prepared] == [("A", "a", "a"), ("B", "b", "b"),
                                                                            ("C", "a", "a")]
    assert options == before


def test_one_batch_of_the_default_source(mods):
    world = World(mods, "a", "b")
    prepared = world.api().prepare_options([{"url": "1"}, {"url": "2"}, {"url": "3"}], "r")
    assert len(world.log) == 1 and [o["referer"] for o in world.log[0][2]] == ["r"] * 3
    assert [(o["url"], o["source"]) for o in prepared] == [("1", "a"), ("2", "a"), ("3", "a")]


@pytest.mark.parametrize("option, expected_referer", [
    ({"referer": ""}, ""), ({"source": "b", "referer": "x"}, "x"), ({"source": "b"}, ""), ({}, "given"),
])
def test_a_referer_is_defaulted_only_within_the_requests_source(mods, option, expected_referer):
    world = World(mods, "a", "b")
    world.api().prepare_options([option], "given")
    assert world.log[0][2][0]["referer"] == expected_referer


@pytest.mark.parametrize("returned, expected", [
    ([{"source": "b"}], "b"), ([{"source": ""}], "a"), ([{}], "a"),
    ([], ValueError("Option enrichment must preserve the supplied choices")),
    ([{}, {}], ValueError("Option enrichment must preserve the supplied choices")),
    ([{"source": "zzz"}], ValueError("The requested content source is not registered")),
    (["text"], AttributeError), (iter([{}]), TypeError),
])
def test_prepared_options_are_stamped_and_counted(mods, returned, expected):
    world = World(mods, "a", "b")
    world.prepared["a"] = lambda batch: returned
    snapshot = copy.deepcopy(returned) if isinstance(returned, list) else None
    api = world.api()
    if isinstance(expected, str):
        assert api.prepare_options([{"label": "x"}], "r") == [dict(returned[0], source=expected)]
        assert returned == snapshot
    else:
        with raises(expected):
            api.prepare_options([{"label": "x"}], "r")


def test_only_primary_takes_options_of_unknown_sources(mods):
    world = World(mods, "primary")
    assert world.api().prepare_options([{"source": "other"}], "r")[0]["source"] == "primary"
    assert world.log[0][2] == [{"source": "primary", "referer": "r"}]


@pytest.mark.parametrize("ids, options, source_id, error", [
    (("a", "b"), (), "", "Invalid content options"),
    (("a", "b"), [{}, "text"], "", "Invalid content options"),
    (("a", "b"), "text", "zzz", "Invalid content options"),
    (("a", "b"), [], "zzz", "The requested content source is not registered"),
])
def test_bad_option_batches_ask_no_source(mods, ids, options, source_id, error):
    world = World(mods, *ids)
    with pytest.raises(ValueError, match=f"^{error}$"):
        world.api().prepare_options(options, "r", source_id=source_id)
    assert world.live == []


def test_an_empty_batch_gives_an_empty_list(mods):
    world = World(mods, "a")
    assert world.api().prepare_options([], "r", source_id="zzz") == [] and world.live == []


def test_playback_choices_are_none_or_a_stamped_page(mods):
    world = World(mods, "a", "b")
    api = world.api()
    assert api.playback_choices("u") is None and world.log == [("a", "playback_choices", "u", "")]
    world.pages["b"] = page()
    assert api.playback_choices("u", "r", source_id="b") == dict(page(), source="b")
    world.pages["b"] = page({"variants": [{"url": "v"}]})
    assert api.playback_choices("u", source_id="b")["items"] == [
        {"source": "b", "params": {"source": "b"}, "variants": [{"url": "v", "source": "b"}]}]


def test_playback_is_a_new_record_stamped_with_the_resolving_source(mods):
    world = World(mods, "a", "b")
    qualities = [{"url": "q", "label": "720p"}]
    record = {"url": "s", "headers": {}, "source": "other", "quality_options": qualities}
    world.playback["b"] = record
    playback = world.api().resolve_playback("u", source_id="b")
    assert playback == dict(record, source="b") and playback["quality_options"] is qualities
    assert record["source"] == "other" and world.log == [("b", "resolve_playback", "u", "")]
    world.playback["a"] = None
    with pytest.raises(TypeError):
        world.api().resolve_playback("u", "r")


def test_details_are_the_sources_own_object(mods):
    world = World(mods, "a", "b")
    details = world.api().details_data("u", source_id="b")
    assert details is world.details and details == {"title": "Details"} and world.log == [("b", "details_data", "u")]
