"""The navigation layout: deep copies of entries, bindings that amend an entry or move it to another
source, and the layout's own copies of what it is built from."""
import copy

import pytest

ENTRY = {
    "id": "x", "name": "Entry", "action": "details", "url": "https://site.example/x", "info_url": "i",
    "referer": "r", "is_video": True, "is_live": False, "params": {"url": "u", "source": "primary"},
    "variants": [{"url": "v"}], "art": {"thumb": "t"}, "kind": "movie",
}
MOVED = ("url", "info_url", "referer", "variants", "is_video", "is_live", "params")


@pytest.fixture(scope="module")
def layout(addon_modules):
    from resources.lib.sources.application import layout
    return layout


def without(entry, *keys):
    return {key: value for key, value in entry.items() if key not in keys}


@pytest.mark.parametrize("override, expected", [
    # Display keys only: those are replaced, the rest stays.
    ({"name": "New", "art": {"fanart": "f"}}, dict(ENTRY, name="New", art={"fanart": "f"})),
    # Another source by "source": the entry opens that source's home page.
    ({"source": "other"}, dict(without(ENTRY, *MOVED), source="other", action="source_home", params={})),
    # Another source by the "source" of "params": those params become the entry's.
    ({"params": {"source": "other", "page": "2"}},
     dict(without(ENTRY, *MOVED), source="other", action="source_home", params={"source": "other", "page": "2"})),
    # Same source with an action: the seven keys go, and without params of its own the entry has none.
    ({"action": "browse"}, dict(without(ENTRY, *MOVED), source="primary", action="browse")),
    # Same source with params only.
    ({"params": {"page": "3"}}, dict(without(ENTRY, *MOVED), source="primary", params={"page": "3"})),
    # An action of None stays None although the source changes.
    ({"source": "other", "action": None}, dict(without(ENTRY, *MOVED), source="other", action=None, params={})),
    # A "source" naming the entry's own source moves nothing.
    ({"source": "primary", "name": "N"}, dict(ENTRY, source="primary", name="N")),
])
def test_bindings(layout, override, expected):
    navigation = layout.NavigationLayout(bindings={"primary/x": override})
    item = copy.deepcopy(ENTRY)
    assert navigation.bind(item, "primary") == expected
    assert item == ENTRY
    assert navigation.bindings == {"primary/x": override}


@pytest.mark.parametrize("item, owner", [
    ({"name": "no id"}, "primary"),
    ({"id": "", "name": "empty id"}, "primary"),
    ({"id": None}, "primary"),
    (ENTRY, "other"),                    # the binding belongs to pages of "primary"
    (dict(ENTRY, id="y"), "primary"),    # no binding for this entry
])
def test_entries_without_a_binding_come_back_as_deep_copies(layout, item, owner):
    navigation = layout.NavigationLayout(bindings={"primary/x": {"name": "Bound"}, "primary/": {"name": "Bound"}})
    bound = navigation.bind(item, owner)
    assert bound == item and bound is not item


def test_a_binding_applies_on_its_owners_pages_whatever_the_entrys_own_source(layout):
    navigation = layout.NavigationLayout(bindings={"primary/x": {"name": "Bound"}, "primary/y": {"action": "a"}})
    assert navigation.bind({"id": "x", "source": "other"}, "primary") == {"id": "x", "source": "other", "name": "Bound"}
    # The current source is the entry's own, so an action keeps it there.
    assert navigation.bind({"id": "y", "source": "other", "url": "u"}, "primary") == {
        "id": "y", "source": "other", "action": "a"}
    assert navigation.bind({"id": 7}, "primary") == {"id": 7}
    assert layout.NavigationLayout(bindings={"primary/7": {"name": "n"}}).bind({"id": 7}, "primary")["name"] == "n"


def test_an_empty_override_binds_nothing(layout):
    navigation = layout.NavigationLayout(bindings={"primary/x": {}})
    assert navigation.bind(ENTRY, "primary") == ENTRY


def test_bound_entries_share_nothing_with_the_item_or_the_layout(layout):
    override = {"info": {"plot": "p"}, "params": {"page": "1"}}
    navigation = layout.NavigationLayout(bindings={"primary/x": override})
    item = {"id": "x", "art": {"thumb": "t"}, "variants": [{"url": "v"}]}
    bound = navigation.bind(item, "primary")
    bound["info"]["plot"] = "changed"
    bound["params"]["page"] = "9"
    assert navigation.bind(item, "primary")["info"] == {"plot": "p"}
    assert navigation.bindings["primary/x"]["params"] == {"page": "1"}
    plain = layout.default_layout().bind(item, "primary")
    plain["art"]["thumb"] = "changed"
    plain["variants"][0]["url"] = "changed"
    assert item == {"id": "x", "art": {"thumb": "t"}, "variants": [{"url": "v"}]}


def test_deep_copies_keep_shared_parts_shared_and_copy_other_objects(layout):
    shared = {"k": [1, 2]}
    cyclic = []
    cyclic.append(cyclic)
    item = {"a": shared, "b": shared, "t": (shared, 1), "cycle": cyclic, "set": {1, 2}}
    bound = layout.default_layout().bind(item, "primary")
    assert bound["a"] is bound["b"] is bound["t"][0] and bound["a"] is not shared
    assert bound["cycle"][0] is bound["cycle"] and bound["cycle"] is not cyclic
    assert bound["set"] == {1, 2} and bound["set"] is not item["set"]


def test_the_layout_owns_copies_of_what_it_is_built_from(layout):
    root = [{"name": "Root", "params": {"a": "1"}}]
    bindings = {"primary/x": {"name": "Bound"}}
    navigation = layout.NavigationLayout(root, bindings, "primary")
    root[0]["params"]["a"] = "2"
    root.append({})
    bindings["primary/x"]["name"] = "Changed"
    bindings["primary/y"] = {}
    assert navigation.root == [{"name": "Root", "params": {"a": "1"}}]
    assert navigation.bindings == {"primary/x": {"name": "Bound"}}
    assert navigation.root_source == "primary"


@pytest.mark.parametrize("kwargs", [{}, {"root": [], "bindings": {}, "root_source": ""},
                                    {"root": None, "bindings": None}])
def test_an_empty_layout_is_the_default_layout(layout, kwargs):
    navigation = layout.NavigationLayout(**kwargs)
    default = layout.default_layout()
    assert (navigation.root, navigation.bindings, navigation.root_source) == ([], {}, "")
    assert (default.root, default.bindings, default.root_source) == ([], {}, "")
    assert default is not layout.default_layout() and default.root is not layout.default_layout().root
    assert navigation.bind(ENTRY, "primary") == ENTRY


def test_bind_takes_exactly_an_item_and_an_owner(layout):
    navigation = layout.default_layout()
    assert navigation.bind(item={"id": "x"}, owner="primary") == {"id": "x"}
    with pytest.raises(TypeError):
        navigation.bind({"id": "x"})
    with pytest.raises(AttributeError):
        navigation.bind(["not", "a", "dict"], "primary")
