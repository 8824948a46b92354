"""The content-source package and its contract: the re-exported names, the frozen identity records and the
interface whose operations do nothing."""
import copy
import pickle

import pytest


@pytest.fixture(scope="module")
def contracts(addon_modules):
    from resources.lib.sources.application import contracts
    return contracts


def test_the_package_exports_the_interface_records_and_facade(addon_modules):
    import resources.lib.sources as sources
    from resources.lib.sources.application import contracts, service

    assert sources.__all__ == ["ContentSource", "SourceContext", "SourceInfo", "PelmoraAPI"]
    assert sources.ContentSource is contracts.ContentSource
    assert sources.SourceContext is contracts.SourceContext
    assert sources.SourceInfo is contracts.SourceInfo
    assert sources.PelmoraAPI is service.PelmoraAPI
    assert sources.PelmoraAPI.__module__ == "resources.lib.sources.application.service"


def test_loading_the_package_and_registry_loads_no_provider(fresh_python):
    fresh_python("""
        import sys
        import resources.lib.sources, resources.lib.sources.application.registry
        assert "resources.lib.sources.application.contracts" in sys.modules
        assert not [name for name in sys.modules if ".providers" in name], sorted(sys.modules)
        assert "copy" not in sys.modules and "dataclasses" not in sys.modules
    """)


@pytest.mark.parametrize("first, second, equal", [
    (("primary", "Fonte principal"), ("primary", "Fonte principal"), True),
    (("primary", "Fonte principal"), ("primary", "Outra"), False),
    (("primary", "Fonte principal"), ("other", "Fonte principal"), False),
])
def test_source_info_compares_and_hashes_by_value(contracts, first, second, equal):
    a, b = contracts.SourceInfo(*first), contracts.SourceInfo(id=second[0], name=second[1])
    assert a is not b
    assert (a == b) is equal and (a != b) is not equal
    assert (hash(a) == hash(b)) is equal
    assert len({a, b}) == (1 if equal else 2)


def test_records_of_other_types_are_never_equal(contracts):
    info = contracts.SourceInfo("a", "b")
    assert info != ("a", "b")
    assert info != contracts.SourceContext("a", "b")


def test_source_context_defaults_to_no_folder_and_no_session(contracts):
    context = contracts.SourceContext()
    assert context.profile_path is None and context.session is None
    session = object()
    assert contracts.SourceContext(session=session).session is session
    assert contracts.SourceContext("/p") == contracts.SourceContext(profile_path="/p", session=None)


@pytest.mark.parametrize("action", [
    lambda record: setattr(record, "id", "x"),
    lambda record: setattr(record, "name", "x"),
    lambda record: setattr(record, "other", "x"),
    lambda record: delattr(record, "id"),
])
def test_fields_cannot_be_changed(contracts, action):
    info = contracts.SourceInfo("primary", "Fonte principal")
    with pytest.raises(AttributeError, match=r"^cannot (assign to|delete) field '(id|name|other)'$"):
        action(info)
    assert info == contracts.SourceInfo("primary", "Fonte principal")
    with pytest.raises(AttributeError, match="cannot assign to field 'session'"):
        contracts.SourceContext().session = 1


def test_records_read_like_dataclasses(contracts):
    info = contracts.SourceInfo("primary", "Fonte principal")
    assert repr(info) == "SourceInfo(id='primary', name='Fonte principal')"
    assert repr(contracts.SourceContext()) == "SourceContext(profile_path=None, session=None)"
    match info:
        case contracts.SourceInfo(source_id, name):
            assert (source_id, name) == ("primary", "Fonte principal")
    for clone in (copy.copy(info), copy.deepcopy(info), pickle.loads(pickle.dumps(info))):
        assert clone == info and type(clone) is contracts.SourceInfo


@pytest.mark.parametrize("args, kwargs, message", [
    (("a",), {}, "missing 1 required positional argument: 'name'"),
    (("a", "b", "c"), {}, "takes 2 positional arguments but 3 were given"),
    (("a",), {"id": "b"}, "got multiple values for argument 'id'"),
    ((), {"id": "a", "name": "b", "other": 1}, "got an unexpected keyword argument 'other'"),
])
def test_source_info_requires_exactly_its_two_fields(contracts, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        contracts.SourceInfo(*args, **kwargs)


def test_the_interface_does_nothing_and_returns_none(contracts):
    source = contracts.ContentSource()
    calls = [
        source.home(), source.navigate("browse", {}), source.details_data("u"),
        source.prepare_options([], "r"), source.playback_choices("u"), source.playback_choices("u", "r"),
        source.resolve_playback("u"), source.resolve_playback("u", referer="r"), source.clear_cache(),
        source.close(),
    ]
    assert calls == [None] * len(calls)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'referer'"):
        source.prepare_options([])


def test_a_source_may_derive_from_the_interface(contracts):
    class Source(contracts.ContentSource):
        info = contracts.SourceInfo("mine", "Mine")

        def __init__(self, context):
            self.context = context

        def home(self):
            return {"title": "t", "items": [], "content": "videos"}

    source = Source(contracts.SourceContext())
    assert Source.info.id == "mine" and source.context == contracts.SourceContext()
    assert source.home()["title"] == "t" and source.close() is None
    source.extra = 1  # instances of a derived class keep attributes


def test_record_declarations_build_plain_dicts(contracts):
    assert contracts.NavigationItem(name="x", kind="movie") == {"name": "x", "kind": "movie"}
    assert type(contracts.NavigationPage(title="t", items=[], content="videos")) is dict
    assert contracts.ContentOption is dict and contracts.Playback is dict
