"""resources.lib.sources.providers.primary.http.SiteClient: the site-neutral client bound to the content
site's link rule, home page, browser headers and the provider's policies, against the local fake servers."""
import pytest

from servers.fakeweb import Reply


@pytest.fixture
def policies(addon_modules):
    import resources.lib.sources.shared.policies as policies

    return policies


@pytest.fixture
def site(http):
    import resources.lib.sources.providers.primary.config as config
    import resources.lib.sources.providers.primary.http as site_http
    import resources.lib.sources.providers.primary.policy as policy

    return site_http, policy, config


def sent(web):
    return [entry for entry in web.log if entry.method != "CONNECT"]


def test_a_client_without_arguments(site, http, web):
    site_http, policy, config = site
    host = policy.VOD_HOME.split("/")[2]
    web.route(host, "/page", Reply(body=b"page"))
    client = site_http.SiteClient()
    assert isinstance(client, http.HttpClient) and type(client).__name__ == "SiteClient"
    assert client.url_resolver is policy.site_url and client.default_referer == policy.VOD_HOME
    assert client.transport is config.TRANSPORT and client.cache.policy is config.CACHE
    assert client.owns_session is True and client.cookie_path is None
    assert client.get("/page") == b"page"
    (request,) = sent(web)
    assert request.url == policy.VOD_HOME + "page"
    for name, value in (("User-Agent", policy.USER_AGENT), ("Accept", policy.HTML_ACCEPT),
                        ("Accept-Language", policy.LANGUAGE), ("Accept-Encoding", "identity"),
                        ("Referer", policy.VOD_HOME)):
        assert request.header(name) == value
    client.close()


def test_given_policies_are_used_as_given(site, policies):
    site_http, _, config = site
    off = policies.CachePolicy(enabled=False)
    insecure = policies.TransportPolicy(verify_ssl=False)
    client = site_http.SiteClient(cache_policy=off, transport=insecure)
    assert client.cache.policy is off and client.transport is insecure and client.session.verify is False
    default = site_http.SiteClient(None, None, cache_policy=None, transport=None)
    assert default.cache.policy is config.CACHE and default.transport is config.TRANSPORT
    with pytest.raises(TypeError):
        site_http.SiteClient(None, None, off)  # the policies are keyword-only


def test_each_client_has_its_own_headers(site):
    site_http, policy, _ = site
    first, second = site_http.SiteClient(), site_http.SiteClient()
    assert list(first.headers.items()) == [("User-Agent", policy.USER_AGENT), ("Accept", policy.HTML_ACCEPT),
                                           ("Accept-Language", policy.LANGUAGE)]
    first.headers["X-Test"] = "1"
    assert "X-Test" not in second.headers and first.headers is not second.headers


def test_a_given_session_is_not_owned_and_left_open(site, http, tmp_path):
    site_http, _, _ = site
    session = http.Session()
    client = site_http.SiteClient(session, tmp_path / "profile")
    assert client.session is session and client.owns_session is False and client.cookie_path is None
    client.close()
    assert not (tmp_path / "profile" / "cookies.txt").exists()


def test_an_owned_session_keeps_its_cookies_in_the_profile(site, web, tmp_path):
    site_http, policy, _ = site
    host = policy.VOD_HOME.split("/")[2]
    web.route(host, "/login", Reply(body=b"ok", headers=[("Set-Cookie", "token=abc; Max-Age=3600; Path=/")]))
    client = site_http.SiteClient(profile_path=tmp_path)
    client.get("/login")
    client.close()
    assert "token\tabc" in (tmp_path / "cookies.txt").read_text()
    again = site_http.SiteClient(None, tmp_path)
    assert again.session.cookies.get("token") == "abc"
    again.close()


def test_an_off_site_get_sends_nothing(site, web):
    site_http, policy, _ = site
    client = site_http.SiteClient()
    for call, message in ((lambda: client.get("https://elsewhere.example/x"), "Unsupported site address"),
                          (lambda: client.get("javascript:void(0)"), "Unsupported site link"),
                          (lambda: client.get("/browse-adultos/"), "Adult content is not enabled"),
                          (lambda: client.get("/page", "https://elsewhere.example/"), "Unsupported site address")):
        with pytest.raises(ValueError, match=message):
            call()
    assert sent(web) == []
    client.close()
