"""The plugin entry through the shipped launcher (main.py, the import hook) in a fresh interpreter with the
fake Kodi, and a content source of the tests' own (tests/support/stand_in_source.py)."""
import json
import time
from pathlib import Path

import pytest

from support.kodi import FakeKodi, source_env

BASE = "plugin://plugin.video.pelmora/"


@pytest.fixture
def kodi(tmp_path, addon_dir, web):
    return FakeKodi(tmp_path, addon_dir)


class Plugin:
    """Runs plugin requests against the test source, with the given script of pages and failures."""

    def __init__(self, kodi, tmp_path, web):
        self.kodi = kodi
        self.folder = tmp_path
        self.log = tmp_path / "source.log"
        self.web = web
        self.script(home={"title": "Início", "content": "videos",
                          "items": [{"name": "Filmes", "action": "browse", "params": {"page": "1"}}]})

    def script(self, **script):
        self.env = dict(self.web.env, **source_env(self.folder, **script))

    def run(self, query=None, handle=1):
        return self.kodi.run_plugin(BASE, handle, query, env=self.env)

    def source_calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line)[0] for line in self.log.read_text().splitlines()]


@pytest.fixture
def plugin(kodi, tmp_path, web):
    return Plugin(kodi, tmp_path, web)


def toasts(run):
    return [call["params"]["message"] for call in run.calls_of("xbmcgui.Dialog.notification")]


def ends(run):
    return [(call["params"]["succeeded"], call["params"]["cacheToDisc"])
            for call in run.calls_of("xbmcplugin.endOfDirectory")]


def has_toast(run, text):
    return any(text.upper() in message.upper() for message in toasts(run))


def test_root_menu_request(plugin, kodi):
    run = plugin.run()
    assert run.returncode == 0, run.stderr
    assert has_toast(run, "Carregando...")
    assert len(ends(run)) == 1 and ends(run)[0][0] is True
    entries = [call["params"]["listitem"] for call in run.calls_of("xbmcplugin.addDirectoryItem")]
    entries += [item[1] for call in run.calls_of("xbmcplugin.addDirectoryItems") for item in call["params"]["items"]]
    assert len(entries) == 4  # the three shortcuts and the source's one item
    # The start-up services ran: the visit's notice is claimed and the update check requested.
    assert kodi.window_property("Pelmora.NoticeChecked") == "true"
    assert kodi.window_property("Pelmora.UpdateChecked") == "true"
    assert plugin.source_calls()[-1] == "close"


def test_search_without_query_skips_the_start_up_services(plugin, kodi):
    run = plugin.run("??action=search&query=")
    assert run.returncode == 0, run.stderr
    assert has_toast(run, "Abrindo pesquisa...")
    assert kodi.window_property("Pelmora.NoticeChecked") == ""
    assert ends(run) == [(False, False)]  # the search dialog was cancelled


def test_an_empty_action_naming_a_source_is_the_root_menu(plugin, kodi):
    run = plugin.run("action=&source=primary")
    assert run.returncode == 0, run.stderr
    assert has_toast(run, "Carregando...")
    assert kodi.window_property("Pelmora.NoticeChecked") == "true"


def test_gate_refuses_a_repeat_within_the_interval(plugin):
    assert plugin.run("action=browse&page=1&x=2").returncode == 0
    refused = plugin.run("x=2&page=1&action=browse")  # the same identity in another order
    assert refused.returncode == 0, refused.stderr
    assert has_toast(refused, "Aguarde, essa ação já foi recebida.")
    assert ends(refused) == [(False, False)]
    time.sleep(1.1)
    served = plugin.run("action=browse&page=1&x=2")
    assert not has_toast(served, "Aguarde")


def test_a_reported_error_counts_as_finished_and_an_escaping_error_does_not(plugin):
    plugin.script(fail={"navigate": "ValueError"})
    first = plugin.run("action=browse")
    assert first.returncode == 0, first.stderr
    assert ends(first) == [(False, False)]
    assert has_toast(plugin.run("action=browse"), "Aguarde")

    plugin.script(fail={"navigate": "TypeError"})
    failed = plugin.run("action=other")
    assert failed.returncode != 0 and "TypeError" in failed.stderr
    assert ends(failed) == [(False, False)]  # Kodi is not left waiting for the listing
    again = plugin.run("action=other")
    assert not has_toast(again, "Aguarde")
    assert plugin.source_calls().count("close") >= 3  # the facade closed its source every time


def test_a_failing_close_replaces_the_request_error(plugin):
    plugin.script(fail={"navigate": "TypeError", "close": "RuntimeError"})
    run = plugin.run("action=browse")
    assert run.returncode != 0
    assert "RuntimeError" in run.stderr.strip().splitlines()[-1]
    assert ends(run) == [(False, False)]


def test_every_request_is_answered_exactly_once(plugin):
    plugin.script(home={"title": "Início", "content": "videos", "items": []}, fail={"close": "RuntimeError"})
    rendered = plugin.run()  # the listing is ended, then closing the facade fails
    assert rendered.returncode != 0 and ends(rendered) == [(True, False)]
    plugin.script(fail={"resolve_playback": "TypeError"})
    played = plugin.run("action=play&video_url=https%3A%2F%2Fsite.example%2Fv")
    assert played.returncode != 0
    resolved = [call["params"]["succeeded"] for call in played.calls_of("xbmcplugin.setResolvedUrl")]
    assert resolved == [False] and not ends(played)
    negative = plugin.run("action=other", handle=-1)
    assert not ends(negative) and not negative.calls_of("xbmcplugin.setResolvedUrl")


@pytest.mark.parametrize("argv", [[BASE], [BASE, "x"]])
def test_bad_arguments_leave_before_the_gate(kodi, addon_dir, argv):
    from support.kodi import _launch

    run = _launch(addon_dir, Path(addon_dir) / "main.py", argv, kodi.env, 60)
    assert run.returncode != 0
    assert not run.calls_of("xbmcplugin.endOfDirectory") and not run.calls_of("xbmcgui.Dialog.notification")
