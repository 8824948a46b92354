"""resources.lib.playback: the Kodi header suffix of playback addresses and the backend choice."""
import random
from urllib.parse import parse_qsl, urlencode

import pytest

IDENTITY = "acceptencoding=identity&%21Accept-Encoding=identity"


@pytest.fixture(scope="module")
def playback(addon_modules):
    import resources.lib.playback

    return resources.lib.playback


@pytest.mark.parametrize("record, expected", [
    ({"url": "http://h/v.m3u8"}, "http://h/v.m3u8|" + IDENTITY),
    ({"url": "http://h/v", "headers": {"User-Agent": "Mozilla/5.0 (X)", "X-Token": "t!", "Accept-Encoding": "gzip"},
      "protocol_options": {"verifypeer": "false"}},
     "http://h/v|User-Agent=Mozilla%2F5.0+%28X%29&%21X-Token=t%21&" + IDENTITY + "&verifypeer=false"),
    # Every spelling of Accept-Encoding is left out; the listed headers keep their names, others get a "!".
    ({"url": "u", "headers": {"accept-encoding": "1", "ACCEPT-ENCODING": "2", "!Accept-Encoding": "3",
                              "!!accept-encoding": "4", "Referer": "r", "!Referer": "s", "Origin": "o",
                              "X-Requested-With": "x"}},
     "u|Referer=r&%21Referer=s&Origin=o&%21X-Requested-With=x&" + IDENTITY),
    # The old suffix loses its encoding options; names differing in case are two options.
    ({"url": "u|Encoding=gzip&acceptencoding=deflate&User-Agent=A", "headers": {"user-agent": "B"}},
     "u|User-Agent=A&user-agent=B&" + IDENTITY),
    # Blank pairs of the old suffix are dropped.
    ({"url": "u|a=&b&&c=1"}, "u|c=1&" + IDENTITY),
    # A protocol option replaces a value in place, the two identity options included.
    ({"url": "u", "protocol_options": {"acceptencoding": "gzip", "verifypeer": "true"}},
     "u|acceptencoding=gzip&%21Accept-Encoding=identity&verifypeer=true"),
    # An old "!" option is not matched by the removal: it keeps its place and takes the value "identity".
    ({"url": "u|%21Accept-Encoding=gzip&x=1"}, "u|%21Accept-Encoding=identity&x=1&acceptencoding=identity"),
    # A repeated name keeps its first place and its last value; only the first "|" splits.
    ({"url": "u|x=1&y=2&x=3|z"}, "u|x=3%7Cz&y=2&" + IDENTITY),
    # Decoding and re-encoding: escapes, "+", a lone "%" and invalid UTF-8 (U+FFFD).
    ({"url": "http://h/a b|T%C3%ADtulo=%E2%82%AC+x&p=%zz&q=%C3"},
     "http://h/a b|T%C3%ADtulo=%E2%82%AC+x&p=%25zz&q=%EF%BF%BD&" + IDENTITY),
    ({"url": "u", "headers": {"Cookie": "a=1; b=2", "Range": "bytes=0-"}},
     "u|Cookie=a%3D1%3B+b%3D2&Range=bytes%3D0-&" + IDENTITY),
])
def test_playback_url(playback, record, expected):
    assert playback.playback_url(record) == expected


def test_playback_url_needs_an_address(playback):
    with pytest.raises(KeyError) as caught:
        playback.playback_url(playback={"headers": {}})
    assert caught.value.args == ("url",)


@pytest.mark.parametrize("url, expected", [
    ("http://h/v", "http://h/v|acceptencoding=identity&Connection=close"),
    ("HTTPS://h/v", "HTTPS://h/v|acceptencoding=identity&Connection=close"),
    ("hTtP://h/v|a=&b", "hTtP://h/v|a=&b=&acceptencoding=identity&Connection=close"),
    ("http://h/v|Accept-Encoding=1&ENCODING=2&connection=3&Keep-Alive=4&!connection=5&Range=6",
     "http://h/v|%21connection=5&Range=6&acceptencoding=identity&Connection=close"),
])
def test_native_playback_url(playback, url, expected):
    assert playback.native_playback_url(url) == expected


@pytest.mark.parametrize("url", ["rtmp://h/live|a=1", "/storage/v.mp4|x", "v.mp4", "special://temp/v.ts",
                                 "1http://h/v", ":x", "", "http//h/v"])
def test_native_playback_url_leaves_other_addresses_alone(playback, url):
    assert playback.native_playback_url(video_url=url) is url


def test_native_rewrite_of_a_playback_address(playback):
    video_url = playback.playback_url({"url": "http://h/v", "headers": {"Connection": "keep-alive", "User-Agent": "A"}})
    assert video_url == "http://h/v|Connection=keep-alive&User-Agent=A&" + IDENTITY
    assert playback.native_playback_url(video_url) == (
        "http://h/v|User-Agent=A&%21Accept-Encoding=identity&acceptencoding=identity&Connection=close")


@pytest.mark.parametrize("requested, preferred, available, backend", [
    ("auto", "ffmpegdirect", False, "native"),
    ("native", "ffmpegdirect", True, "ffmpegdirect"),
    ("ffmpegdirect", "native", True, "native"),
    ("auto", "ffmpegdirect", 1, "ffmpegdirect"),
    ("native", "ffmpegdirect", "", "native"),
    ("ffmpegdirect", "ffmpegdirect", None, "native"),
])
def test_select_backend(playback, requested, preferred, available, backend):
    assert playback.select_backend(requested, preferred, available) == backend
    assert playback.select_backend(requested=requested, preferred=preferred, available=available) == backend


@pytest.mark.parametrize("requested, preferred, message", [
    ("", "native", "Unknown playback backend"),
    ("Auto", "native", "Unknown playback backend"),
    (None, "0", "Unknown playback backend"),  # the requested backend is checked first
    ("auto", "0", "Unknown configured playback backend"),
    ("native", "auto", "Unknown configured playback backend"),
])
def test_select_backend_refuses_unknown_names(playback, requested, preferred, message):
    with pytest.raises(ValueError) as caught:
        playback.select_backend(requested, preferred, True)
    assert str(caught.value) == message


def test_header_options(playback):
    assert playback.HTTP_HEADER_OPTIONS == frozenset({
        "user-agent", "cookie", "referer", "origin", "accept", "accept-language", "authorization",
        "cache-control", "connection", "range", "pragma"})
    assert [name for name in vars(playback) if not name.startswith("_")] == [
        "HTTP_HEADER_OPTIONS", "playback_url", "native_playback_url", "select_backend"]


# Differential check of the suffix codec against urllib.parse on generated addresses and headers.
PIECES = ["a", "Z", "0", " ", "+", "%", "%2", "%41", "%c3%a9", "%C3", "%ED%A0%80", "%FF", "&", "=", "|", "!",
          "é", "€", "~", "/", "Accept-Encoding", "encoding", "Connection", "keep-alive", "user-agent"]
HEADER_NAMES = ["User-Agent", "user-agent", "X-Token", "!X", "Accept-Encoding", "!accept-encoding", "Cookie",
                "Connection", "RANGE", "Título"]


def reference_playback_url(record, header_options):
    address, _, suffix = record["url"].partition("|")
    options = dict(parse_qsl(suffix))
    for name, value in record.get("headers", {}).items():
        lowered = name.lower()
        if lowered.lstrip("!") == "accept-encoding":
            continue
        options[name if lowered in header_options or name.startswith("!") else "!" + name] = value
    options = {name: value for name, value in options.items()
               if name.lower() not in ("accept-encoding", "acceptencoding", "encoding")}
    options.update({"acceptencoding": "identity", "!Accept-Encoding": "identity"})
    options.update(record.get("protocol_options", {}))
    return address + "|" + urlencode(options)


def reference_native_playback_url(video_url):
    address, _, suffix = video_url.partition("|")
    options = {name: value for name, value in parse_qsl(suffix, keep_blank_values=True)
               if name.lower() not in ("accept-encoding", "acceptencoding", "encoding", "connection", "keep-alive")}
    options.update({"acceptencoding": "identity", "Connection": "close"})
    return address + "|" + urlencode(options)


def test_suffixes_match_urllib(playback):
    generator = random.Random(7)
    text = lambda: "".join(generator.choice(PIECES) for _ in range(generator.randrange(12)))
    for _ in range(400):
        record = {"url": "http://h/" + text()}
        if generator.random() < 0.7:
            record["headers"] = {generator.choice(HEADER_NAMES): text() for _ in range(generator.randrange(4))}
        if generator.random() < 0.3:
            record["protocol_options"] = {text(): text() for _ in range(2)}
        built = playback.playback_url(record)
        assert built == reference_playback_url(record, playback.HTTP_HEADER_OPTIONS), record
        assert playback.native_playback_url(built) == reference_native_playback_url(built), built
        assert playback.native_playback_url(record["url"]) == reference_native_playback_url(record["url"])


def test_no_library_is_imported(fresh_python):
    out = fresh_python("""
        import sys
        before = set(sys.modules)
        import resources.lib.playback as playback, resources.lib.config, resources.lib.errors, resources.lib.settings
        playback.native_playback_url(playback.playback_url({"url": "http://h/v|a=%C3%A9", "headers": {"X": "y"}}))
        playback.select_backend("auto", "native", True)
        resources.lib.errors.MediaUnavailableError("tls")
        print(sorted(set(sys.modules) - before))
    """)
    assert [name for name in eval(out) if not name.startswith("resources")] == []
