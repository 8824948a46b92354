"""The fake Kodi modules and their runner, checked with a tiny add-on of their own."""

import json
import os
import textwrap

import pytest

from kodi import KODI_DIR, FakeKodi

ADDON_XML = """<?xml version="1.0" encoding="UTF-8"?>
<addon id="plugin.video.fake" name="Fake" version="1.2.3" provider-name="tests">
  <extension point="xbmc.python.pluginsource" library="main.py"><provides>video</provides></extension>
  <extension point="xbmc.addon.metadata">
    <assets><icon>resources/media/icon.png</icon><fanart>resources/media/fanart.jpg</fanart></assets>
  </extension>
</addon>
"""

SETTINGS_XML = """<?xml version="1.0" encoding="UTF-8"?>
<settings version="1">
  <section id="plugin.video.fake">
    <category id="general" label="1">
      <group id="1">
        <setting id="player" type="integer" label="2"><default>1</default></setting>
        <setting id="automatic_updates" type="boolean" label="3"><default>true</default></setting>
        <setting id="source_id" type="string" label="4"><default/></setting>
      </group>
    </category>
  </section>
</settings>
"""

PLUGIN = """
import json, sys
import xbmc, xbmcaddon, xbmcgui, xbmcplugin, xbmcvfs

addon = xbmcaddon.Addon()
handle = int(sys.argv[1])
print(json.dumps({"argv": sys.argv, "name": __name__, "path": sys.path[:2],
                  "profile": xbmcvfs.translatePath(addon.getAddonInfo("profile")),
                  "info": [addon.getAddonInfo(key) for key in ("id", "name", "version", "path", "icon")],
                  "settings": [addon.getSetting(key) for key in ("player", "automatic_updates", "source_id")]}))
addon.setSetting("source_id", "primary")
choice = xbmcgui.Dialog().select("Heading", ["a", "b"])
xbmcplugin.setContent(handle, "episodes")
xbmcplugin.addSortMethod(handle, xbmcplugin.SORT_METHOD_EPISODE)
item = xbmcgui.ListItem(label="Item %d" % choice, path="http://host/video")
item.setInfo("video", {"title": "T", "episode": 3})
item.setArt({"thumb": "t.png"})
item.setProperty("IsPlayable", "true")
item.addContextMenuItems([("Refresh", "RunPlugin(plugin://x/?action=refresh)")])
item.setMimeType("video/mp4")
item.setContentLookup(False)
xbmcplugin.addDirectoryItem(handle, "plugin://plugin.video.fake/?a=1", item, isFolder=False)
xbmcgui.Window(10000).setProperty("Fake.Choice", str(choice))
xbmcplugin.endOfDirectory(handle, False, cacheToDisc=False)
if len(sys.argv) > 2 and sys.argv[2] == "?fail":
    raise ValueError("plugin failed")
"""

SERVICE = """
import xbmc
monitor = xbmc.Monitor()
while not monitor.abortRequested():
    if monitor.waitForAbort(5):
        break
print(monitor.abortRequested())
"""

SCRIPT = """
import sys, xbmcgui
import sibling
xbmcgui.Window(10000).setProperty("Fake.Args", "|".join(sys.argv))
"""


@pytest.fixture
def addon_dir(tmp_path):
    folder = tmp_path / "plugin.video.fake"
    (folder / "resources" / "lib").mkdir(parents=True)
    (folder / "addon.xml").write_text(ADDON_XML)
    (folder / "resources" / "settings.xml").write_text(SETTINGS_XML)
    (folder / "main.py").write_text(PLUGIN)
    (folder / "service.py").write_text(SERVICE)
    (folder / "resources" / "lib" / "updates.py").write_text(SCRIPT)
    (folder / "resources" / "lib" / "sibling.py").write_text("")
    return folder


@pytest.fixture
def kodi(tmp_path, addon_dir):
    return FakeKodi(tmp_path, addon_dir)


def test_plugin_request_runs_like_kodi_and_records_every_call(kodi, addon_dir):
    kodi.answer("xbmcgui.Dialog.select", 1)
    run = kodi.run_plugin("plugin://plugin.video.fake/", 7, "?action=list")
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout)
    assert seen["argv"] == ["plugin://plugin.video.fake/", "7", "?action=list"]
    assert seen["name"] == "__main__"
    assert seen["path"] == [str(KODI_DIR), str(addon_dir)]
    assert seen["profile"] == os.path.join(str(kodi.home), "home", "userdata", "addon_data", "plugin.video.fake", "")
    assert seen["info"] == ["plugin.video.fake", "Fake", "1.2.3", str(addon_dir),
                            str(addon_dir / "resources" / "media" / "icon.png")]
    assert seen["settings"] == ["1", "true", ""]

    [select] = run.calls_of("xbmcgui.Dialog.select")
    assert select["args"] == ["Heading", ["a", "b"]] and select["result"] == 1
    assert select["params"] == {"heading": "Heading", "list": ["a", "b"], "autoclose": 0, "preselect": -1,
                                "useDetails": False}
    [added] = run.calls_of("xbmcplugin.addDirectoryItem")
    assert added["kwargs"] == {"isFolder": False}
    item = added["params"]["listitem"]["ListItem"]
    assert item["label"] == "Item 1" and item["path"] == "http://host/video"
    assert item["info"] == {"video": {"title": "T", "episode": 3}}
    assert item["art"] == {"thumb": "t.png"}
    assert item["properties"] == {"isplayable": "true"}
    assert item["context_menu"] == [["Refresh", "RunPlugin(plugin://x/?action=refresh)"]]
    assert (item["mime_type"], item["content_lookup"]) == ("video/mp4", False)
    [end] = run.calls_of("xbmcplugin.endOfDirectory")
    assert end["args"] == [7, False] and end["kwargs"] == {"cacheToDisc": False}
    assert end["params"] == {"handle": 7, "succeeded": False, "updateListing": False, "cacheToDisc": False}
    names = [call["call"] for call in run.calls]
    assert names.index("xbmcplugin.setContent") < names.index("xbmcplugin.addDirectoryItem") \
        < names.index("xbmcplugin.endOfDirectory")
    assert kodi.window_property("Fake.Choice") == "1"


def test_settings_properties_and_answer_queues_persist_across_runs(kodi):
    kodi.set_settings(player="0")
    kodi.answer("xbmcgui.Dialog.select", 0)
    first = kodi.run_plugin("plugin://plugin.video.fake/", 1)
    second = kodi.run_plugin("plugin://plugin.video.fake/", 2, "")
    assert first.returncode == second.returncode == 0, first.stderr + second.stderr
    assert json.loads(first.stdout)["argv"] == ["plugin://plugin.video.fake/", "1"]
    assert json.loads(first.stdout)["settings"] == ["0", "true", ""]
    assert json.loads(second.stdout)["settings"] == ["0", "true", "primary"]
    assert [call["result"] for call in first.calls_of("xbmcgui.Dialog.select")
            + second.calls_of("xbmcgui.Dialog.select")] == [0, -1]
    assert kodi.window_properties() == {"fake.choice": "-1"}
    assert kodi.settings() == {"player": "0", "automatic_updates": "true", "source_id": "primary"}
    assert {call["run"] for call in kodi.calls()} == {first.calls[0]["run"], second.calls[0]["run"]}


def test_uncaught_exception_fails_the_run_with_its_traceback(kodi):
    run = kodi.run_plugin("plugin://plugin.video.fake/", 1, "?fail")
    assert run.returncode != 0
    assert "Traceback" in run.stderr and "ValueError: plugin failed" in run.stderr
    assert run.calls_of("xbmcplugin.endOfDirectory")


def test_service_stops_when_the_scripted_abort_comes(kodi):
    kodi.abort_after_waits(2)
    run = kodi.run_service(timeout=30)
    assert run.returncode == 0, run.stderr
    assert [call["result"] for call in run.calls_of("xbmc.Monitor.waitForAbort")] == [False, False, True]
    assert run.stdout.strip() == "True"


def test_run_script_passes_its_path_and_arguments_and_finds_its_siblings(kodi, addon_dir):
    run = kodi.run_script("resources/lib/updates.py", ["plugin.video.fake", "automatic"])
    assert run.returncode == 0, run.stderr
    script = str(addon_dir / "resources" / "lib" / "updates.py")
    assert kodi.window_property("fake.args") == script + "|plugin.video.fake|automatic"


@pytest.fixture
def fakes(kodi, monkeypatch):
    kodi.activate(monkeypatch)
    import xbmc
    import xbmcaddon
    import xbmcgui
    import xbmcvfs
    return xbmc, xbmcaddon, xbmcgui, xbmcvfs


def test_keyed_and_queued_answers_in_process(kodi, fakes):
    xbmc, _, xbmcgui, _ = fakes
    kodi.always("xbmc.getCondVisibility", True, key="System.Platform.Android")
    kodi.answer("xbmc.getInfoLabel", "plugin://x/", "", key="Container.FolderPath")
    kodi.answer("xbmc.Player.getPlayingFile", {"__raise__": "RuntimeError", "message": "gone"})
    kodi.answer("xbmcgui.DialogProgress.iscanceled", False, True, False)
    assert [xbmc.getCondVisibility("System.Platform.Android") for _ in range(2)] == [True, True]
    assert xbmc.getCondVisibility("System.AddonIsEnabled(x)") is False
    assert [xbmc.getInfoLabel("Container.FolderPath") for _ in range(3)] == ["plugin://x/", "", ""]
    player = xbmc.Player()
    with pytest.raises(RuntimeError, match="gone"):
        player.getPlayingFile()
    with pytest.raises(RuntimeError):
        player.getPlayingFile()
    progress = xbmcgui.DialogProgress()
    assert [progress.iscanceled() for _ in range(3)] == [False, True, True]
    assert kodi.answers()["xbmcgui.DialogProgress.iscanceled"] == [False]
    assert xbmcgui.Dialog().input("Search", type=xbmcgui.INPUT_ALPHANUM) == ""


def test_jsonrpc_replies(kodi, fakes):
    xbmc = fakes[0]
    kodi.answer("xbmc.executeJSONRPC", {"result": {"addons": []}}, key="Addons.GetAddons")
    request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "Addons.GetAddons", "params": {}})
    assert json.loads(xbmc.executeJSONRPC(request)) == {"result": {"addons": []}, "id": 1, "jsonrpc": "2.0"}
    assert json.loads(xbmc.executeJSONRPC(request))["error"]["code"] == -32601
    assert json.loads(xbmc.executeJSONRPC("not json"))["error"]["code"] == -32700


def test_kodi_argument_rules(kodi, fakes):
    xbmc, xbmcaddon, xbmcgui, _ = fakes
    window = xbmcgui.Window(10000)
    window.setProperty("Pelmora.PlaybackUrl", "http://a")
    assert window.getProperty("pelmora.playbackurl") == "http://a"
    window.clearProperty("PELMORA.PLAYBACKURL")
    assert window.getProperty("Pelmora.PlaybackUrl") == ""
    with pytest.raises(TypeError):
        window.setProperty("Pelmora.OnlineCount", 3)
    assert kodi.calls_of("xbmcgui.Window.setProperty")[-1]["error"].startswith("TypeError")
    with pytest.raises(TypeError):
        xbmcaddon.Addon().setSetting("player", 0)
    with pytest.raises(RuntimeError, match="Unknown addon id"):
        xbmcaddon.Addon("other.addon")
    with pytest.raises(RuntimeError, match="without a time-out"):
        xbmc.Monitor().waitForAbort()


def test_directory_items_added_in_one_call_are_recorded_whole(kodi, fakes):
    xbmcgui = fakes[2]
    import xbmcplugin

    items = [("plugin://x/?a=%d" % n, xbmcgui.ListItem("item %d" % n), n == 0) for n in range(2)]
    assert xbmcplugin.addDirectoryItems(3, items, len(items)) is True
    [call] = kodi.calls_of("xbmcplugin.addDirectoryItems")
    assert [(url, entry["ListItem"]["label"], folder) for url, entry, folder in call["params"]["items"]] == [
        ("plugin://x/?a=0", "item 0", True), ("plugin://x/?a=1", "item 1", False)]
    with pytest.raises(TypeError):
        xbmcplugin.addDirectoryItems(3, [("plugin://x/", "not a list item", False)])
    # A handle of no request (-1): Kodi 20 adds nothing.
    assert xbmcplugin.addDirectoryItems(-1, items) is False
    assert xbmcplugin.addDirectoryItem(-1, "plugin://x/", xbmcgui.ListItem()) is False


@pytest.mark.parametrize("path, native", [
    ("special://profile/addon_data/x/", "home/userdata/addon_data/x/"),
    ("special://masterprofile/", "home/userdata/"),
    ("special://home/addons/x", "home/addons/x"),
    ("special://temp/", "home/temp/"),
    ("special://home", "home"),
    ("/already/native/", None),
])
def test_translate_path(kodi, fakes, path, native):
    expected = path if native is None else os.path.join(str(kodi.home), *native.split("/"))
    assert fakes[3].translatePath(path) == expected


def test_missing_state_folder_is_a_clear_error(monkeypatch, kodi, fakes):
    monkeypatch.delenv("FAKE_KODI_HOME")
    with pytest.raises(RuntimeError, match="FAKE_KODI_HOME"):
        fakes[0].getInfoLabel("System.Date")
