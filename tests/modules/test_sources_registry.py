"""The source registry: id rules, the default source, selection, creation with the source's own folder, and
the default registry that reaches the primary source only when it is called."""
import os
import pathlib
import sys
import types

import pytest


@pytest.fixture(scope="module")
def mods(addon_modules):
    from resources.lib.sources.application import contracts, registry, service
    return types.SimpleNamespace(contracts=contracts, registry=registry, service=service)


class Source:
    """A content source by shape: it keeps what it was built with and counts its closes."""

    def __init__(self, info, context):
        self.info, self.context, self.closed = info, context, 0

    def close(self):
        self.closed += 1


def registry_of(mods, *ids):
    registry = mods.registry.SourceRegistry()
    for source_id in ids:
        info = mods.contracts.SourceInfo(source_id, source_id.title())
        registry.register(info, lambda context, info=info: Source(info, context))
    return registry


@pytest.mark.parametrize("source_id, valid", [
    ("primary", True), ("a", True), ("0", True), ("x_1-2", True), ("-_", True),
    ("", False), ("Primary", False), ("a b", False), ("a.b", False), ("ação", False), ("é", False),
    ("primary\n", False), ("\nprimary", False), ("a/b", False), (5, False), (None, False),
])
def test_ids_must_fully_match_the_id_rule(mods, source_id, valid):
    registry = mods.registry.SourceRegistry()
    info = types.SimpleNamespace(id=source_id, name="n")
    if valid:
        registry.register(info, Source)
        assert registry.available() == [info]
    else:
        with pytest.raises(ValueError, match="^Invalid or duplicate source identifier$"):
            registry.register(info, Source)
        assert registry.available() == [] and registry._default_id == ""


def test_a_repeated_id_is_refused_and_nothing_changes(mods):
    registry = registry_of(mods, "primary")
    with pytest.raises(ValueError, match="^Invalid or duplicate source identifier$"):
        registry.register(mods.contracts.SourceInfo("primary", "Other"), Source, default=True)
    assert registry.available() == [mods.contracts.SourceInfo("primary", "Primary")]


def test_the_first_registration_is_the_default_until_one_claims_it(mods):
    registry = mods.registry.SourceRegistry()
    assert registry.available() == [] and registry._default_id == "" and registry._sources == {}
    steps = [("zeta", False, "zeta"), ("alpha", 0, "zeta"), ("mid", 1, "mid"), ("last", None, "mid")]
    for source_id, default, expected in steps:
        registry.register(mods.contracts.SourceInfo(source_id, source_id), Source, default=default)
        assert registry._default_id == expected
    assert [info.id for info in registry.available()] == ["zeta", "alpha", "mid", "last"]
    assert registry.available() is not registry.available()


@pytest.mark.parametrize("ids, preferred, strict, expected", [
    (("a", "b"), None, False, "a"),
    (("a", "b"), "", True, "a"),
    (("a", "b"), "b", True, "b"),
    (("a", "b"), "b", False, "b"),
    (("a", "b"), "zzz", False, "a"),
    (("a", "b"), "zzz", True, ValueError("The requested content source is not registered")),
    (("a",), "zzz", True, "a"),
    ((), "", False, ValueError("No content sources are registered")),
    ((), "a", True, ValueError("No content sources are registered")),
])
def test_selection(mods, ids, preferred, strict, expected):
    registry = registry_of(mods, *ids)
    args = () if preferred is None else (preferred,)
    if isinstance(expected, Exception):
        with pytest.raises(ValueError, match=f"^{expected}$"):
            registry.select(*args, strict=strict)
        with pytest.raises(ValueError, match=f"^{expected}$"):
            registry.create(*args, strict=strict)
    else:
        assert registry.select(*args, strict=strict) == mods.contracts.SourceInfo(expected, expected.title())
        assert registry.create(*args, strict=strict).info.id == expected


@pytest.mark.parametrize("profile_path, expected", [
    (None, None), ("", None), ("/profile", os.path.join("/profile", "b")),
    (pathlib.Path("/profile"), os.path.join("/profile", "b")),
])
def test_create_hands_the_factory_the_sources_folder_and_session(mods, profile_path, expected):
    registry = registry_of(mods, "a", "b")
    session = object()
    source = registry.create("b", profile_path=profile_path, session=session)
    assert type(source.context) is mods.contracts.SourceContext
    assert source.context.profile_path == expected and source.context.session is session
    assert not os.path.exists("/profile/b")
    assert registry.create("b") is not source and registry.create("b").context == mods.contracts.SourceContext()


@pytest.mark.parametrize("close_error", [None, RuntimeError("close failed")])
def test_a_source_that_reports_another_identity_is_closed_and_refused(mods, close_error):
    closed = []

    class Mismatched:
        info = mods.contracts.SourceInfo("a", "Another name")

        def __init__(self, context):
            pass

        def close(self):
            closed.append(self)
            if close_error:
                raise close_error

    registry = mods.registry.SourceRegistry()
    registry.register(mods.contracts.SourceInfo("a", "A"), Mismatched)
    # The dropped source is closed (its failure gives way to the mismatch).
    with pytest.raises(ValueError, match="^Source metadata does not match its registration$"):
        registry.create()
    assert len(closed) == 1


def test_a_failing_factory_passes_its_error_through(mods):
    registry = mods.registry.SourceRegistry()
    error = KeyError("boom")

    def factory(context):
        raise error

    registry.register(mods.contracts.SourceInfo("a", "A"), factory)
    with pytest.raises(KeyError) as raised:
        registry.create()
    assert raised.value is error


def test_the_default_registry_builds_the_primary_source(mods, monkeypatch, tmp_path):
    import importlib

    from resources.lib.sources.providers.primary.provider import PrimarySource

    class Service:
        def __init__(self, *args, **kwargs):
            self.base_url = args[1] if len(args) > 1 else None

    for module, name in (("repository", "CatalogRepository"), ("navigation", "SiteNavigation"),
                         ("options", "ContentOptions"), ("search", "CatalogSearch"), ("resolver", "StreamResolver")):
        package = importlib.import_module("resources.lib.sources.providers.primary." + module)
        monkeypatch.setattr(package, name, Service, raising=False)
    registry = mods.registry.default_registry()
    assert registry.available() == [PrimarySource.info]
    source = registry.create(profile_path=str(tmp_path))
    assert type(source) is PrimarySource and source.client.owns_session is True
    assert pathlib.Path(source.client.cookie_path).parent == tmp_path / "primary"
    source.close()


@pytest.fixture
def primary(mods, monkeypatch):
    """A stand-in for the primary provider module, which records how its sources are built."""
    contracts = mods.contracts

    class PrimarySource:
        info = contracts.SourceInfo("primary", "Fonte principal")
        built = []

        def __init__(self, base_url=None, session=None, profile_path=None, *, cache_policy=None, transport=None):
            self.arguments = (base_url, session, profile_path, cache_policy, transport)
            PrimarySource.built.append(self)

    provider = types.ModuleType("provider")
    provider.PrimarySource = PrimarySource
    package = mods.registry.__package__.rpartition(".")[0]
    monkeypatch.setitem(sys.modules, package + ".providers.primary.provider", provider)
    return PrimarySource


def test_each_default_registry_is_new_and_holds_the_primary_source(mods, primary):
    first, second = mods.registry.default_registry(), mods.registry.default_registry()
    assert first is not second and type(first) is mods.registry.SourceRegistry
    for registry in (first, second):
        assert registry.available() == [mods.contracts.SourceInfo("primary", "Fonte principal")]
        assert registry._default_id == "primary"
    assert primary.built == []
    session = object()
    source = first.create(profile_path="/profile", session=session)
    assert primary.built == [source]
    assert source.arguments == (None, session, os.path.join("/profile", "primary"), None, None)


def test_a_facade_built_without_arguments_uses_the_defaults(mods, primary):
    from resources.lib.sources.application import layout

    api = mods.service.PelmoraAPI()
    assert type(api.registry) is mods.registry.SourceRegistry and type(api.layout) is layout.NavigationLayout
    assert api.layout.root == [] and api.layout.bindings == {} and api.layout.root_source == ""
    assert api.default_source_id == "primary" and api.source_info.name == "Fonte principal"
    assert api.profile_path is None and api.session is None and api._sources == {}
    assert primary.built == []
    assert api.source is api.get_source("primary") is primary.built[0]
