"""resources.lib.sources.providers.primary.resolver: the candidate order, the request headers, probes against
the local fake stream servers, and resolve over a stand-in player client."""
import threading
import time

import pytest

from servers.fakeweb import UNTRUSTED_HOST, Reply

PAGE = "https://vod.example/player3/server.php?id=7"
MP4 = b"\x00\x00\x00\x18ftypisom" + b"m" * 5000


@pytest.fixture
def mods(addon_modules):
    import resources.lib.errors as errors
    import resources.lib.sources.providers.primary.resolver as resolver
    import resources.lib.sources.providers.primary.streams.client as client
    import resources.lib.sources.providers.primary.streams.profile as profile
    import resources.lib.sources.shared.policies as policies

    class Mods:
        pass

    Mods.errors, Mods.resolver, Mods.client, Mods.profile, Mods.policies = errors, resolver, client, profile, policies
    return Mods


def urls(candidates):
    return [candidate["url"] for candidate in candidates]


def variant(url, id=None, transport=None, headers=None, **more):
    record = {"url": url, "headers": headers if headers is not None else {}, **more}
    if id is not None:
        record["id"] = id
    if transport is not None:
        record["transport"] = transport
    return record


ORDERS = [
    # (name, groups, preferred, expected addresses)
    ("listed ids by position, then unlisted direct",
     [{"url": "g", "headers": {}, "variants": [variant("sd", "direct-sd"), variant("other", "x", "direct"),
                                               variant("nocache", "direct-nocache")]}],
     None, ["nocache", "sd", "other", "g"]),
    ("a listed id over another transport beats unlisted direct; equal ids keep input order",
     [{"url": "g1", "headers": {}, "variants": [variant("plain", transport="cdn"), variant("d", "y", "direct"),
                                                variant("fhd-a", "direct-fhd", "cdn")]},
      {"url": "g2", "headers": {}, "variants": [variant("fhd-b", "direct-fhd", "direct")]}],
     None, ["fhd-a", "fhd-b", "d", "plain", "g1", "g2"]),
    ("an empty list puts direct variants first", [{"url": "g", "headers": {}, "variants": [
        variant("a", "direct-sd", "cdn"), variant("b", "direct-sd", "direct"), variant("c")]}],
     [], ["b", "a", "c", "g"]),
    ("a name listed twice ranks by its later position",
     [{"url": "g", "headers": {}, "variants": [variant("a", "a"), variant("b", "b")]}], ["a", "b", "a"], ["b", "a", "g"]),
    ("one candidate per address and headers, whatever their order",
     [{"url": "s", "headers": {"A": "1", "B": "2"},
       "variants": [variant("s", headers={"B": "2", "A": "1"}), variant("s", headers={"A": "other", "B": "2"})]}],
     None, ["s", "s"]),
    ("groups without variants, in their order", [{"url": "x"}, {"url": "y", "headers": {}}], None, ["x", "y"]),
]


@pytest.mark.parametrize("groups, preferred, expected", [case[1:] for case in ORDERS], ids=[case[0] for case in ORDERS])
def test_candidate_order(mods, groups, preferred, expected):
    candidates = list(mods.resolver.source_candidates(groups, preferred))
    assert urls(candidates) == expected
    flat = [v for group in groups for v in group.get("variants", [])] + groups
    assert all(any(candidate is item for item in flat) for candidate in candidates)  # the very dictionaries


def test_candidates_are_lazy_and_select_source_takes_the_first(mods):
    groups = [{"url": "g", "headers": {}, "variants": [variant("a", "direct-nocache"), {"headers": {}}]}]
    walk = mods.resolver.source_candidates(groups)
    assert next(walk)["url"] == "a"
    with pytest.raises(KeyError):
        next(walk)
    assert mods.resolver.select_source(groups) is groups[0]["variants"][0]
    with pytest.raises(ValueError, match="^Streaming sources not found$") as failure:
        mods.resolver.select_source([])
    assert isinstance(failure.value.__cause__, StopIteration)
    with pytest.raises(AttributeError):
        list(mods.resolver.source_candidates([{"url": "g", "headers": None}]))


@pytest.fixture
def make(mods, http):
    def build(session=None, size=4096, timeout=(5, 12), verify=True, headers=None):
        session = session or http.Session()
        profile = mods.profile.ClientProfile("UA/1", headers if headers is not None else {"Accept-Language": "pt-BR"}, "")
        probe = mods.policies.ProbePolicy(size=size, timeout=timeout)
        transport = mods.policies.TransportPolicy(verify_ssl=verify)
        return mods.resolver.StreamResolver(session, profile, None, probe=probe, transport=transport)

    return build


def test_constructor_defaults_and_fields(mods, http):
    import resources.lib.sources.providers.primary.config as config

    session = http.Session()
    resolver = mods.resolver.StreamResolver(session, "profile", "cache")
    assert (resolver.probe, resolver.transport, resolver.session, resolver.profile, resolver.cache) == (
        config.PROBE, config.TRANSPORT, session, "profile", "cache")


def test_request_headers(make, http):
    session = http.Session()
    session.cookies.set("sid", "42", domain="cdn.example", path="/")
    resolver = make(session)
    source = {"url": "https://cdn.example/a.m3u8",
              "headers": {"referer": "https://other.example/", "Accept-Encoding": "gzip", "User-Agent": "Mine"}}
    headers = resolver._headers(source, "HTTPS://Vod.example:8443/player3/server.php?id=7#x")
    assert headers == {"Accept-Language": "pt-BR", "User-Agent": "Mine",
                       "Referer": "HTTPS://Vod.example:8443/player3/server.php?id=7#x",
                       "Origin": "https://Vod.example:8443", "referer": "https://other.example/",
                       "Accept-Encoding": "identity", "Cookie": "sid=42"}
    assert source["headers"]["Accept-Encoding"] == "gzip"
    plain = resolver._headers({"url": "https://elsewhere.example/a", "headers": {"Referer": "r"}}, PAGE)
    assert "Cookie" not in plain and plain["Referer"] == "r" and plain["Origin"] == "https://vod.example"
    with pytest.raises(KeyError):
        resolver._headers({}, PAGE)
    with pytest.raises(TypeError):
        resolver._headers({"url": "https://cdn.example/a", "headers": None}, PAGE)
    with pytest.raises(http.RequestException):
        resolver._headers({"url": "cdn.example/no-scheme"}, PAGE)


TS = b"\x47" + b"t" * 187 + b"\x47" + b"t" * 100
PROBES = [
    # (name, reply, candidate extras, expected MIME type or error text)
    ("HLS as plain text with a byte order mark", Reply(body=b"\xef\xbb\xbf\r\n\r\n#EXTM3U\n#EXT-X-VERSION:3\n",
                                                       headers=[("Content-Type", "text/plain; charset=utf-8")]),
     {"mime_type": "video/mp4"}, "application/vnd.apple.mpegurl"),
    ("a page after a byte order mark under plain text", Reply(body=b"\xef\xbb\xbf<html><body>x</body></html>",
                                                              headers=[("Content-Type", "text/plain")]),
     {}, "Media endpoint did not return a supported media response"),
    ("an upper-case doctype after a line feed", Reply(body=b"\n<!DOCTYPE html>", headers=[("Content-Type", "video/mp4")]),
     {}, "Media endpoint returned a document instead of a stream"),
    ("a blank before the parameters escapes the HTML type", Reply(body=MP4, headers=[("Content-Type", "text/html ;x")]),
     {}, "video/mp4"),
    ("text/html with a charset is a document", Reply(body=MP4, headers=[("Content-Type", "text/html; charset=x")]),
     {}, "Media endpoint returned a document instead of a stream"),
    ("a transport stream of 189 bytes, type in upper case", Reply(body=TS[:189], headers=[("Content-Type", "VIDEO/MP2T")]),
     {}, "video/mp2t"),
    ("188 bytes are no transport stream", Reply(body=TS[:188], headers=[("Content-Type", "application/octet-stream")]),
     {}, "Media endpoint did not return a supported media response"),
    ("a chunked body of small chunks is gathered", Reply(chunks=[TS[i:i + 10] for i in range(0, len(TS), 10)],
                                                         headers=[("Content-Type", "application/octet-stream")]),
     {}, "video/mp4"),
    ("a signature under a byte-stream type with a declared type", Reply(body=b"OggS" + b"o" * 50),
     {"mime_type": "audio/ogg"}, "audio/ogg"),
    ("an error object in upper case", Reply(body=b'{"ERROR": "gone"}', headers=[("Content-Type", "application/x")]),
     {}, "Media endpoint returned a document instead of a stream"),
    ("an empty ranged answer", Reply(status=206, body=b""), {}, "Media endpoint returned a document instead of a stream"),
]


@pytest.mark.parametrize("reply, extras, expected", [case[1:] for case in PROBES], ids=[case[0] for case in PROBES])
def test_probe_classification(make, web, reply, extras, expected):
    web.route("cdn.example", "/probe", reply)
    resolver = make()
    source = {"url": "https://cdn.example/probe", "headers": {}, **extras}
    headers = resolver._headers(source, PAGE)
    if expected.startswith("Media endpoint"):
        with pytest.raises(ValueError, match="^%s$" % expected):
            resolver._probe(source, headers)
    else:
        assert resolver._probe(source, headers) == expected
    (request,) = [entry for entry in web.log if entry.method == "GET"]
    assert request.header("Range") == "bytes=0-4095" and "Range" not in headers


def test_probe_status_errors_read_no_body(make, web, http):
    for status in (404, 416):
        web.route("cdn.example", "/missing", Reply(status=status, body=MP4))
        with pytest.raises(http.HTTPError) as failure:
            make()._probe({"url": "https://cdn.example/missing"}, {})
        assert failure.value.response.status_code == status
    with pytest.raises(KeyError):
        make()._probe({}, {})


def test_a_huge_body_that_ignores_the_range_costs_the_probe_size(make, web):
    sent = [0]

    def body():
        yield MP4[:4096]
        while sent[0] < 4 << 30:
            sent[0] += 1 << 16
            yield b"\0" * (1 << 16)

    web.route("big.example", "/huge.mp4", lambda request: Reply(chunks=body()))
    assert make()._probe({"url": "https://big.example/huge.mp4"}, {}) == "video/mp4"
    time.sleep(0.2)
    assert sent[0] < 16 << 20  # what the socket buffers took, nowhere near the body


def test_a_trickling_body_ends_at_the_deadline(make, web, http):
    stop = threading.Event()

    def trickle():
        yield b"\x00\x00\x00\x18ftyp"
        while not stop.wait(0.2):
            yield b"x"

    web.route("slow.example", "/slow.mp4", lambda request: Reply(chunks=trickle()))
    started = time.monotonic()
    try:
        with pytest.raises(http.Timeout):
            make(timeout=(1, 1))._probe({"url": "https://slow.example/slow.mp4"}, {})
    finally:
        stop.set()
    assert time.monotonic() - started < 6


class Extractor:
    """A stand-in player client: records how it was built and returns the groups it was given."""

    groups = []
    built = []

    def __init__(self, session, profile, *, adapter, verify_ssl):
        Extractor.built.append((session, profile, adapter, verify_ssl))

    def refresh(self, page_url):
        if isinstance(Extractor.groups, Exception):
            raise Extractor.groups
        return Extractor.groups


@pytest.fixture
def player(mods, monkeypatch):
    monkeypatch.setattr(mods.client, "PlayerExtractor", Extractor)
    Extractor.built = []

    def serve(groups):
        Extractor.groups = groups

    return serve


def live_group(url, variants):
    return {"url": url, "headers": {}, "is_live": True, "mime_type": "application/vnd.apple.mpegurl", "variants": variants}


def test_resolve_returns_the_first_playable_candidate_with_the_probe_cookie(make, web, player, mods, http):
    web.route("cdn.example", "/page.mp4", Reply(body=b"<html></html>", headers=[("Content-Type", "text/html")]))
    web.route("cdn.example", "/good.mp4", Reply(body=MP4, headers=[("Content-Type", "video/mp4"),
                                                                  ("Set-Cookie", "token=abc; Path=/")]))
    web.route("cdn.example", "/later.mp4", Reply(body=MP4))
    player([{"url": "https://cdn.example/later.mp4", "headers": {}, "variants": [
        variant("rtmp://cdn.example/live", "direct-nocache"), variant("https://cdn.example/page.mp4", "direct-normal"),
        variant("https://cdn.example/good.mp4", "direct-fhd")]}])
    resolver = make(verify=False)
    record = resolver.resolve(PAGE)
    assert list(record) == ["url", "headers", "mime_type", "is_live", "protocol_options"]
    assert record["url"] == "https://cdn.example/good.mp4" and record["mime_type"] == "video/mp4"
    assert record["is_live"] is False and record["protocol_options"] == {"verifypeer": "false"}
    assert record["headers"]["Cookie"] == "token=abc"
    probes = [entry for entry in web.log if entry.method == "GET"]
    assert [entry.path for entry in probes] == ["/page.mp4", "/good.mp4"] and probes[1].header("Cookie") is None
    (session, identity, adapter, verify), = Extractor.built
    assert session is resolver.session and identity.referrer == "" and verify is False and adapter.cache is None
    resolver.resolve(PAGE, "https://vod.example/filme.html")
    assert Extractor.built[1][1].referrer == "https://vod.example/filme.html" and resolver.profile.referrer == ""


def test_tls_failures_block_their_host_and_name_the_reason(make, web, player, mods, http):
    bad = "https://%s/a.mp4" % UNTRUSTED_HOST
    player([{"url": "x", "headers": {}, "variants": [
        variant(bad, "direct-nocache"), variant("http://%s:8080/b.mp4" % UNTRUSTED_HOST.upper(), "direct-normal")]},
        {"url": "ftp://cdn.example/x"}])
    with pytest.raises(mods.errors.MediaUnavailableError) as failure:
        make().resolve(PAGE)
    assert failure.value.reason == "tls" and isinstance(failure.value.__cause__, http.SSLError)
    assert len([entry for entry in web.log if entry.host == UNTRUSTED_HOST]) == 1

    web.route("cdn.example", "/gone.mp4", Reply(status=404))
    player([{"url": "x", "headers": {}, "variants": [variant(bad, "direct-nocache"),
                                                     variant("https://cdn.example/gone.mp4", "direct-sd")]}])
    with pytest.raises(mods.errors.MediaUnavailableError) as failure:
        make().resolve(PAGE)
    assert failure.value.reason == "unavailable" and isinstance(failure.value.__cause__, http.HTTPError)

    player([{"url": "rtmp://cdn.example/a", "headers": {}, "variants": []}])
    with pytest.raises(mods.errors.MediaUnavailableError) as failure:
        make().resolve(PAGE)
    assert failure.value.reason == "unavailable" and failure.value.__cause__ is None
    player(RuntimeError("player page broke"))
    with pytest.raises(RuntimeError, match="player page broke"):
        make().resolve(PAGE)


def test_live_quality_options(make, player, mods, http):
    chosen = variant("https://cdn.example/hd.m3u8", "direct-nocache", quality="HD", is_live=True)
    player([live_group("https://cdn.example/g.m3u8", [
        variant("https://bad.example/a.m3u8", "direct-nocache", quality="SD", is_live=True),  # fails first
        chosen,
        variant("https://cdn.example/sd.m3u8", "direct-normal", quality="SD", is_live=True),
        variant("https://cdn.example/hd2.m3u8", "direct-fhd", quality="HD", is_live=True),
        variant("https://cdn.example/fhd.m3u8", "direct-sd", quality="FHD", is_live=True),
        variant("https://cdn.example/fhd2.m3u8", "direct-sd", quality="FHD", is_live=True),
        variant("https://cdn.example/none.m3u8", "direct-sd", is_live=True)])])
    resolver = make()
    failing = iter([http.ConnectionError("down"), "application/vnd.apple.mpegurl"])

    def bad(source, headers):
        answer = next(failing)
        if isinstance(answer, Exception):
            raise answer
        return answer

    answers = {"https://cdn.example/hd.m3u8": "application/vnd.apple.mpegurl",
               "https://cdn.example/fhd.m3u8": ValueError("Media endpoint returned a document instead of a stream"),
               "https://cdn.example/fhd2.m3u8": "video/mp2t"}
    calls = []

    def probe(source, headers):
        calls.append(source["url"])
        if source["url"].startswith("https://bad.example"):
            return bad(source, headers)
        answer = answers[source["url"]]
        if isinstance(answer, Exception):
            raise answer
        return answer

    resolver._probe = probe
    record = resolver.resolve(PAGE)
    assert record["url"] == chosen["url"] and record["is_live"] is True
    assert [(o["label"], o["url"], o["mime_type"]) for o in record["quality_options"]] == [
        ("SD", "https://bad.example/a.m3u8", "application/vnd.apple.mpegurl"),
        ("HD", chosen["url"], "application/vnd.apple.mpegurl"),
        ("FHD", "https://cdn.example/fhd2.m3u8", "video/mp2t")]
    assert list(record["quality_options"][0]) == ["url", "headers", "mime_type", "is_live", "protocol_options", "label"]
    # The chosen stream is not probed twice; the second SD and HD variants never are.
    assert calls == ["https://bad.example/a.m3u8", chosen["url"], "https://bad.example/a.m3u8",
                     "https://cdn.example/fhd.m3u8", "https://cdn.example/fhd2.m3u8"]


def test_a_live_candidate_whose_options_fail_is_a_failed_candidate(make, player, mods):
    player([live_group("https://cdn.example/g.m3u8", [variant("https://cdn.example/a.m3u8", "direct-nocache", is_live=True),
                                                      variant("https://cdn.example/b.m3u8", "direct-sd", quality="SD")])])
    resolver = make()
    resolver._probe = lambda source, headers: "application/vnd.apple.mpegurl"
    real_headers = resolver._headers
    failed = []

    def headers(source, page_url):
        if source.get("quality") and not failed:
            failed.append(source["url"])
            raise ValueError("no headers")
        return real_headers(source, page_url)

    resolver._headers = headers
    record = resolver.resolve(PAGE)
    # The first candidate failed on its options; the next one plays, and is no live stream.
    assert failed == ["https://cdn.example/b.m3u8"]
    assert record["url"] == "https://cdn.example/b.m3u8" and "quality_options" not in record


def test_probe_redirects_and_the_tls_switch(make, web, http):
    endless = iter(lambda: b"r" * 16384, None)
    web.route("hop.example", "/start.mp4", Reply(status=302, headers=[("Location", "/end.mp4")], chunks=endless))
    web.route("hop.example", "/end.mp4", Reply(body=MP4))
    web.route("hop.example", "/loop.mp4", Reply.redirect("/loop.mp4"))
    resolver = make()
    assert resolver._probe({"url": "https://hop.example/start.mp4"}, {}) == "video/mp4"
    with pytest.raises(http.TooManyRedirects):
        resolver._probe({"url": "https://hop.example/loop.mp4"}, {})
    web.route(UNTRUSTED_HOST, "/a.mp4", Reply(body=MP4))
    with pytest.raises(http.SSLError):
        resolver._probe({"url": "https://%s/a.mp4" % UNTRUSTED_HOST}, {})
    assert make(verify=False)._probe({"url": "https://%s/a.mp4" % UNTRUSTED_HOST}, {}) == "video/mp4"
