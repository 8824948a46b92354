"""resources.lib.presence and the service entry: the visitor-counter ping against the fake web servers at the
configured counter address, the ping scheduler on a hand-driven clock, and the service loop against the fake
Kodi, in this process and through the launcher as Kodi runs it."""
import time
import urllib.parse

import pytest

from servers.fakeweb import Reply
from support.kodi import FakeKodi

PREFIX = "plugin://plugin.video.pelmora"
STREAM = "https://cdn.example/live/a.m3u8"


@pytest.fixture
def config(addon_modules):
    import resources.lib.config as config

    return config


@pytest.fixture
def presence(addon_modules):
    import resources.lib.presence as presence

    return presence


@pytest.fixture
def counter(http, web, config, presence):
    """Serves a reply at the configured counter address; counter(reply) pings once and returns the answer."""
    address = urllib.parse.urlsplit(config.WHOS_PING_URL)
    web.route(address.hostname, address.path, Reply(status=404))  # routes outlive a test
    session = http.Session()
    client = presence.PresenceClient(session)

    def ping(reply=None, active=True):
        if reply is not None:
            web.route(address.hostname, address.path, reply)
        return client.report(active)

    ping.serve = lambda reply: web.route(address.hostname, address.path, reply)
    ping.client = client
    ping.host = address.hostname
    ping.path = address.path
    ping.id = config.WHOS_COUNTER_ID
    yield ping
    session.close()


def reply(count, site_id=None, quote="'"):
    return Reply(body="var x=1;WAU_r_c(%s%s%s, %s%s%s);" % (quote, count, quote, quote, site_id, quote))


def pings(web, host):
    return [request for request in web.log if request.host == host and request.method == "GET"]


# --- PresenceClient -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("site_id, configured", [
    ("abcd", True), ("A1b2", True), ("x" * 32, True), ("Pelmora00X", True),
    ("abc", False), ("x" * 33, False), ("abc-d", False), ("abc d", False), ("abçd", False), ("", False),
])
def test_counter_id_rule(counter, web, monkeypatch, config, site_id, configured):
    monkeypatch.setattr(config, "WHOS_COUNTER_ID", site_id)
    assert counter.client.configured() is configured
    if not configured:
        web.route(counter.host, counter.path, reply(5, site_id))
        assert counter() is False and counter(active=False) is False
        assert counter.client.count is None
        assert not pings(web, counter.host)


def test_inactive_report_sends_nothing(counter, web):
    assert counter(reply(5, counter.id)) is True
    web.clear_log()
    assert counter(reply(9, counter.id), active=False) is True
    assert counter.client.report(active=0) is True
    assert counter.client.count == 5
    assert not web.log


def test_ping_on_the_wire(counter, web):
    assert counter(reply(3, counter.id)) is True
    [request] = pings(web, counter.host)
    assert request.scheme == "https" and request.method == "GET"
    path, query = request.path.split("?")
    assert path == counter.path
    pairs = query.split("&")
    assert [pair.split("=")[0] for pair in pairs] == ["k", "t", "c", "x", "y", "a", "d", "v", "r"]
    assert pairs[:8] == ["k=" + counter.id, "t=Pelmora", "c=c", "x=plugin%3A%2F%2Fplugin.video.pelmora%2F", "y=",
                         "a=0", "d=0", "v=27"]
    assert 1 <= int(pairs[8][2:]) <= 9999
    assert request.header("Accept-Encoding") == "identity"


@pytest.mark.parametrize("body, answer, count", [
    ("WAU_r_c('12', '{id}')", True, 12),
    ('WAU_r_c("1,234","{id}")', True, 1234),
    ("WAU_r_c( '007'\n ,\t\"{id}'", True, 7),
    ("WAU_r_c('0', '{id}')", True, 0),
    ("WAU_r_c('\u0661\u0662', '{id}')", True, 12),  # any decimal digit, read as int() reads it
    ("WAU_r_c('3', '{id}') WAU_r_c('4', 'other1')", True, 3),
    ("WAU_r_c('3', 'other1') WAU_r_c('4', '{id}')", False, None),
    ("WAU_r_c('3', '{upper}')", False, None),
    ("WAU_r_c(',,', '{id}')", False, None),
    ("WAU_r_c('%s', '{id}')" % ("9" * 19), False, None),  # past a 64-bit count: refused, never wrapped
    ("WAU_r_c('%s', '{id}')" % (2 ** 63 - 1), True, 2 ** 63 - 1),
    ("no call", False, None),
    ("", False, None),
])
def test_reply_rules(counter, body, answer, count):
    text = body.replace("{id}", counter.id).replace("{upper}", counter.id.upper())
    assert counter(Reply(body=text.encode())) is answer
    assert counter.client.count == count


def test_reply_that_is_not_utf8_fails(counter):
    assert counter(Reply(body=b"\xff" + ("WAU_r_c('5', '%s')" % counter.id).encode())) is False
    assert counter.client.count is None


@pytest.mark.parametrize("size, answer", [(65536, True), (65537, False)])
def test_reply_size_limit(counter, size, answer):
    call = ("WAU_r_c('5', '%s')" % counter.id).encode()
    assert counter(Reply(body=call + b" " * (size - len(call)))) is answer


@pytest.mark.parametrize("status", [404, 503])
def test_error_status_fails(counter, status):
    assert counter(Reply(status=status, body="WAU_r_c('5', '%s')" % counter.id)) is False
    assert counter.client.count is None


def test_count_changes_only_on_success(counter):
    assert counter(reply(5, counter.id)) is True
    assert counter(Reply(status=500)) is False
    assert counter.client.count == 5
    assert counter(reply(3, counter.id, quote='"')) is True
    assert counter.client.count == 3


def test_silent_and_trickling_counters_fail_within_the_deadline(counter):
    started = time.monotonic()
    assert counter(Reply(hang=True)) is False  # the read time-out of 2 s
    assert time.monotonic() - started < 3.5

    def trickle():
        yield b"//"
        while True:
            time.sleep(0.5)
            yield b" "

    started = time.monotonic()
    assert counter(Reply(chunks=trickle())) is False  # every wait is short; the whole ping is bounded
    assert time.monotonic() - started < 6


def test_nothing_is_sent_over_plain_http(counter, web, monkeypatch, config):
    web.route("plain.example", counter.path, reply(5, counter.id))
    assert counter(Reply.redirect("http://plain.example" + counter.path)) is False
    web.route("other.example", counter.path, reply(6, counter.id))
    assert counter(Reply.redirect("https://other.example" + counter.path)) is True
    assert counter.client.count == 6
    monkeypatch.setattr(config, "WHOS_PING_URL", "http://plain.example" + counter.path)
    assert counter() is False
    assert counter.client.count == 6
    assert {request.scheme for request in web.log if request.method != "CONNECT"} == {"https"}
    assert "plain.example" not in {request.host for request in web.log}


def test_unreachable_counter_fails_and_other_errors_propagate(counter, monkeypatch, config):
    monkeypatch.setattr(config, "WHOS_PING_URL", "https://closed.example/pingjs/")
    assert counter() is False
    monkeypatch.delattr(config, "STARTUP_TIMEOUT")
    with pytest.raises(AttributeError):
        counter()


# --- PresenceTracker ------------------------------------------------------------------------------------------

class Client:
    def __init__(self, *answers):
        self.answers = list(answers)
        self.reports = []

    def report(self, *args):
        self.reports.append(args)
        return self.answers.pop(0) if self.answers else True


class Clock:
    def __init__(self):
        self.now = 100
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return self.now


ACTIVE, INACTIVE = (), (False,)


def drive(tracker, clock, steps):
    """Ticks at the given clock times; the reports each tick made."""
    made = []
    for at, active in steps:
        clock.now = at
        before = len(tracker.client.reports)
        tracker.tick(active)
        made.append(tracker.client.reports[before:])
    return made


@pytest.mark.parametrize("answers, steps, expected, reported", [
    # the first active tick reports at once; the next one is due PRESENCE_INTERVAL after it
    ((), [(100, True), (105, True), (159, True), (160, True)], [[ACTIVE], [], [], [ACTIVE]], True),
    # end of use: the inactive report at once, accepted
    ((), [(100, True), (110, False), (115, False)], [[ACTIVE], [INACTIVE], []], False),
    # use again 10 s after it ended: an active report at once
    ((), [(100, True), (110, False), (120, True)], [[ACTIVE], [INACTIVE], [ACTIVE]], True),
    # a failed active report keeps reported False and is tried again 60 s later; no inactive report follows
    ((False,), [(100, True), (130, True), (160, True)], [[ACTIVE], [], [ACTIVE]], True),
    ((False,), [(100, True), (110, False)], [[ACTIVE], []], False),
    # an inactive report that is not accepted is tried again every 60 s
    ((True, False), [(100, True), (110, False), (150, False), (170, False)],
     [[ACTIVE], [INACTIVE], [], [INACTIVE]], False),
    # a new tracker's inactive ticks report nothing
    ((), [(100, False), (500, False)], [[], []], False),
])
def test_tracker_schedule(presence, answers, steps, expected, reported):
    clock = Clock()
    tracker = presence.PresenceTracker(Client(*answers), clock)
    assert drive(tracker, clock, steps) == expected
    assert tracker.reported is reported
    assert clock.calls == len(steps)


def test_tracker_fields_and_default_clock(presence):
    client = Client()
    tracker = presence.PresenceTracker(client)
    assert tracker.clock is time.monotonic
    assert (tracker.client, tracker.next_report, tracker.reported, tracker.active) == (client, 0, False, False)
    tracker.tick(True)
    assert tracker.active is True and tracker.reported is True
    assert tracker.next_report == pytest.approx(time.monotonic() + 60, abs=5)


# --- the service loop -----------------------------------------------------------------------------------------

@pytest.fixture
def kodi(tmp_path, addon_dir, monkeypatch, http, web):
    fake = FakeKodi(tmp_path, addon_dir)
    fake.activate(monkeypatch)
    return fake


@pytest.fixture
def service(kodi, counter, presence):
    """Runs the loop in this process for the container paths given, one per turn."""
    def run(*folders, analytics=None):
        if analytics is not None:
            kodi.set_settings(analytics_enabled=analytics)
        kodi.answer("xbmc.getInfoLabel", *folders, key="Container.FolderPath")
        kodi.abort_after_waits(len(folders) - 1)
        presence.run_service()

    return run


def window_calls(kodi):
    return [(call["name"].split(".")[-1], *call["args"]) for call in kodi.calls_of("xbmcgui.Window.setProperty",
                                                                    "xbmcgui.Window.clearProperty")]


def test_a_visit_pings_publishes_the_count_and_clears_its_marks(service, kodi, counter, web):
    counter.serve(reply(7, counter.id))
    kodi.set_window_property("Pelmora.NoticeChecked", "true")
    kodi.set_window_property("Pelmora.UpdateChecked", "true")
    web.clear_log()
    service(PREFIX + "/", PREFIX + "/?action=tv", "videodb://movies/")
    assert len(pings(web, counter.host)) == 1  # two turns of use ping once
    assert window_calls(kodi) == [
        ("setProperty", "Pelmora.OnlineCount", "7"),
        ("setProperty", "Pelmora.OnlineCount", "7"),
        ("clearProperty", "Pelmora.NoticeChecked"), ("clearProperty", "Pelmora.UpdateChecked"),
        ("setProperty", "Pelmora.OnlineCount", "7"),
        ("clearProperty", "Pelmora.OnlineCount"),
    ]
    assert kodi.window_properties() == {}


def test_playing_the_addons_stream_is_use(service, kodi, counter, web):
    counter.serve(reply(0, counter.id))
    kodi.set_window_property("Pelmora.PlaybackUrl", STREAM)
    kodi.always("xbmc.Player.isPlayingVideo", True)
    kodi.answer("xbmc.Player.getPlayingFile", STREAM + "|User-Agent=x",
                {"__raise__": "RuntimeError", "message": "not playing"}, STREAM + ".other", STREAM + "x")
    web.clear_log()
    service("", "", "", "")
    assert len(pings(web, counter.host)) == 1
    calls = window_calls(kodi)
    assert calls[0] == ("setProperty", "Pelmora.OnlineCount", "0")  # a count of 0 is published
    # the player's error ended the visit in the second turn; the other streams are not the add-on's
    assert calls[1:3] == [("clearProperty", "Pelmora.NoticeChecked"), ("clearProperty", "Pelmora.UpdateChecked")]
    assert calls.count(("clearProperty", "Pelmora.NoticeChecked")) == 1


def test_player_is_not_asked_without_a_stream_and_analytics_off_sends_nothing(service, kodi, counter, web):
    kodi.always("xbmc.Player.isPlayingVideo", True)
    web.clear_log()
    service(PREFIX, "", analytics="false")
    assert not kodi.calls_of("xbmc.Player.isPlayingVideo", "xbmc.Player.getPlayingFile")
    assert not pings(web, counter.host)
    assert window_calls(kodi) == [("clearProperty", "Pelmora.NoticeChecked"),
                                  ("clearProperty", "Pelmora.UpdateChecked"),
                                  ("clearProperty", "Pelmora.OnlineCount")]


@pytest.mark.parametrize("analytics, pinged", [("false", False), ("False", True), ("", True), ("true", True)])
def test_analytics_setting(service, kodi, counter, web, analytics, pinged):
    counter.serve(reply(2, counter.id))
    web.clear_log()
    service(PREFIX, analytics=analytics)
    assert bool(pings(web, counter.host)) is pinged


def test_abort_before_the_first_turn(service, kodi, counter, web, presence):
    kodi.answer("xbmc.Monitor.abortRequested", True)
    web.clear_log()
    presence.run_service()
    assert not kodi.calls_of("xbmc.getInfoLabel")
    assert window_calls(kodi) == [("clearProperty", "Pelmora.OnlineCount")]
    assert not web.log


def test_an_error_in_a_turn_ends_the_service_after_the_end_steps(service, kodi, presence):
    kodi.answer("xbmc.getInfoLabel", PREFIX, {"__raise__": "RuntimeError", "message": "gone"},
                key="Container.FolderPath")
    with pytest.raises(RuntimeError, match="gone"):
        presence.run_service()
    assert window_calls(kodi) == [("clearProperty", "Pelmora.OnlineCount")]


def test_the_launcher_runs_the_service(kodi, counter, web):
    counter.serve(reply(42, counter.id))
    kodi.answer("xbmc.getInfoLabel", PREFIX + "?action=search", key="Container.FolderPath")
    kodi.abort_after_waits(1)
    web.clear_log()
    run = kodi.run_service(env=web.env)
    assert run.returncode == 0, run.stderr
    assert len(pings(web, counter.host)) == 1
    assert ("Window.setProperty", "Pelmora.OnlineCount", "42") in [(c["name"], *c["args"]) for c in
                                                            run.calls_of("xbmcgui.Window.setProperty")]
    assert kodi.window_property("Pelmora.OnlineCount") == ""
