"""resources.lib.updates: the update script's entry, Kodi's JSON-RPC call, the polled wait and the native
update path (Kodi's add-on database, its repository refresh and its add-on browser)."""
import json
import os
import sqlite3
import time

import pytest

from support.kodi import SUPPORT_DIR, FakeKodi

ADDON_ID = "plugin.video.pelmora"
SCRIPT = "resources/lib/updates.py"
STAND_IN = SUPPORT_DIR / "stand_in_release_updates.py"


@pytest.fixture
def updates(addon_modules):
    import resources.lib.updates as updates

    return updates


class Monitor:
    """A monitor that answers its abort waits from a list (False once the list is used up) and records them."""

    def __init__(self, aborts=(), sleep=False):
        self.aborts = list(aborts)
        self.waits = []
        self.sleep = sleep

    def waitForAbort(self, timeout):
        self.waits.append(timeout)
        if self.sleep:
            time.sleep(timeout)
        return self.aborts.pop(0) if self.aborts else False


class Counter:
    """A callable that answers from a list (its last answer once the list is used up) and counts its calls."""

    def __init__(self, *answers):
        self.answers = list(answers)
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return self.answers[min(self.calls, len(self.answers)) - 1]


class JsonRpc:
    """Kodi's JSON-RPC call: records the request texts and answers with the reply text given."""

    def __init__(self, reply):
        self.reply = reply
        self.requests = []

    def executeJSONRPC(self, text):
        self.requests.append(text)
        return self.reply


# --- rpc


def test_rpc_sends_the_request_text_and_returns_the_result(updates):
    kodi = JsonRpc('{"id": 1, "jsonrpc": "2.0", "result": {"addons": []}}')
    result = updates.rpc(kodi, "Addons.GetAddons", {"type": "xbmc.addon.repository", "enabled": True})
    assert result == {"addons": []}
    assert kodi.requests == ['{"jsonrpc": "2.0", "id": 1, "method": "Addons.GetAddons", '
                             '"params": {"type": "xbmc.addon.repository", "enabled": true}}']
    updates.rpc(xbmc=kodi, method="Método", params={"título": ["ç"]})
    assert kodi.requests[-1] == json.dumps({"jsonrpc": "2.0", "id": 1, "method": "Método", "params": {"título": ["ç"]}})
    assert "\\u00e9" in kodi.requests[-1]


@pytest.mark.parametrize("reply", ['{"error": null}', '{"error": {"code": -32601}, "result": true}',
                                   '{"id": 1, "error": "Invalid params."}'])
def test_rpc_refuses_any_reply_with_an_error_member(updates, reply):
    with pytest.raises(updates.UpdateError, match="^Kodi rejected the update request$"):
        updates.rpc(JsonRpc(reply), "Addons.GetAddons", {})
    assert issubclass(updates.UpdateError, Exception) and not issubclass(updates.UpdateError, ValueError)


@pytest.mark.parametrize("result", [False, None, [], 0, "ok"])
def test_rpc_returns_the_result_untested(updates, result):
    assert updates.rpc(JsonRpc(json.dumps({"result": result})), "JSONRPC.Ping", {}) == result


def test_rpc_failures_of_the_reply_and_the_parameters(updates):
    with pytest.raises(KeyError, match="result"):
        updates.rpc(JsonRpc('{"id": 1}'), "JSONRPC.Ping", {})
    with pytest.raises(ValueError):
        updates.rpc(JsonRpc("not json"), "JSONRPC.Ping", {})
    kodi = JsonRpc('{"result": 1}')
    with pytest.raises(TypeError):
        updates.rpc(kodi, "JSONRPC.Ping", {"value": object()})
    assert kodi.requests == []


# --- wait_for


def test_wait_for_polls_cancel_then_predicate_then_the_abort_wait(updates):
    monitor = Monitor()
    assert updates.wait_for(Counter(True), monitor, 10) is True
    assert monitor.waits == []

    predicate, canceled = Counter(True), Counter(True)
    assert updates.wait_for(predicate, monitor, 10, canceled) is False
    assert (predicate.calls, monitor.waits) == (0, [])

    predicate, canceled = Counter(False, False, True), Counter(False)
    assert updates.wait_for(predicate, monitor, 10, canceled=canceled) is True
    assert (predicate.calls, canceled.calls, monitor.waits) == (3, 3, [0.2, 0.2])

    predicate, monitor = Counter(False), Monitor(aborts=[True])
    assert updates.wait_for(predicate, monitor, 10, None) is False
    assert (predicate.calls, monitor.waits) == (1, [0.2])


@pytest.mark.parametrize("timeout", [0, -1, 0.0])
def test_wait_for_without_time_raises_at_once(updates, timeout):
    predicate, canceled, monitor = Counter(True), Counter(True), Monitor()
    with pytest.raises(updates.UpdateError, match="^Kodi update operation timed out$"):
        updates.wait_for(predicate, monitor, timeout, canceled)
    assert (predicate.calls, canceled.calls, monitor.waits) == (0, 0, [])


def test_wait_for_runs_about_five_turns_a_second_then_times_out(updates):
    predicate, monitor = Counter(False), Monitor(sleep=True)
    with pytest.raises(updates.UpdateError, match="timed out"):
        updates.wait_for(predicate, monitor, 1)
    assert 4 <= predicate.calls <= 6


def test_wait_for_reads_the_poll_interval_at_each_poll(updates, monkeypatch):
    monitor = Monitor()

    def predicate():
        monkeypatch.setattr(updates, "UPDATE_POLL_INTERVAL", 0.05)
        return len(monitor.waits) == 1

    assert updates.wait_for(predicate, monitor, 10) is True
    assert monitor.waits == [0.05]


def test_module_constants(updates):
    assert (updates.UPDATE_POLL_INTERVAL, updates.UPDATE_REFRESH_TIMEOUT, updates.UPDATE_UI_TIMEOUT) == (0.2, 120, 10)
    assert updates.ADDON_INFORMATION_UPDATE_CONTROL == 8


# --- repository_checks


def make_database(path, rows=(), table=True):
    with sqlite3.connect(path) as database:
        if table:
            database.execute("CREATE TABLE repo (id INTEGER PRIMARY KEY, addonID TEXT, lastcheck TEXT)")
            database.executemany("INSERT INTO repo (addonID, lastcheck) VALUES (?, ?)", rows)
    database.close()
    return path


def set_time(path, seconds):
    os.utime(path, (seconds, seconds))


def test_repository_checks_read_the_live_database(updates, tmp_path):
    old = make_database(tmp_path / "Addons27.db", [("repository.old", "1")])
    new = make_database(tmp_path / "Addons33.db", [("repository.new", "2"), ("repository.twice", "a"),
                                                   ("repository.twice", "b"), ("repository.none", None)])
    make_database(tmp_path / "Other99.db", [("repository.other", "3")])
    set_time(old, 1000)
    set_time(new, 2000)
    assert updates.repository_checks(tmp_path) == {"repository.new": "2", "repository.twice": "b",
                                                   "repository.none": None}
    # A newer write-ahead log makes its database the live one, whatever the file's own time.
    (tmp_path / "Addons27.db-wal").write_bytes(b"")
    set_time(tmp_path / "Addons27.db-wal", 3000)
    assert updates.repository_checks(str(tmp_path)) == {"repository.old": "1"}


def test_repository_checks_take_the_first_listed_of_equal_times(updates, tmp_path):
    for number in range(4):
        set_time(make_database(tmp_path / f"Addons{number}.db", [("repository.x", str(number))]), 5000)
    first = next(entry.name for entry in os.scandir(tmp_path))
    assert updates.repository_checks(tmp_path) == {"repository.x": first[len("Addons"):-len(".db")]}


def test_repository_checks_open_a_folder_whose_name_holds_uri_characters(updates, tmp_path):
    folder = tmp_path / "a?mode=rwc#b%20"
    folder.mkdir()
    make_database(folder / "Addons33.db", [("repository.x", "1")])
    before = sorted(os.listdir(folder))
    assert updates.repository_checks(folder) == {"repository.x": "1"}
    assert sorted(os.listdir(folder)) == before


@pytest.mark.parametrize("layout", ["missing", "empty", "file", "other names"])
def test_repository_checks_without_a_database(updates, tmp_path, layout):
    folder = tmp_path / "Database"
    if layout == "empty":
        folder.mkdir()
    elif layout == "file":
        folder.write_text("")
    elif layout == "other names":
        folder.mkdir()
        for name in ("addons33.db", "Addons33.db-wal", "Addons.sqlite", "MyVideos.db"):
            (folder / name).write_bytes(b"")
    with pytest.raises(updates.UpdateError, match="^Addon database is unavailable$"):
        updates.repository_checks(folder)


def test_repository_checks_pass_database_errors_through(updates, tmp_path):
    make_database(tmp_path / "Addons33.db", table=False)
    with pytest.raises(sqlite3.OperationalError, match="no such table"):
        updates.repository_checks(tmp_path)
    (tmp_path / "Addons34.db").write_bytes(b"not a database, not at all" * 100)
    set_time(tmp_path / "Addons34.db", time.time() + 100)
    with pytest.raises(sqlite3.DatabaseError):
        updates.repository_checks(tmp_path)


def test_repository_checks_wait_a_second_for_kodis_lock(updates, tmp_path):
    path = make_database(tmp_path / "Addons33.db", [("repository.x", "1")])
    writer = sqlite3.connect(path, isolation_level=None)
    writer.execute("BEGIN EXCLUSIVE")
    try:
        started = time.monotonic()
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            updates.repository_checks(tmp_path)
        assert time.monotonic() - started >= 0.9
    finally:
        writer.execute("ROLLBACK")
        writer.close()
    assert updates.repository_checks(tmp_path) == {"repository.x": "1"}


# --- refresh_repositories


class RefreshingKodi(JsonRpc):
    """Kodi's xbmc module for a refresh: the repository reply, and the database rows that the refresh
    builtin writes, after `delay` polls."""

    def __init__(self, reply, database, rows=(), delay=0):
        super().__init__(json.dumps(reply))
        self.database = database
        self.rows = rows
        self.delay = delay
        self.builtins = []

    def executebuiltin(self, command, wait=False):
        self.builtins.append((command, wait))

    def write_rows(self):
        with sqlite3.connect(self.database) as database:
            database.executemany("INSERT INTO repo (addonID, lastcheck) VALUES (?, ?)", self.rows)
        database.close()


class Dialog:
    def __init__(self, *answers):
        self.iscanceled = Counter(*(answers or (False,)))


def repositories(*ids):
    return {"result": {"addons": [{"addonid": addon_id, "type": "xbmc.addon.repository"} for addon_id in ids],
                       "limits": {"end": len(ids), "start": 0, "total": len(ids)}}}


@pytest.fixture
def database(tmp_path):
    return make_database(tmp_path / "Addons33.db", [("repository.a", "2026-12-01 10:00:00"), ("repository.b", "")])


class RefreshMonitor(Monitor):
    """Writes the refreshed rows once the refresh builtin was sent and `kodi.delay` polls have passed."""

    def __init__(self, kodi, aborts=()):
        super().__init__(aborts)
        self.kodi = kodi

    def waitForAbort(self, timeout):
        if self.kodi.builtins and len(self.waits) == 1 + self.kodi.delay:
            self.kodi.write_rows()
        return super().waitForAbort(timeout)


def test_refresh_waits_until_every_repository_shows_a_new_check(updates, tmp_path, database):
    rows = [("repository.a", "2026-12-26 15:00:00"), ("repository.b", "2026-12-26 15:00:01"),
            ("repository.c", "2026-12-26 15:00:02")]
    kodi = RefreshingKodi(repositories("repository.a", "repository.b", "repository.c"), database, rows, delay=2)
    monitor = RefreshMonitor(kodi)
    dialog = Dialog()
    assert updates.refresh_repositories(kodi, monitor, tmp_path, dialog) is True
    assert kodi.requests == ['{"jsonrpc": "2.0", "id": 1, "method": "Addons.GetAddons", '
                             '"params": {"type": "xbmc.addon.repository", "enabled": true}}']
    assert kodi.builtins == [("UpdateAddonRepos", True)]
    assert monitor.waits == [1.1, 0.2, 0.2, 0.2]
    assert dialog.iscanceled.calls == 1 + 4


@pytest.mark.parametrize("rows", [
    [("repository.a", "2026-12-01 10:00:00"), ("repository.b", "new")],  # a shows the check it had before
    [("repository.a", "new"), ("repository.b", "")],                     # b's check is still empty
    [("repository.a", "new")],                                           # b unchanged
])
def test_refresh_times_out_while_a_repository_shows_no_new_check(updates, tmp_path, database, monkeypatch, rows):
    monkeypatch.setattr(updates, "UPDATE_REFRESH_TIMEOUT", 0.3)
    kodi = RefreshingKodi(repositories("repository.a", "repository.b"), database, rows)
    monitor = RefreshMonitor(kodi)
    monitor.sleep = True
    with pytest.raises(updates.UpdateError, match="^Kodi update operation timed out$"):
        updates.refresh_repositories(kodi, monitor, tmp_path, Dialog())


@pytest.mark.parametrize("reply, message", [
    ({"error": {"code": -32602, "message": "Invalid params."}}, "Kodi rejected the update request"),
    (repositories(), "No enabled repository was found"),
    ({"result": {"limits": {"total": 0}}}, "No enabled repository was found"),
])
def test_refresh_refusals_before_anything_is_sent(updates, tmp_path, database, reply, message):
    kodi = RefreshingKodi(reply, database)
    monitor = Monitor()
    with pytest.raises(updates.UpdateError, match="^%s$" % message):
        updates.refresh_repositories(kodi, monitor, tmp_path, Dialog())
    assert (kodi.builtins, monitor.waits) == ([], [])


def test_refresh_without_database_or_with_an_entry_without_id(updates, tmp_path):
    kodi = RefreshingKodi(repositories("repository.a"), tmp_path / "none.db")
    with pytest.raises(updates.UpdateError, match="^Addon database is unavailable$"):
        updates.refresh_repositories(kodi, Monitor(), tmp_path / "missing", Dialog())
    kodi = RefreshingKodi({"result": {"addons": [{"type": "xbmc.addon.repository"}]}}, tmp_path / "none.db")
    with pytest.raises(KeyError, match="addonid"):
        updates.refresh_repositories(kodi, Monitor(), tmp_path, Dialog())


@pytest.mark.parametrize("aborts, cancels, builtins", [
    ([True], [False], []),                 # Kodi stops during the pause: nothing sent
    ([False], [True], []),                 # cancelled before the refresh
    ([False], [False, True], [("UpdateAddonRepos", True)]),    # cancelled while waiting
    ([False, True], [False], [("UpdateAddonRepos", True)]),    # Kodi stops while waiting
])
def test_refresh_gives_way_to_a_cancel_and_to_kodis_stop(updates, tmp_path, database, aborts, cancels, builtins):
    kodi = RefreshingKodi(repositories("repository.a"), database, delay=10 ** 6)
    assert updates.refresh_repositories(kodi, RefreshMonitor(kodi, aborts), tmp_path, Dialog(*cancels)) is False
    assert kodi.builtins == builtins


# --- start_native_update, against the fake Kodi


@pytest.fixture
def kodi(tmp_path, addon_dir, monkeypatch):
    kodi = FakeKodi(tmp_path, addon_dir)
    kodi.activate(monkeypatch)
    kodi.always("xbmc.getCondVisibility", True, key="Window.IsActive(addoninformation)")
    kodi.always("xbmc.getInfoLabel", "1.0.1", key="ListItem.Property(Addon.ValidUpdateVersion)")
    return kodi


def open_browser(kodi, folder=True, active=True):
    """Kodi shows the list of outdated add-ons at once (unless `folder` is false) and keeps the browser
    active (unless `active` is false)."""
    if folder:
        kodi.always("xbmc.getInfoLabel", "addons://outdated/", key="Container.FolderPath")
    if active:
        kodi.always("xbmc.getCondVisibility", True, key="Window.IsActive(addonbrowser)")


@pytest.fixture
def xbmc(kodi):
    import xbmc

    return xbmc


def builtins(kodi):
    return [call["params"]["function"] for call in kodi.calls_of("xbmc.executebuiltin")]


def walk(entries, found=True):
    """The builtins of a walk that meets the add-on after `entries` other entries."""
    opening = ["ActivateWindow(AddonBrowser,addons://outdated/,return)", "Action(FirstPage)"]
    return opening + ["Action(Down)"] * entries + (["Action(Info)", "SendClick(addoninformation,8)"] if found else [])


@pytest.mark.parametrize("others", [0, 2])
def test_native_update_walks_to_the_addon_and_clicks_update(updates, kodi, xbmc, others):
    open_browser(kodi)
    kodi.always("xbmc.getInfoLabel", str(others + 1), key="Container.NumItems")
    kodi.answer("xbmc.getInfoLabel", *["repository.other"] * others, ADDON_ID, ADDON_ID, key="ListItem.AddonID")
    order = []
    before = lambda: order.append(len(builtins(kodi)))  # noqa: E731
    assert updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID, before) is True
    assert builtins(kodi) == walk(others)
    assert order == [len(walk(others)) - 1]  # called once, right before the click
    waits = [call["params"]["timeout"] for call in kodi.calls_of("xbmc.Monitor.waitForAbort")]
    assert waits == [0.2] * (1 + others)


def test_native_update_waits_for_the_outdated_list(updates, kodi, xbmc, monkeypatch):
    open_browser(kodi, folder=False)
    kodi.answer("xbmc.getInfoLabel", "", "addons://outdated/x", "addons://outdated///", key="Container.FolderPath")
    kodi.always("xbmc.getInfoLabel", "1", key="Container.NumItems")
    kodi.always("xbmc.getInfoLabel", ADDON_ID, key="ListItem.AddonID")
    assert updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID) is True
    assert [call["result"] for call in kodi.calls_of("xbmc.getInfoLabel")
            if call["params"]["cLine"] == "Container.FolderPath"] == ["", "addons://outdated/x", "addons://outdated///"]

    monkeypatch.setattr(updates, "UPDATE_UI_TIMEOUT", 0)
    with pytest.raises(updates.UpdateError, match="^Kodi update operation timed out$"):
        updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID)


def test_native_update_not_in_the_list_goes_home(updates, kodi, xbmc):
    open_browser(kodi)
    kodi.always("xbmc.getInfoLabel", "0", key="Container.NumItems")
    kodi.always("xbmc.getInfoLabel", "repository.other", key="ListItem.AddonID")
    assert updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID) is False
    assert builtins(kodi) == walk(1, found=False) + ["ActivateWindow(Home)"]


@pytest.mark.parametrize("count", ["", "two", "-1", " 3", "1.0"])
def test_native_update_needs_a_count_of_digits(updates, kodi, xbmc, count):
    open_browser(kodi)
    kodi.always("xbmc.getInfoLabel", count, key="Container.NumItems")
    with pytest.raises(updates.UpdateError, match="^Kodi update list is unavailable$"):
        updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID)


@pytest.mark.parametrize("shown, version", [("repository.other", "1.0.1"), (ADDON_ID, "")])
def test_native_update_refuses_an_information_window_without_its_update(updates, kodi, xbmc, shown, version):
    open_browser(kodi)
    kodi.always("xbmc.getInfoLabel", "1", key="Container.NumItems")
    kodi.answer("xbmc.getInfoLabel", ADDON_ID, shown, key="ListItem.AddonID")
    kodi.always("xbmc.getInfoLabel", version, key="ListItem.Property(Addon.ValidUpdateVersion)")
    called = []
    with pytest.raises(updates.UpdateError, match="^Kodi did not select an update for this addon$"):
        updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID, lambda: called.append(1))
    assert called == [] and builtins(kodi)[-1] == "Action(Info)"


def test_native_update_before_install_failure_sends_no_click(updates, kodi, xbmc):
    open_browser(kodi)
    kodi.always("xbmc.getInfoLabel", "1", key="Container.NumItems")
    kodi.always("xbmc.getInfoLabel", ADDON_ID, key="ListItem.AddonID")

    def before_install():
        raise LookupError("stop")

    with pytest.raises(LookupError, match="stop"):
        updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID, before_install=before_install)
    assert "SendClick(addoninformation,8)" not in builtins(kodi)


@pytest.mark.parametrize("script", ["browser closed", "abort after first page", "abort during the walk",
                                    "abort waiting for the list", "information never shown"])
def test_native_update_ends_without_answer(updates, kodi, xbmc, script, monkeypatch):
    open_browser(kodi, folder=script != "abort waiting for the list", active=script != "browser closed")
    kodi.always("xbmc.getInfoLabel", "3", key="Container.NumItems")
    kodi.always("xbmc.getInfoLabel", "repository.other", key="ListItem.AddonID")
    if script == "browser closed":
        kodi.answer("xbmc.getCondVisibility", True, False, key="Window.IsActive(addonbrowser)")
    elif script == "abort after first page":
        kodi.abort_after_waits(0)
    elif script == "abort during the walk":
        kodi.abort_after_waits(2)
    elif script == "abort waiting for the list":
        kodi.always("xbmc.getInfoLabel", "", key="Container.FolderPath")
        kodi.abort_after_waits(3)
    else:
        kodi.always("xbmc.getInfoLabel", ADDON_ID, key="ListItem.AddonID")
        kodi.always("xbmc.getCondVisibility", False, key="Window.IsActive(addoninformation)")
        kodi.abort_after_waits(2)
    assert updates.start_native_update(xbmc, xbmc.Monitor(), ADDON_ID) is None
    assert "ActivateWindow(Home)" not in builtins(kodi)
    assert "SendClick(addoninformation,8)" not in builtins(kodi)


# --- the script entry


@pytest.fixture
def script_env(tmp_path):
    return {"PELMORA_TEST_PRELUDE": str(STAND_IN), "UPDATE_RUN_LOG": str(tmp_path / "runs.jsonl")}


def update_runs(env):
    path = env["UPDATE_RUN_LOG"]
    if not os.path.exists(path):
        return []
    with open(path) as log:
        return [json.loads(line) for line in log]


@pytest.mark.parametrize("args, automatic", [
    ((ADDON_ID,), False),
    ((ADDON_ID, "automatic"), True),
    ((ADDON_ID, ""), False),
    ((ADDON_ID, "Automatic"), False),
    ((ADDON_ID, "AUTOMATIC"), False),
    ((ADDON_ID, "automatic", "more", "arguments"), True),
])
def test_script_starts_the_update_run(tmp_path, addon_dir, script_env, args, automatic):
    run = FakeKodi(tmp_path, addon_dir).run_script(SCRIPT, args, env=script_env)
    assert run.returncode == 0, run.stderr
    assert update_runs(script_env) == [[[ADDON_ID, automatic], {}]]


@pytest.mark.parametrize("args, error", [((), "IndexError"), (("plugin.video.other",), "ValueError"),
                                         (("plugin.video.other", "automatic"), "ValueError")])
def test_script_without_its_addon_id_starts_no_update(tmp_path, addon_dir, script_env, args, error):
    run = FakeKodi(tmp_path, addon_dir).run_script(SCRIPT, args, env=script_env)
    assert run.returncode != 0
    assert error in run.stderr
    assert update_runs(script_env) == []


def test_run_delegates_by_position(updates, monkeypatch):
    import types

    calls = []
    stand_in = types.ModuleType("release_updates")
    stand_in.run = lambda *args, **kwargs: calls.append((args, kwargs)) or "result"
    monkeypatch.setitem(__import__("sys").modules, "release_updates", stand_in)
    assert updates.run(ADDON_ID) == "result"
    assert updates.run(addon_id=ADDON_ID, automatic=True) == "result"
    assert calls == [((ADDON_ID, False), {}), ((ADDON_ID, True), {})]
    with pytest.raises(ValueError, match="another addon"):
        updates.run("plugin.video.other")
    assert len(calls) == 2


def test_importing_the_module_starts_nothing(fresh_python):
    out = fresh_python("""
        import sys
        import resources.lib.updates as updates
        print(sorted(name for name in ("xbmc", "xbmcgui", "xbmcaddon", "xbmcvfs", "release_updates",
                                       "resources.lib.release_updates") if name in sys.modules))
        print(updates.__name__, callable(updates.run))
        """)
    assert out.split("\n")[:2] == ["[]", "resources.lib.updates True"]
