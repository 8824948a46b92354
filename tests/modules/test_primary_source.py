"""resources.lib.sources.providers.primary.provider.PrimarySource: construction by injection in its fixed
order, forwarding, and navigate's choices, with stand-ins of the tests' own for the services that live in
other modules (repository, navigation, options, search and the stream resolver)."""
import importlib
import json

import pytest

LOG = []


class Service:
    """Records its construction and every method call; a call returns a fresh object naming itself."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs
        LOG.append((type(self).__name__, args, kwargs))

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def call(*args):
            LOG.append((type(self).__name__ + "." + name, args))
            return {"from": name, "args": args}

        return call


class CatalogRepository(Service):
    def __init__(self, client, base_url):
        super().__init__(client, base_url)
        self.base_url = base_url


    def cached_details(self, url):
        LOG.append(("CatalogRepository.cached_details", (url,)))
        return None


class SiteNavigation(Service):
    pass


class ContentOptions(Service):
    pass


class CatalogSearch(Service):
    pass


class StreamResolver(Service):
    pass


STAND_INS = {"repository": CatalogRepository, "navigation": SiteNavigation, "options": ContentOptions,
             "search": CatalogSearch, "resolver": StreamResolver}


@pytest.fixture
def primary(addon_modules, monkeypatch):
    package = "resources.lib.sources.providers.primary."
    for module, cls in STAND_INS.items():
        monkeypatch.setattr(importlib.import_module(package + module), cls.__name__, cls, raising=False)
    LOG.clear()
    provider = importlib.import_module(package + "provider")
    policy = importlib.import_module(package + "policy")
    return provider, policy


def names():
    return [entry[0] for entry in LOG]


def test_construction_order_and_shared_collaborators(primary):
    provider, policy = primary
    import resources.lib.sources.providers.primary.http as site_http
    import resources.lib.sources.providers.primary.playback as playback
    import resources.lib.sources.providers.primary.presentation as presentation
    import resources.lib.sources.providers.primary.streams.profile as profile
    import resources.lib.sources.shared.policies as policies

    assert provider.PrimarySource.info.id == "primary" and provider.PrimarySource.info.name == "Fonte principal"
    transport = policies.TransportPolicy(verify_ssl=False)
    source = provider.PrimarySource(policy.VOD_HOME + "#x", transport=transport)
    assert names() == ["CatalogRepository", "SiteNavigation", "ContentOptions", "CatalogSearch", "StreamResolver"]
    assert isinstance(source.client, site_http.SiteClient) and source.client.transport is transport
    assert source.repository.args == (source.client, policy.VOD_HOME)
    assert isinstance(source.pages, presentation.PagePresenter) and source.pages.session is source.client.session
    assert source.pages.verify_ssl is False
    for service in (source.navigation, source.options, source.search):
        assert service.args == (source.repository, source.pages) and service.kwargs == {}
    resolver = LOG[-1]
    session, identity, cache = resolver[1]
    assert session is source.client.session and cache is source.client.cache and resolver[2] == {"transport": transport}
    assert identity == profile.ClientProfile(policy.USER_AGENT, {"Accept-Language": policy.LANGUAGE}, "")
    assert isinstance(source.playback, playback.SitePlayback)
    assert (source.playback.client, source.playback.repository, source.playback.pages, source.playback.base_url) == (
        source.client, source.repository, source.pages, policy.VOD_HOME)
    assert isinstance(source.playback.resolver, StreamResolver)
    assert not hasattr(source, "resolver") and not hasattr(source, "profile")
    with pytest.raises(TypeError):
        provider.PrimarySource(policy.VOD_HOME, None, None, None)  # the policies are keyword-only


def test_a_base_address_off_the_site_fails_before_any_service(primary):
    provider, _ = primary
    with pytest.raises(ValueError, match="^Unsupported site address$"):
        provider.PrimarySource("https://elsewhere.example/")
    assert LOG == []


@pytest.fixture
def source(primary):
    provider, _ = primary
    made = provider.PrimarySource()
    LOG.clear()
    return made


def last():
    return LOG[-1]


NAVIGATION = [
    ("browse", {"url": "/b"}, ("SiteNavigation.browse", ("/b", 0, "{home}"))),
    ("browse", {"url": "/b", "offset": "24", "referer": ""}, ("SiteNavigation.browse", ("/b", "24", "{home}"))),
    ("tv", {}, ("SiteNavigation.channels", ("", ""))),
    ("tv", {"group": "Esportes"}, ("SiteNavigation.channels", ("", "Esportes"))),
    ("list", {"category_id": "tv", "group": "Esportes"}, ("SiteNavigation.channels", ("", "Esportes"))),
    ("details", {"url": "/t"}, ("SiteNavigation.details", ("/t", "", "{home}", []))),
    ("season", {"url": "/t", "group": "T1", "referer": "/r", "catalog_urls": json.dumps(["/a", "/b"])},
     ("SiteNavigation.details", ("/t", "T1", "/r", ["/a", "/b"]))),
    ("collection", {"url": "/t"}, ("SiteNavigation.details", ("/t", "", "{home}", []))),
    ("related", {"url": "/t"}, ("SiteNavigation.related", ("/t",))),
    ("search", {}, ("CatalogSearch.search", ("", 1, "all"))),
    ("search", {"query": "x", "page": "2", "scope": "tv"}, ("CatalogSearch.search", ("x", "2", "tv"))),
]


@pytest.mark.parametrize("action, params, expected", NAVIGATION)
def test_navigate_choices(source, primary, action, params, expected):
    _, policy = primary
    page = source.navigate(action, params)
    name, args = expected
    args = tuple(policy.VOD_HOME if a == "{home}" else a for a in args)
    assert last() == (name, args) and page["args"] == args


@pytest.mark.parametrize("action, params, error, message", [
    ("list", {"category_id": "filmes"}, ValueError, "Unknown source navigation action"),
    ("list", {}, ValueError, "Unknown source navigation action"),
    ("source_home", {"url": "/x"}, ValueError, "Unknown source navigation action"),
    ("related", {}, KeyError, "'url'"),
    ("browse", {}, KeyError, "'url'"),
    ("details", {"url": "/t", "catalog_urls": "[1,"}, json.JSONDecodeError, "Expecting value"),
    ("details", {"url": "/t", "catalog_urls": "[" * 100000}, ValueError, "Catalogue links are nested too deeply"),
])
def test_navigate_failures(source, action, params, error, message):
    with pytest.raises(error) as failure:
        source.navigate(action, params)
    assert message in str(failure.value) and not isinstance(failure.value, RecursionError)
    assert LOG == []
    with pytest.raises(TypeError):
        source.navigate(action)


def test_forwarding(source):
    assert source.home()["from"] == "home" and last() == ("SiteNavigation.home", ())
    assert source.details_data("/t") == {"from": "details_data", "args": ("/t",)}
    assert source.prepare_options([1], "/r")["args"] == ([1], "/r") and last()[0] == "ContentOptions.prepare_options"
    assert source.playback_choices("/p")["args"] == ("/p", "")
    assert source.playback_choices("/p", "/r")["args"] == ("/p", "/r")
    source.clear_cache()
    assert last() == ("CatalogRepository.clear_cache", ())
    assert source.close() is None


def test_resolve_playback_goes_through_site_playback(source, primary):
    _, policy = primary
    host = policy.VOD_HOME.split("/")[2]
    player = "https://%s/player3/server.php?id=1" % host
    record = source.resolve_playback(player)
    assert last() == ("StreamResolver.resolve", (player, "")) and record["protocol_options"] == {"verifypeer": "true"}
    direct = source.resolve_playback("https://cdn.example/a.mp4", policy.VOD_HOME)
    assert direct["url"] == "https://cdn.example/a.mp4" and last() == ("CatalogRepository.cached_details",
                                                                       (policy.VOD_HOME,))
