"""resources.lib.sources.shared.http.HttpClient: fetching site pages with its own redirect handling, the body
limit, the catalogue cache and the cookie file, against the local fake servers."""
from http.cookiejar import Cookie, MozillaCookieJar
import os
import stat
import time
import urllib.parse

import pytest

from servers.fakeweb import UNTRUSTED_HOST, Reply

HOME = "https://site.example/"


@pytest.fixture
def policies(addon_modules):
    import resources.lib.sources.shared.policies as policies

    return policies


def site_link(link, base):
    """A URL resolver like the site-link rule: links are joined to the base and other sites refused."""
    address = urllib.parse.urljoin(base, link)
    if urllib.parse.urlsplit(address).hostname not in ("site.example", UNTRUSTED_HOST):
        raise ValueError("Link outside the site")
    return address


@pytest.fixture
def make_client(http):
    clients = []

    def make(*args, headers=None, **kwargs):
        kwargs.setdefault("url_resolver", site_link)
        kwargs.setdefault("default_referer", HOME)
        client = http.HttpClient(*args, headers={"User-Agent": "UA"} if headers is None else headers, **kwargs)
        clients.append(client)
        return client

    yield make


def site_requests(web):
    return [entry for entry in web.log if entry.method != "CONNECT"]


def test_construction_sets_the_fields_in_order(make_client, http, policies, tmp_path):
    given = {"User-Agent": "UA"}
    client = make_client(None, tmp_path / "profile", headers=given)
    assert list(vars(client)) == ["transport", "url_resolver", "default_referer", "headers", "session",
                                  "owns_session", "cache", "cookie_path"]
    assert client.transport == policies.TransportPolicy()
    assert client.url_resolver is site_link and client.default_referer == HOME
    assert client.headers == given and client.headers is not given
    given["X"] = "later"
    assert "X" not in client.headers
    assert isinstance(client.session, http.Session) and client.owns_session is True
    assert client.cookie_path == os.path.join(str(tmp_path / "profile"), "cookies.txt")
    assert client.session.cookies.filename == client.cookie_path
    assert (tmp_path / "profile").is_dir()
    assert client.session.verify is True
    quiet = make_client(transport=policies.TransportPolicy(verify_ssl=False))
    assert quiet.cookie_path is None and quiet.session.verify is False


def test_get_sends_the_fixed_headers_a_referer_and_identity(make_client, web):
    web.route("site.example", "/page", Reply(body=b"page"))
    client = make_client(headers={"User-Agent": "UA", "referer": "fixed", "ACCEPT-ENCODING": "gzip"})
    assert client.get("/page") == b"page"
    assert client.get("https://site.example/page", "/from") == b"page"
    assert client.get("page", "") == b"page"
    sent = site_requests(web)
    assert [entry.url for entry in sent] == ["https://site.example/page"] * 3
    assert [entry.header("Referer") for entry in sent] == [HOME, "https://site.example/from", HOME]
    for entry in sent:
        assert entry.header("Accept-Encoding") == "identity" and entry.header("User-Agent") == "UA"
        assert [name.lower() for name, _ in entry.headers].count("referer") == 1


def test_refused_addresses_never_reach_the_network(make_client, web):
    web.route("site.example", "/to-elsewhere", Reply.redirect("https://elsewhere.example/"))
    client = make_client()
    for call in (lambda: client.get("https://elsewhere.example/"),
                 lambda: client.get("/page", "https://elsewhere.example/"),
                 lambda: client.get("/to-elsewhere")):
        with pytest.raises(ValueError, match="Link outside the site"):
            call()
    assert [entry.path for entry in site_requests(web)] == ["/to-elsewhere"]


def test_redirects_are_followed_by_the_client_within_its_request_limit(make_client, web, policies):
    web.route("site.example", "/chain/*", lambda request: Reply(body=b"end") if request.path == "/chain/0"
              else Reply.redirect(str(int(request.path.rsplit("/", 1)[1]) - 1)))  # relative to the sender
    cases = [  # (max_redirects, hops before the page, requests sent, result)
        (6, 5, 6, b"end"),
        (6, 6, 6, "Too many site redirects"),
        (1, 0, 1, b"end"),
        (1, 1, 1, "Too many site redirects"),
        (0, 0, 0, "Too many site redirects"),
        (-3, 0, 0, "Too many site redirects"),
    ]
    for limit, hops, count, result in cases:
        web.clear_log()
        client = make_client(transport=policies.TransportPolicy(max_redirects=limit))
        if isinstance(result, bytes):
            assert client.get(f"/chain/{hops}") == result
        else:
            with pytest.raises(ValueError, match=f"^{result}$"):
                client.get(f"/chain/{hops}")
        sent = site_requests(web)
        assert len(sent) == count, (limit, hops)
        assert {entry.header("Referer") for entry in sent} <= {HOME}


@pytest.mark.parametrize("reply, body", [
    (Reply(status=300, body=b"choices", headers=[("Location", "/x")]), b"choices"),
    (Reply(status=304, headers=[("Location", "/x")]), b""),
    (Reply(status=302, body=b"no location"), b"no location"),
    (Reply(status=204), b""),
])
def test_other_responses_are_results(make_client, web, reply, body):
    web.route("site.example", "/other", reply)
    assert make_client().get("/other") == body


@pytest.mark.parametrize("status", [404, 503])
def test_error_statuses_raise_the_status_error_and_cache_nothing(make_client, web, http, policies, status):
    web.route("site.example", f"/failing/{status}", Reply(status=status, body=b"x" * 5000))
    client = make_client(transport=policies.TransportPolicy(max_body_bytes=100),
                         cache_policy=policies.CachePolicy(enabled=True))
    for _ in range(2):
        with pytest.raises(http.HTTPError) as raised:
            client.get(f"/failing/{status}", ttl=60)
        assert raised.value.response.status_code == status  # the status decides before the size
    assert len(site_requests(web)) == 2


def test_body_limit_at_and_over(make_client, web, policies):
    web.route("site.example", "/size/*", lambda request: Reply.sized(int(request.path.rsplit("/", 1)[1])))
    default = make_client()
    assert len(default.get("/size/8388608")) == 8388608
    with pytest.raises(ValueError, match="^Site response is too large$"):
        default.get("/size/8388609")
    small = make_client(transport=policies.TransportPolicy(max_body_bytes=10),
                        cache_policy=policies.CachePolicy(enabled=True))
    assert small.get("/size/10", ttl=60) == b"x" * 10
    with pytest.raises(ValueError, match="too large"):
        small.get("/size/11", ttl=60)
    assert small.cache.get("https://site.example/size/11") is None
    with pytest.raises(ValueError, match="too large"):
        make_client(transport=policies.TransportPolicy(max_body_bytes=-1)).get("/size/0")


def test_the_body_limit_counts_decoded_bytes(make_client, web, policies):
    import gzip

    # A small compressed reply that decodes to more than the limit: refused, never held whole.
    bomb = gzip.compress(b"\0" * 50_000_000)
    web.route("site.example", "/bomb", Reply(body=bomb, headers=[("Content-Encoding", "gzip")]))
    web.route("site.example", "/packed", Reply(body=gzip.compress(b"p" * 1000), headers=[("Content-Encoding", "gzip")]))
    client = make_client(transport=policies.TransportPolicy(max_body_bytes=1000))
    with pytest.raises(ValueError, match="^Site response is too large$"):
        client.get("/bomb")
    assert client.get("/packed") == b"p" * 1000


def test_a_redirect_with_a_large_body_is_still_followed(make_client, web, policies):
    counter = {"sent": 0}

    def endless():
        while True:
            counter["sent"] += 16384
            yield b"x" * 16384

    web.route("site.example", "/big-redirect", Reply(status=302, body=b"x" * 1000, headers=[("Location", "/small")]))
    web.route("site.example", "/endless-redirect",
              lambda request: Reply(status=302, chunks=endless(), headers=[("Location", "/small")]))
    web.route("site.example", "/small", Reply(body=b"ok"))
    assert make_client(transport=policies.TransportPolicy(max_body_bytes=10)).get("/big-redirect") == b"ok"
    # The body of a redirect is not read at all.
    assert make_client().get("/endless-redirect") == b"ok"
    assert counter["sent"] < 8 * 1024 * 1024


def test_a_profile_path_holding_nul_is_refused_first(make_client, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for path in ("profile\0more", tmp_path / "profile\0more"):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            make_client(None, path)
    assert list(tmp_path.iterdir()) == []


def test_the_cache_serves_bodies_for_a_positive_lifetime(make_client, web, policies, tmp_path):
    counter = iter(range(100))
    web.route("site.example", "/counted", lambda request: Reply(body=str(next(counter)).encode()))
    client = make_client(profile_path=tmp_path, cache_policy=policies.CachePolicy(enabled=True))
    assert [client.get("/counted"), client.get("/counted", ttl=0)] == [b"0", b"1"]  # no cache either way
    assert client.get("/counted", ttl=-5) == b"2"  # asks the cache, stores nothing
    assert client.get("/counted", ttl=60) == b"3"
    # Served from the cache under the resolved address, even with a referer the resolver would refuse.
    assert client.get("https://site.example/counted", "https://elsewhere.example/", ttl=60) == b"3"
    assert len(site_requests(web)) == 4
    assert (tmp_path / "catalog.sqlite3").is_file()


def test_cookies_persist_across_two_clients(make_client, web, tmp_path):
    web.route("site.example", "/login", Reply(body=b"in", headers=[
        ("Set-Cookie", "session=abc; Path=/"), ("Set-Cookie", "lasting=1; Path=/; Max-Age=3600"),
        ("Set-Cookie", "gone=1; Path=/; Max-Age=1")]))
    web.route("site.example", "/after", Reply(body=b"after"))
    first = make_client(profile_path=tmp_path)
    assert not (tmp_path / "cookies.txt").exists()
    first.get("/login")
    time.sleep(1.1)  # "gone" expires before the jar is saved
    first.close()
    cookie_file = tmp_path / "cookies.txt"
    assert stat.S_IMODE(cookie_file.stat().st_mode) == 0o600
    assert [name for name in os.listdir(tmp_path) if name.startswith("cookies-")] == []
    second = make_client(profile_path=tmp_path)
    second.get("/after")
    assert site_requests(web)[-1].header("Cookie") == "session=abc; lasting=1"
    second.close()


def test_the_cookie_file_is_read_and_written_as_mozilla_cookie_jar_does(make_client, web, tmp_path):
    web.route("site.example", "/set", Reply(body=b"", headers=[
        ("Set-Cookie", "fresh=new; Path=/; Max-Age=3600"), ("Set-Cookie", "temporary=t; Path=/"),
        ("Set-Cookie", "theirs=replaced; Path=/")]))
    web.route("site.example", "/see", Reply(body=b""))
    theirs = MozillaCookieJar(str(tmp_path / "cookies.txt"))
    expires = int(time.time()) + 3600
    for name, value, domain, path, secure, expiry in [
        ("theirs", "1", ".site.example", "/", False, expires),
        ("session", "s", "site.example", "/", False, None),
        ("secure", "x", "site.example", "/see", True, expires),
        ("old", "o", "site.example", "/", False, int(time.time()) - 10),
    ]:
        theirs.set_cookie(Cookie(
            0, name, value, None, False, domain, True, domain.startswith("."), path, True, secure, expiry,
            expiry is None, None, None, {}))
    theirs.save(ignore_discard=True, ignore_expires=True)

    client = make_client(profile_path=tmp_path)
    client.get("/see")
    assert site_requests(web)[-1].header("Cookie") == "secure=x; theirs=1; session=s"
    client.get("/set")
    client.close()

    reread = MozillaCookieJar(str(tmp_path / "cookies.txt"))
    reread.load(ignore_discard=True)
    found = {(cookie.name, cookie.value, cookie.domain, cookie.expires is None) for cookie in reread}
    assert found == {
        ("theirs", "1", ".site.example", False),
        ("session", "s", "site.example", True),
        ("secure", "x", "site.example", False),
        ("fresh", "new", "site.example", False),
        ("temporary", "t", "site.example", True),
        ("theirs", "replaced", "site.example", True),
    }


@pytest.mark.parametrize("content", [b"not a cookie file\n", b"# Netscape HTTP Cookie File\nbroken line\n", None])
def test_a_missing_or_malformed_cookie_file_is_ignored_and_replaced(make_client, web, tmp_path, content):
    web.route("site.example", "/fresh", Reply(body=b"", headers=[("Set-Cookie", "n=1; Path=/")]))
    if content is not None:
        (tmp_path / "cookies.txt").write_bytes(content)
    client = make_client(profile_path=tmp_path)
    assert len(client.session.cookies) == 0
    client.get("/fresh")
    assert site_requests(web)[-1].header("Cookie") is None
    client.close()
    assert "\tn\t1" in (tmp_path / "cookies.txt").read_text()


def test_close_fails_when_the_folder_is_gone_and_leaves_nothing(make_client, tmp_path):
    folder = tmp_path / "profile"
    client = make_client(profile_path=folder)
    os.rmdir(folder)
    with pytest.raises(FileNotFoundError):
        client.close()
    assert not folder.exists()


def test_tls_failure_and_read_timeout_raise_the_request_errors(make_client, web, http, policies):
    web.route(UNTRUSTED_HOST, "/page", Reply(body=b"unchecked"))
    web.route("site.example", "/hang", Reply(hang=True))
    with pytest.raises(http.SSLError) as raised:
        make_client().get(f"https://{UNTRUSTED_HOST}/page")
    assert isinstance(raised.value, http.ConnectionError) and raised.value.__cause__ is not None
    unchecked = make_client(transport=policies.TransportPolicy(verify_ssl=False))
    assert unchecked.get(f"https://{UNTRUSTED_HOST}/page") == b"unchecked"
    slow = make_client(transport=policies.TransportPolicy(timeout=(5, 0.3)))
    started = time.monotonic()
    with pytest.raises(http.ReadTimeout):
        slow.get("/hang")
    assert time.monotonic() - started < 4


class RecordingSession:
    """A session of another kind: HttpClient must work through the session protocol alone."""

    def __init__(self, replies):
        self.replies = list(replies)
        self.calls = []
        self.verify = None
        self.closed = False

    def get(self, url, **kwargs):
        self.calls.append((url, kwargs))
        return self.replies.pop(0)

    def close(self):
        self.closed = True


class FakeResponse:
    def __init__(self, status, content=b"", headers=None):
        self.status_code = status
        self.content = content
        self.headers = headers or {}
        self.closed = False

    def raise_for_status(self):
        if 400 <= self.status_code < 600:
            raise RuntimeError(f"status {self.status_code}")

    def close(self):
        self.closed = True


def test_a_session_passed_in_is_used_through_its_protocol_and_left_open(make_client, policies, tmp_path):
    replies = [FakeResponse(301, headers={"Location": "/next"}), FakeResponse(200, b"body")]
    session = RecordingSession(replies)
    client = make_client(session, tmp_path, transport=policies.TransportPolicy(verify_ssl=False, timeout=(1, 2)))
    assert session.verify is False and client.owns_session is False and client.cookie_path is None
    assert client.get("/first") == b"body"
    assert [url for url, _ in session.calls] == ["https://site.example/first", "https://site.example/next"]
    assert session.calls[0][1] == {"headers": {"User-Agent": "UA", "Referer": HOME, "Accept-Encoding": "identity"},
                                   "timeout": (1, 2), "allow_redirects": False, "verify": False}
    assert all(reply.closed for reply in replies)
    failing = FakeResponse(404)
    session.replies = [failing]
    with pytest.raises(RuntimeError, match="status 404"):
        client.get("/missing")
    assert failing.closed
    client.close()
    assert not session.closed
    assert not (tmp_path / "cookies.txt").exists()


def test_an_owned_session_is_closed_with_the_client(make_client, http, web):
    web.route("site.example", "/page", Reply(body=b"page"))
    client = make_client()
    client.get("/page")
    client.close()
    assert client.session.get("https://site.example/page").content == b"page"  # a closed session reconnects


def test_a_deadline_covers_every_hop(make_client, web, http, tmp_path):
    web.route("site.example", "/hop", Reply.redirect("/hang"))
    web.route("site.example", "/hang", Reply(hang=True))
    client = make_client(None, tmp_path)
    started = time.monotonic()
    with pytest.raises(http.Timeout):
        client.get("/hop", deadline=0.5)
    assert time.monotonic() - started < 3
    session = RecordingSession([FakeResponse(301, headers={"Location": "/next"}), FakeResponse(200, b"body")])
    assert make_client(session, tmp_path).get("/first", deadline=9) == b"body"
    left = [kwargs["deadline"] for _, kwargs in session.calls]
    assert len(left) == 2 and 0 < left[1] <= left[0] <= 9
    session.replies = [FakeResponse(200, b"body")]
    make_client(session, tmp_path).get("/first")
    assert "deadline" not in session.calls[-1][1]  # a session of another kind gets the keyword only when given
