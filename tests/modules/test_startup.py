"""Start-up services of the root menu: the background update request and the notice document, fetched from
the fake web servers at the configured notice address."""
import json
import urllib.parse

import pytest

from servers.fakeweb import Reply


class Gui:
    def __init__(self, claim=True):
        self.claim = claim
        self.calls = []

    def request_background_update(self):
        self.calls.append(("update",))

    def claim_startup_notice(self):
        self.calls.append(("claim",))
        return self.claim

    def show_notice(self, title, message):
        self.calls.append(("notice", title, message))


class Addon:
    def __init__(self, automatic="true"):
        self.automatic = automatic

    def getSetting(self, key):
        assert key == "automatic_updates"
        return self.automatic


@pytest.fixture
def notice(http, web):
    """Serves a body at the configured notice address; returns a function that runs the services."""
    import resources.lib.config as config
    import resources.lib.startup as startup

    address = urllib.parse.urlsplit(config.NOTICE_URL)

    def serve(reply, gui=None, addon=None, session=None):
        web.route(address.hostname, address.path, reply)
        gui = gui or Gui()
        startup.StartupServices(addon or Addon(), gui, session).run()
        return [call for call in gui.calls if call[0] == "notice"]

    serve.host = address.hostname
    serve.path = address.path
    return serve


DOCUMENT = {"enabled": True, "title": "Aviso", "message": "  Olá  "}


def padded(document, size):
    text = json.dumps(document, ensure_ascii=False).encode()
    return text + b" " * (size - len(text))


@pytest.mark.parametrize("body, shown", [
    (json.dumps(DOCUMENT), [("notice", "Aviso", "  Olá  ")]),
    (b"\xef\xbb\xbf" + json.dumps(DOCUMENT).encode(), [("notice", "Aviso", "  Olá  ")]),
    (padded(DOCUMENT, 65536), [("notice", "Aviso", "  Olá  ")]),
    (padded(DOCUMENT, 65537), []),
    (json.dumps({"enabled": True, "message": "m"}), [("notice", "Aviso do Pelmora", "m")]),
    (json.dumps({"enabled": True, "title": "", "message": "m"}), [("notice", "", "m")]),
    (json.dumps({"enabled": "true", "message": "m"}), []),
    (json.dumps({"enabled": 1, "message": "m"}), []),
    (json.dumps({"message": "m"}), []),
    (json.dumps({"enabled": True, "title": None, "message": "m"}), []),
    (json.dumps({"enabled": True, "title": 5, "message": "m"}), []),
    (json.dumps({"enabled": True, "message": " \u2003 "}), []),
    (json.dumps([DOCUMENT]), []),
    (json.dumps("text"), []),
    (b"", []),
    (b"\xff" + json.dumps(DOCUMENT).encode(), []),
    (b"[" * 100000, []),
])
def test_notice_document_rules(notice, body, shown):
    assert notice(Reply(body=body)) == shown


@pytest.mark.parametrize("reply", [Reply(status=404, body=json.dumps(DOCUMENT)),
                                   Reply(status=500, body=json.dumps(DOCUMENT))])
def test_error_statuses_show_nothing(notice, reply):
    assert notice(reply) == []


def test_request_headers_and_once_per_visit(notice, web):
    notice(Reply(body=json.dumps(DOCUMENT)))
    [request] = [r for r in web.log if r.host == notice.host and r.method == "GET"]
    assert request.header("Accept") == "application/json"
    assert request.header("Cache-Control") == "no-cache"
    assert request.header("Accept-Encoding") == "identity"
    web.clear_log()
    gui = Gui(claim=False)
    assert notice(Reply(body=json.dumps(DOCUMENT)), gui=gui) == []
    assert not web.log


def test_redirects_stay_on_https(notice, web):
    web.route("other.example", "/n.json", Reply(body=json.dumps(DOCUMENT)))
    assert notice(Reply.redirect("https://other.example/n.json")) == [("notice", "Aviso", "  Olá  ")]
    web.clear_log()
    web.route("plain.example", "/n.json", Reply(body=json.dumps(DOCUMENT)))
    assert notice(Reply.redirect("http://plain.example/n.json")) == []
    assert {r.host for r in web.log} == {notice.host}  # nothing was sent to the plain address


@pytest.mark.parametrize("setting, requested", [("false", False), ("true", True), ("", True), ("False", True)])
def test_background_update_setting(notice, setting, requested):
    gui = Gui()
    notice(Reply(body=b"{}"), gui=gui, addon=Addon(setting))
    assert (("update",) in gui.calls) is requested


def test_a_given_session_is_used_and_left_open(notice, http, web):
    session = http.Session()
    closed = []
    original_close = session.close

    class Watched:
        def __getattr__(self, name):
            return getattr(session, name)

        def close(self):
            closed.append(True)
            original_close()

    assert notice(Reply(body=json.dumps(DOCUMENT)), session=Watched()) == [("notice", "Aviso", "  Olá  ")]
    assert not closed


def test_a_trickling_notice_is_abandoned_at_the_deadline(notice):
    import time

    def trickle():
        yield b'{"enabled": true, "message": "m"'
        while True:
            time.sleep(0.5)
            yield b" "

    # Without the download's deadline this would wait for 65,536 bytes at two a second.
    assert notice(Reply(chunks=trickle())) == []
