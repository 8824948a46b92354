"""The primary provider's configuration and site rules: the connection profile with its host sets, the
player routes and policy instances, the site constants, the site-link rule, the adult test and the Kodi
protocol options. The rules themselves are tabled in the site engine's tests; these check the faces."""

import pytest


@pytest.fixture(scope="module")
def config(addon_modules):
    import resources.lib.sources.providers.primary.config as config

    return config


@pytest.fixture(scope="module")
def policy(addon_modules):
    import resources.lib.sources.providers.primary.policy as policy

    return policy


def test_the_profile_and_the_records_are_frozen(config):
    from resources.lib.sources.application.contracts import SourceInfo

    profile = config.PROFILE
    assert profile.info == SourceInfo("primary", "Fonte principal")
    for url in (profile.catalog_url, profile.live_url):
        assert url.startswith("https://") and url.endswith("/")
    assert profile.catalog_url != profile.live_url
    for record, field in ((profile, "catalog_url"), (config.PLAYER_ROUTES, "vod"), (config.CACHE, "enabled")):
        with pytest.raises(AttributeError):
            setattr(record, field, "x")
    assert config.ConnectionProfile(profile.info, profile.catalog_url, profile.live_url) == profile
    assert hash(config.ConnectionProfile(profile.info, profile.catalog_url, profile.live_url)) == hash(profile)
    assert (config.PLAYER_ROUTES.vod, config.PLAYER_ROUTES.live, config.PLAYER_ROUTES.worker) == (
        "/player3/server.php", "/player3/ch.php", "/sw.js")
    assert config.CACHE == config.CachePolicy(enabled=True)
    assert config.TRANSPORT == config.TransportPolicy()
    assert config.PROBE.preferred_sources == ("direct-nocache", "direct-normal", "direct-fhd", "direct-sd")
    assert [name for name in vars(config) if name.isupper()] == [
        "PROFILE", "CACHE", "TRANSPORT", "EXTRACTION", "CATALOG", "PROBE", "PLAYER_ROUTES"]


@pytest.mark.parametrize("url, names", [
    ("https://User:Pw@WWW.Site.Example:8443/x", {"www.site.example", "site.example"}),
    ("https://www.www.site.example/", {"www.www.site.example", "www.site.example"}),
    ("https://www./", {"www.", ""}),
    ("https://[::1]:80/", {"::1", "www.::1"}),
])
def test_hostnames(config, url, names):
    got = config.ConnectionProfile.hostnames(url)
    assert isinstance(got, frozenset) and got == names


@pytest.mark.parametrize("url", ["site.example", "/path", "https://", "https://user@/", "https://:80/"])
def test_hostnames_without_a_host_fail(config, url):
    with pytest.raises(ValueError):
        config.ConnectionProfile.hostnames(url)


def test_hosts_of_a_profile(config):
    info = config.PROFILE.info
    two = config.ConnectionProfile(info, "https://a.example/", "https://b.example/")
    assert two.hosts == {"a.example", "www.a.example", "b.example", "www.b.example"}
    assert config.ConnectionProfile(info, "https://a.example/", "https://www.a.example/").hosts == {
        "a.example", "www.a.example"}
    assert config.PROFILE.hosts is not config.PROFILE.hosts


def test_the_site_constants_follow_the_profile(config, policy):
    profile = config.PROFILE
    assert policy.VOD_HOME == profile.catalog_url and policy.TV_HOME == profile.live_url
    assert policy.SITE_HOSTS == profile.hosts and len(policy.SITE_HOSTS) == 4
    assert policy.TV_HOSTS == config.ConnectionProfile.hostnames(profile.live_url)
    assert policy.PLAYER_PATHS == frozenset({"/player3/server.php", "/player3/ch.php"})
    assert policy.LIVE_PLAYER_PATH == "/player3/ch.php"
    assert policy.USER_AGENT.startswith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")
    assert policy.LANGUAGE == "pt-BR,pt;q=0.9,en;q=0.7"
    assert policy.HTML_ACCEPT.startswith("text/html,application/xhtml+xml")
    assert policy.normalized("  Ação ") == "acao"


def test_site_url(policy):
    home = policy.VOD_HOME
    host = home.split("/")[2]
    live_host = policy.TV_HOME.split("/")[2]
    assert policy.site_url("  /filmes/abc.html ") == home + "filmes/abc.html"
    assert policy.site_url("x", policy.TV_HOME + "a/b") == policy.TV_HOME + "a/x"
    assert policy.site_url(f"HTTPS://{host.upper()}:8443/A#f") == f"HTTPS://{host.upper()}:8443/A"
    assert policy.site_url(f"//www.{live_host}/p?q=1") == f"https://www.{live_host}/p?q=1"
    assert policy.site_url("/a|verifypeer=false") == home + "a%7Cverifypeer=false"
    refusals = {
        "Unsupported site link": [None, 12, b"/x", "", "   ", " #top", "javascript:x", "data:x"],
        "Unsupported site address": ["Javascript:x", "mailto:a@" + host, "https://other.example/",
                                     f"https://evil@{host}/", f"https://:pw@{host}/", "/a\tb", "/a\nb",
                                     f"https://[{host}/", "https://[::1]/"],
        "Adult content is not enabled": ["/browse-adultos/", "/xvideos", "/filme-%2B18"],
    }
    for message, links in refusals.items():
        for link in links:
            with pytest.raises(ValueError) as refused:
                policy.site_url(link)
            assert str(refused.value) == message, link
    assert policy.site_url(f"https://@{host}/") == f"https://@{host}/"
    with pytest.raises(TypeError):
        policy.site_url("/x", b"https://x/")
    with pytest.raises(ValueError, match="Unsupported site link"):  # the link is checked before the base
        policy.site_url(12, b"https://x/")
    assert policy.site_url(home + "x", None) == home + "x"
    with pytest.raises(ValueError, match="Unsupported site address"):
        policy.site_url("/x", "")


def test_is_adult_and_protocol_options(policy):
    assert [policy.is_adult(v) for v in (None, "", "Drama", "Filme adulto")] == [False] * 4
    assert [policy.is_adult(v) for v in ("EROTICOS", "Filme 18+", "Conteúdo  Adulto", "Adultos")] == [True] * 4
    first = policy.kodi_protocol_options()
    assert first == {"verifypeer": "true"} and first is not policy.kodi_protocol_options()
    assert policy.kodi_protocol_options(False) == {"verifypeer": "false"}
    assert policy.kodi_protocol_options(0) == {"verifypeer": "false"}
    assert policy.kodi_protocol_options(verify_ssl=1) == {"verifypeer": "true"}
