"""resources.lib.sources.shared.http: the Session that sources share, its responses and cookie jar, and the
exception family, against the local fake servers (reached through HTTPS_PROXY and REQUESTS_CA_BUNDLE)."""
import json

import pytest

from servers.fakeweb import CLOSED_HOST, UNTRUSTED_HOST, Reply


def requests_to(web, host="site.example"):
    return [entry for entry in web.log if entry.host == host and entry.method != "CONNECT"]


def test_response_fields_and_text_decoding(http, web):
    cases = [
        ("text/html; charset=utf-8", "é".encode("utf-8"), "utf-8", "é"),
        ('text/html; charset="ISO-8859-1"', "é".encode("latin-1"), "ISO-8859-1", "é"),
        ("text/plain", "é".encode("latin-1"), "ISO-8859-1", "é"),  # text/* without a charset: Latin-1
        ("application/json", "é".encode("utf-8"), "utf-8", "é"),
        ("application/octet-stream", "é".encode("utf-8"), None, "é"),
        ("text/html; charset=no-such-codec", "é".encode("utf-8"), "no-such-codec", "é"),
    ]
    session = http.Session()
    for index, (content_type, body, encoding, text) in enumerate(cases):
        web.route("site.example", f"/fields/{index}", Reply(body=body, headers=[("Content-Type", content_type),
                                                                                ("X-Twice", "a"), ("X-Twice", "b")]))
        response = session.get(f"https://site.example/fields/{index}")
        assert (response.status_code, response.reason, response.ok) == (200, "OK", True)
        assert response.url == f"https://site.example/fields/{index}"
        assert response.headers["content-type"] == response.headers.get("CONTENT-TYPE") == content_type
        assert response.headers["x-twice"] == "a, b"
        assert "Content-Length" in response.headers and "nothing" not in response.headers
        assert response.content == body
        assert response.encoding == encoding
        assert response.text == text
        assert response.history == []


def test_iter_content_gives_the_body_in_chunks(http, web):
    web.route("site.example", "/chunks", Reply(body=b"abcdefg"))
    session = http.Session()
    with session.get("https://site.example/chunks", stream=True) as response:
        assert list(response.iter_content(3)) == [b"abc", b"def", b"g"]
        # The stream was read to its end and kept nowhere, as requests has it.
        with pytest.raises(RuntimeError, match="already consumed"):
            response.iter_content(3)
        with pytest.raises(RuntimeError, match="already consumed"):
            response.content
    response = session.get("https://site.example/chunks")  # read whole: its chunks come from the body
    assert list(response.iter_content(3)) == [b"abc", b"def", b"g"]
    assert list(response.iter_content(None)) == [b"abcdefg"]
    assert list(response.iter_content()) == [bytes([c]) for c in b"abcdefg"]
    with pytest.raises(TypeError, match="chunk_size must be an int"):
        response.iter_content("3")
    with session.get("https://site.example/chunks", stream=True) as response:
        assert response.content == b"abcdefg"  # a stream read whole on first use, then kept
        assert list(response.iter_content(4)) == [b"abcd", b"efg"]


def endless(counter, piece=b"x" * 16384, pause=0):
    """An endless body that counts what was sent."""
    import time

    while True:
        counter["sent"] = counter.get("sent", 0) + len(piece)
        yield piece
        if pause:
            time.sleep(pause)


def test_an_endless_stream_stops_when_its_reader_stops(http, web):
    import time

    counter = {}
    web.route("site.example", "/endless", lambda request: Reply(chunks=endless(counter)))
    session = http.Session()
    received = 0
    with session.get("https://site.example/endless", stream=True, timeout=(5, 5)) as response:
        assert response.status_code == 200
        for chunk in response.iter_content(4096):
            received += len(chunk)
            if received >= 100_000:
                break
    assert received == 102_400  # whole chunks of the size asked for
    # The server is stopped once the socket buffers between it and the proxy are full: the connection is
    # gone, and what it sent stays within those buffers.
    settled = None
    for _ in range(50):
        time.sleep(0.2)
        if settled == counter["sent"]:
            break
        settled = counter["sent"]
    assert settled == counter["sent"]
    assert counter["sent"] < 8 * 1024 * 1024
    # The session goes on with a new connection.
    web.route("site.example", "/after", Reply(body=b"after"))
    assert session.get("https://site.example/after").content == b"after"


def test_a_streamed_large_body_is_never_held_whole(fresh_python, web):
    piece = b"x" * 65536
    web.route("site.example", "/warm", Reply(body=b"warm"))
    web.route("site.example", "/big", lambda request: Reply(chunks=(piece for _ in range(1024))))
    out = fresh_python(f"""
        import os, resource
        os.environ.update({web.env!r})
        import resources.lib.sources.shared.http as http
        session = http.Session()
        session.get("https://site.example/warm").content
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        total = 0
        with session.get("https://site.example/big", stream=True) as response:
            for chunk in response.iter_content(65536):
                total += len(chunk)
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print(total, grown)
    """)
    total, grown_kib = map(int, out.split())
    assert total == 64 * 1024 * 1024
    assert grown_kib < 16 * 1024, f"peak memory grew by {grown_kib} KiB for 64 KiB chunks"


def test_a_ranged_stream_reads_no_more_than_its_range(http, web):
    # A server that ignores the range (a live stream would never end) gives the range's bytes only.
    web.route("site.example", "/stream", Reply.sized(2_000_000))
    session = http.Session()
    response = session.get("https://site.example/stream", headers={"Range": "bytes=0-4095"}, stream=True)
    assert list(response.iter_content(4096)) == [b"x" * 4096]
    assert len(session.get("https://site.example/stream").content) == 2_000_000


def gzip_body(data):
    import gzip

    return gzip.compress(data)


def test_compressed_replies_are_decoded(http, web):
    import zlib

    text = b"<html>" + b"page " * 5000 + b"</html>"
    raw = zlib.compressobj(wbits=-15)
    cases = {
        "gzip": gzip_body(text),
        "x-gzip": gzip_body(text[:100]) + gzip_body(text[100:]),  # two members
        "deflate": zlib.compress(text),
        "Deflate ": raw.compress(text) + raw.flush(),  # raw deflate, as some servers send it
        "br": b"not decoded",
    }
    session = http.Session()
    for index, (encoding, body) in enumerate(cases.items()):
        web.route("site.example", f"/encoded/{index}", Reply(body=body, headers=[("Content-Encoding", encoding)]))
        response = session.get(f"https://site.example/encoded/{index}")
        assert response.content == (body if encoding == "br" else text), encoding
        assert response.headers["Content-Encoding"] == encoding
    # Streamed in small chunks as well.
    with session.get("https://site.example/encoded/0", stream=True) as response:
        assert b"".join(response.iter_content(100)) == text


def test_a_body_that_cannot_be_decoded_fails_and_the_session_goes_on(http, web):
    web.route("site.example", "/broken", Reply(body=b"\x1f\x8b not gzip at all", headers=[("Content-Encoding", "gzip")]))
    web.route("site.example", "/fine", Reply(body=b"fine"))
    session = http.Session()
    for _ in range(2):
        with pytest.raises(http.ContentDecodingError, match="failed to decode"):
            session.get("https://site.example/broken")
        assert session.get("https://site.example/fine").content == b"fine"
    assert issubclass(http.ContentDecodingError, http.RequestException)


def test_a_failed_allocation_leaves_the_session_usable(fresh_python, web):
    # The whole of an endless body grows until an allocation fails inside the transfer.
    web.route("site.example", "/small", Reply(body=b"small"))
    web.route("site.example", "/endless", lambda request: Reply(chunks=endless({}, b"m" * 65536)))
    out = fresh_python(f"""
        import os, resource
        os.environ.update({web.env!r})
        import resources.lib.sources.shared.http as http
        session = http.Session()
        assert session.get("https://site.example/small").content == b"small"
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (used + 256 * 1024 * 1024, resource.RLIM_INFINITY))
        try:
            session.get("https://site.example/endless")
        except MemoryError:
            print("memory error")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        for _ in range(3):
            assert session.get("https://site.example/small").content == b"small"
        print("usable")
    """)
    assert out.split("\n")[:2] == ["memory error", "usable"]


def test_a_deadline_bounds_the_whole_exchange(http, web):
    import time

    web.route("site.example", "/trickle", lambda request: Reply(chunks=endless({}, b"t", pause=0.05)))
    session = http.Session()
    started = time.monotonic()
    with pytest.raises(http.ReadTimeout, match="deadline"):
        session.get("https://site.example/trickle", timeout=(5, 5), deadline=0.5)
    assert time.monotonic() - started < 4
    with session.get("https://site.example/trickle", timeout=(5, 5), deadline=0.5, stream=True) as response:
        with pytest.raises(http.Timeout):
            for _ in response.iter_content(1):
                pass
    web.route("site.example", "/quick", Reply(body=b"q"))
    assert session.get("https://site.example/quick", deadline=5).content == b"q"
    for bad in (0, -1, float("nan")):
        with pytest.raises(ValueError):
            session.get("https://site.example/quick", deadline=bad)


@pytest.mark.parametrize("timeout, message", [
    (0, "Attempted to set connect timeout to 0, but the timeout cannot be set to a value less than or equal to 0."),
    (-1.5, "Attempted to set connect timeout to -1.5, but"),
    ((5, 0), "Attempted to set read timeout to 0, but"),
    ((float("nan"), 5), "Invalid value NaN"),
    (float("nan"), "Invalid value NaN"),
    (True, "Timeout cannot be a boolean value"),
    ("5", "Timeout value connect was 5, but it must be an int, float or None."),
    ((5, 1, 2), "Invalid timeout"),
])
def test_timeouts_that_requests_refuses(http, web, timeout, message):
    web.route("site.example", "/quick", Reply(body=b"q"))
    with pytest.raises(ValueError) as raised:
        http.Session().get("https://site.example/quick", timeout=timeout)
    assert str(raised.value).startswith(message)
    assert requests_to(web) == []


def test_huge_and_infinite_timeouts_mean_no_limit(http, web):
    web.route("site.example", "/quick", Reply(body=b"q"))
    session = http.Session()
    for timeout in (float("inf"), 1e300, 10**30, (float("inf"), 1e300), (None, 7)):
        assert session.get("https://site.example/quick", timeout=timeout, deadline=float("inf")).content == b"q"


def test_proxy_failures_are_proxy_errors(http, web, monkeypatch):
    import socket

    session = http.Session()
    with pytest.raises(http.ProxyError) as raised:  # the proxy answers CONNECT with 502
        session.get(f"https://{CLOSED_HOST}/ok", timeout=5)
    assert isinstance(raised.value, http.ConnectionError)
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    for name in ("HTTPS_PROXY", "HTTP_PROXY"):
        monkeypatch.setenv(name, f"http://127.0.0.1:{port}")
    for url in ("https://site.example/ok", "http://site.example/ok"):
        with pytest.raises(http.ProxyError):
            session.get(url, timeout=5)
    assert issubclass(http.ProxyError, http.ConnectionError)


def test_a_reply_that_is_not_http_is_a_connection_error(http, web):
    web.route("site.example", "/garbage", Reply(raw=b"SSH-2.0-something else\r\n\r\n"))
    with pytest.raises(http.ConnectionError) as raised:
        http.Session().get("https://site.example/garbage")
    assert not isinstance(raised.value, http.InvalidSchema)


@pytest.mark.parametrize("status, text", [
    (404, "404 Client Error: Not Found for url: https://site.example/status/404"),
    (503, "503 Server Error: Service Unavailable for url: https://site.example/status/503"),
])
def test_raise_for_status_gives_requests_messages(http, web, status, text):
    web.route("site.example", f"/status/{status}", Reply(status=status))
    response = http.Session().get(f"https://site.example/status/{status}")
    assert not response.ok and not response
    with pytest.raises(http.HTTPError) as raised:
        response.raise_for_status()
    assert str(raised.value) == text
    assert raised.value.response is response and raised.value.response.status_code == status
    assert isinstance(raised.value, OSError)


def test_exception_family_has_the_bases_of_requests(http):
    bases = {
        "HTTPError": ["RequestException"],
        "ConnectionError": ["RequestException"],
        "ProxyError": ["ConnectionError"],
        "SSLError": ["ConnectionError"],
        "Timeout": ["RequestException"],
        "ConnectTimeout": ["ConnectionError", "Timeout"],
        "ReadTimeout": ["Timeout"],
        "TooManyRedirects": ["RequestException"],
        "ContentDecodingError": ["RequestException"],
        "InvalidURL": ["RequestException", ValueError],
        "MissingSchema": ["RequestException", ValueError],
        "InvalidSchema": ["RequestException", ValueError],
        "InvalidHeader": ["RequestException", ValueError],
    }
    assert issubclass(http.RequestException, OSError)
    for name, expected in bases.items():
        for base in expected:
            assert issubclass(getattr(http, name), getattr(http, base) if isinstance(base, str) else base), name
        assert getattr(http, name).__module__ == "resources.lib.sources.shared.http"
    error = http.RequestException("x", response="r", request="q")
    assert (str(error), error.response, error.request) == ("x", "r", "q")
    assert http.HTTPError("y").response is None


def test_network_failures_raise_the_family_with_causes(http, web):
    web.route("site.example", "/hang", Reply(hang=True))
    web.route(UNTRUSTED_HOST, "/ok", Reply(body=b"fine"))
    session = http.Session()
    cases = [
        (lambda: session.get("https://site.example/hang", timeout=(5, 0.3)), http.ReadTimeout, TimeoutError),
        (lambda: session.get(f"https://{UNTRUSTED_HOST}/ok"), http.SSLError, OSError),
        (lambda: session.get(f"https://{CLOSED_HOST}/ok", timeout=5), http.ConnectionError, OSError),
    ]
    for call, family, cause in cases:
        with pytest.raises(family) as raised:
            call()
        assert isinstance(raised.value.__cause__, cause) and str(raised.value) == str(raised.value.__cause__)
        assert raised.value.response is None
    assert not issubclass(http.ReadTimeout, http.ConnectionError)
    # Verification switched off by request or for the whole session.
    assert session.get(f"https://{UNTRUSTED_HOST}/ok", verify=False).content == b"fine"
    session.verify = False
    assert session.get(f"https://{UNTRUSTED_HOST}/ok").content == b"fine"


def test_addresses_that_cannot_be_sent(http, web):
    session = http.Session()
    cases = [
        ("site.example/page", http.MissingSchema, "No scheme supplied"),
        ("https://", http.InvalidURL, "No host supplied"),
        ("ftp://site.example/file", http.InvalidSchema, "No connection adapters were found"),
    ]
    for url, family, text in cases:
        with pytest.raises(family, match=text):
            session.get(url)
        with pytest.raises(ValueError):
            session.cookies.cookie_header(url) if family is not http.InvalidSchema else session.get(url)
    assert web.log == []


def test_headers_merge_over_the_session_headers(http, web):
    web.route("site.example", "/echo", lambda request: Reply(body=json.dumps(request.headers)))
    session = http.Session()
    assert session.headers["accept-encoding"] == "identity"
    session.headers["X-Session"] = "s"
    session.headers["X-Gone"] = "g"
    sent = dict(json.loads(session.get("https://site.example/echo", headers={
        "x-session": "request", "X-Gone": None, "Accept-Encoding": "identity"}).content))
    assert sent["x-session"] == "request" and "X-Session" not in sent
    assert "X-Gone" not in sent and "x-gone" not in sent
    assert sent["User-Agent"].startswith("plugin.video.pelmora/")
    for bad in ({"X-Bad": "a\r\nInjected: 1"}, {"X-Bad": "a\nb"}, {"X-Bad": "a\0"}, {"Bad Name": "v"}, {"X-Bad": 1}):
        with pytest.raises(http.InvalidHeader):
            session.get("https://site.example/echo", headers=bad)
    assert len(requests_to(web)) == 1


def test_post_sends_a_form_and_get_sends_parameters(http, web):
    web.route("site.example", "/form", Reply(body=b"ok"))
    session = http.Session()
    session.post("https://site.example/form", data={"q": "a b", "n": 1, "skip": None, "many": ["x", "é"]})
    session.get("https://site.example/form?a=1", params=[("k", "plugin://x/"), ("y", "")])
    posted, got = requests_to(web)
    assert posted.method == "POST" and posted.body == b"q=a+b&n=1&many=x&many=%C3%A9"
    assert posted.header("Content-Type") == "application/x-www-form-urlencoded"
    assert got.method == "GET" and got.path == "/form?a=1&k=plugin%3A%2F%2Fx%2F&y="


def test_redirects_are_followed_with_history(http, web):
    web.route("site.example", "/hop/1", Reply.redirect("/hop/2", status=301))
    web.route("site.example", "/hop/2", Reply.redirect("https://other.example/end", status=302))
    web.route("other.example", "/end", Reply(body=b"end"))
    session = http.Session()
    response = session.get("https://site.example/hop/1")
    assert response.content == b"end" and response.url == "https://other.example/end"
    assert [(r.status_code, r.url) for r in response.history] == [
        (301, "https://site.example/hop/1"), (302, "https://site.example/hop/2")]
    web.route("site.example", "/hop/nowhere", Reply(status=302, body=b"stay", headers=[("Location", "")]))
    assert session.get("https://site.example/hop/nowhere").content == b"stay"
    stopped = session.get("https://site.example/hop/1", allow_redirects=False)
    assert stopped.status_code == 301 and stopped.headers["Location"] == "/hop/2" and stopped.history == []


def test_redirects_keep_the_fragment_and_lower_the_host(http, web):
    web.route("site.example", "/frag/1", Reply.redirect("HTTPS://OTHER.Example/frag/2"))
    web.route("other.example", "/frag/2", Reply.redirect("/frag/3#own"))
    web.route("other.example", "/frag/3", Reply.redirect("/frag/4"))
    web.route("other.example", "/frag/4", Reply(body=b"end", headers=[("Set-Cookie", "c=1")]))
    session = http.Session()
    response = session.get("https://site.example/frag/1#first")
    assert [r.url for r in response.history] == [
        "https://site.example/frag/1#first", "https://other.example/frag/2#first", "https://other.example/frag/3#own"]
    assert response.url == "https://other.example/frag/4#own" and response.content == b"end"
    assert session.cookies.cookie_header("https://other.example/frag/x") == "c=1"


def test_a_redirect_body_is_read_only_to_a_small_bound(http, web):
    counter = {}
    web.route("site.example", "/big-redirect",
              lambda request: Reply(status=302, headers=[("Location", "/landing")], chunks=endless(counter)))
    web.route("site.example", "/landing", Reply(body=b"landed"))
    response = http.Session().get("https://site.example/big-redirect", timeout=(5, 5))
    assert response.content == b"landed"
    assert len(response.history[0].content) <= 64 * 1024
    assert counter["sent"] < 8 * 1024 * 1024


@pytest.mark.parametrize("status, method, body", [
    (301, "GET", b""), (302, "GET", b""), (303, "GET", b""), (307, "POST", b"a=1"), (308, "POST", b"a=1"),
])
def test_redirects_change_the_method_as_requests_does(http, web, status, method, body):
    web.route("site.example", f"/moved/{status}", Reply.redirect("/target", status=status))
    web.route("site.example", "/target", Reply(body=b"t"))
    http.Session().post(f"https://site.example/moved/{status}", data={"a": "1"})
    first, second = requests_to(web)
    assert (first.method, first.body) == ("POST", b"a=1")
    assert (second.method, second.body) == (method, body)
    assert (second.header("Content-Type") is not None) == (status in (307, 308))


def test_authorization_is_dropped_when_a_redirect_leaves_the_host(http, web):
    web.route("site.example", "/auth/same", Reply.redirect("/auth/end"))
    web.route("site.example", "/auth/away", Reply.redirect("https://other.example/auth/end"))
    web.route("site.example", "/auth/end", Reply(body=b"e"))
    web.route("other.example", "/auth/end", Reply(body=b"e"))
    session = http.Session()
    for path in ("/auth/same", "/auth/away"):
        session.get(f"https://site.example{path}", headers={"Authorization": "Bearer t"})
    same, same_end, away, away_end = requests_to(web) + requests_to(web, "other.example")
    assert same_end.header("Authorization") == "Bearer t"
    assert away.header("Authorization") == "Bearer t" and away_end.header("Authorization") is None


def test_more_than_thirty_redirects_fail(http, web):
    web.route("site.example", "/loop/*", lambda request: Reply.redirect(f"/loop/{int(request.path[6:]) + 1}"))
    session = http.Session()
    with pytest.raises(http.TooManyRedirects, match=r"^Exceeded 30 redirects\.$") as raised:
        session.get("https://site.example/loop/0")
    assert len(requests_to(web)) == 31
    assert raised.value.response.url == "https://site.example/loop/30"
    assert len(raised.value.response.history) == 30
    session.max_redirects = 2
    with pytest.raises(http.TooManyRedirects, match="Exceeded 2 redirects."):
        session.get("https://site.example/loop/0")


def test_cookies_are_kept_and_sent_by_their_rules(http, web):
    web.route("site.example", "/cookies/set", Reply.redirect("/cookies/landing", headers=[
        ("Set-Cookie", "session=abc; Path=/"), ("Set-Cookie", "secret=1; Secure; Path=/cookies")]))
    web.route("site.example", "/cookies/landing", Reply(body=b"in"))
    web.route("site.example", "/plain", Reply(body=b"p"))
    session = http.Session()
    session.get("https://site.example/cookies/set")  # the redirect's cookies travel to its target already
    assert requests_to(web)[-1].header("Cookie") == "secret=1; session=abc"
    assert session.cookies.get("session") == "abc" and len(session.cookies) == 2
    jar = session.cookies
    assert jar.cookie_header("https://site.example/cookies/x") == "secret=1; session=abc"
    assert jar.cookie_header("http://site.example/cookies/x") == "session=abc"  # secure only over https
    assert jar.cookie_header("https://other.example/") == ""
    session.get("https://site.example/plain", headers={"Cookie": "mine=1"})
    assert requests_to(web)[-1].header("Cookie") == "mine=1"  # the caller's header wins, as in requests
    session.get("https://site.example/cookies/set", headers={"Cookie": "mine=1"})
    assert requests_to(web)[-1].header("Cookie") == "secret=1; session=abc"  # after a redirect: the jar's
    jar.set("added", "v", domain="site.example", path="/")
    assert jar.cookie_header("https://site.example/") == "session=abc; added=v"
    jar.set("added", None, domain="site.example", path="/")
    jar.clear()
    assert len(jar) == 0 and jar.cookie_header("https://site.example/") == ""
    with pytest.raises(TypeError):
        session.cookies = {}
        session.get("https://site.example/plain")


def test_case_insensitive_dict_behaves_as_a_mapping(http):
    from collections.abc import MutableMapping

    headers = http.CaseInsensitiveDict({"Content-Type": "a"}, Accept="b")
    headers["content-type"] = "c"
    assert list(headers) == ["content-type", "Accept"] and len(headers) == 2
    assert headers == {"CONTENT-TYPE": "c", "accept": "b"} and headers != {"Accept": "b"}
    assert dict(headers.copy()) == {"content-type": "c", "Accept": "b"}
    assert headers.pop("ACCEPT") == "b" and headers.pop("accept", None) is None
    del headers["Content-Type"]
    with pytest.raises(KeyError):
        headers["content-type"]
    assert isinstance(headers, MutableMapping)


def test_sessions_work_in_successive_subinterpreters(fresh_python, addon_dir, web):
    web.route("site.example", "/interp", Reply(body=b"sub", headers=[("Set-Cookie", "n=1")]))
    out = fresh_python(f"""
        import os, _xxsubinterpreters as interpreters
        os.environ.update({web.env!r})
        code = "\\n".join([
            "import sys",
            "sys.path.insert(0, {addon_dir!r})",
            "import native_import",
            "native_import.install()",
            "import resources.lib.sources.shared.http as http",
            "with http.Session() as session:",
            "    assert session.get('https://site.example/interp').content == b'sub'",
            "    assert session.cookies.get('n') == '1'",
        ])
        for _ in range(3):
            interpreter = interpreters.create()
            interpreters.run_string(interpreter, code)
            interpreters.destroy(interpreter)
        print("ok")
    """)
    assert out.strip() == "ok"
