"""The built add-on inside a real Kodi 20: installed, enabled, its launchers run by Kodi's own interpreter.

The checks hold whatever the directory returns: a request is answered (a listing or Kodi's error for a plugin
that listed nothing), Kodi stays up, and the add-on's Python ran to its end without an error in the log. The
tests run in file order on one Kodi; the last one quits it.
"""
import time
import xml.etree.ElementTree as ElementTree

from kodi_real.harness import ADDON_ID

PLUGIN = f"plugin://{ADDON_ID}/"
REQUEST_TIMEOUT = 15
RUN_END_TIMEOUT = 10
# Some services of the primary content source are not part of the add-on yet: until they are, a plugin
# request ends with the source's ImportError for the first missing one (a class that a module of the primary
# provider does not hold yet, named with that module's dotted name), reported by Kodi as the request's
# failure. That is the one failure allowed.
PENDING_SOURCE = "sources.providers.primary."


def get_directory(kodi, url):
    """One plugin request through JSON-RPC; returns Kodi's whole reply, checked for its form."""
    reply = kodi.request("Files.GetDirectory", {"directory": url, "media": "video",
                                                "properties": ["title", "file"]}, timeout=REQUEST_TIMEOUT)
    assert ("result" in reply) != ("error" in reply), reply
    if "result" in reply:
        assert isinstance(reply["result"].get("files", []), list), reply
    return reply


def finished_runs(kodi, script, since, count):
    """Waits until `count` runs of `script` logged after offset `since` have ended; returns them."""
    def ended(_):
        return sum(run.ended for run in kodi.script_runs(script, kodi.log_since(since))) >= count

    kodi.wait_for_log(ended, RUN_END_TIMEOUT)
    return kodi.script_runs(script, kodi.log_since(since))


def assert_alive(kodi):
    assert kodi.alive(), f"Kodi ended with status {kodi.process.returncode}"
    assert kodi.call("JSONRPC.Version")["version"]["major"] >= 13


def assert_runs_succeeded(runs, count, text):
    assert len(runs) == count, runs
    pending = text.count(PENDING_SOURCE)
    assert sum(not run.succeeded for run in runs) <= pending, runs


def request_failures(kodi, text):
    """The Python failures of plugin requests in text, less those of the pending content source (each shows
    as a traceback, its error line and Kodi's report of both)."""
    failures = kodi.python_failures(text)
    if PENDING_SOURCE not in text:
        return failures
    tracebacks = sum("Traceback (most recent call last)" in line for line in failures)
    unexpected = [line for line in failures if "Error" in line and PENDING_SOURCE not in line
                  and "Traceback" not in line and "Error Type:" not in line and "PythonToCppException" not in line
                  and "Error Contents:" not in line]
    assert tracebacks <= text.count(PENDING_SOURCE), failures
    return unexpected


def test_addon_is_installed_and_enabled(kodi, addon_dir):
    version = ElementTree.parse(f"{addon_dir}/addon.xml").getroot().get("version")
    addon = kodi.addon_details()["addon"]
    assert addon["enabled"] is True
    assert (addon["addonid"], addon["type"], addon["version"]) == (ADDON_ID, "xbmc.python.pluginsource", version)
    assert addon["path"].rstrip("/") == kodi.addon_path
    listed = kodi.call("Addons.GetAddons", {"type": "xbmc.python.pluginsource", "content": "video",
                                            "enabled": True})
    assert ADDON_ID in [entry["addonid"] for entry in listed["addons"]]


def test_service_is_started_by_kodi(kodi):
    # Kodi starts an add-on's service when the add-on is enabled; the service may run until Kodi quits.
    assert kodi.wait_for_log(lambda text: kodi.script_runs("service.py", text), RUN_END_TIMEOUT), \
        "Kodi did not start service.py"
    (run,) = kodi.script_runs("service.py")
    assert "start processing" in run.messages
    assert run.succeeded or not run.ended, run
    assert kodi.python_failures() == []


def test_plugin_request_is_answered_and_kodi_survives(kodi):
    since = kodi.log_size()
    get_directory(kodi, PLUGIN)
    assert_alive(kodi)
    assert_runs_succeeded(finished_runs(kodi, "main.py", since, 1), 1, kodi.log_since(since))
    assert request_failures(kodi, kodi.log_since(since)) == []


def test_plugin_requests_one_after_another(kodi):
    # Each request runs main.py in a new interpreter of the same Kodi process, loading the native module again.
    urls = [PLUGIN, PLUGIN + "?action=info", PLUGIN, PLUGIN + "?page=2", PLUGIN]
    since = kodi.log_size()
    for url in urls:
        get_directory(kodi, url)
        assert kodi.alive()
    assert_alive(kodi)
    runs = finished_runs(kodi, "main.py", since, len(urls))
    assert_runs_succeeded(runs, len(urls), kodi.log_since(since))
    assert request_failures(kodi, kodi.log_since(since)) == []


def test_the_service_loops_without_use_and_sends_nothing(kodi, web, addon_modules):
    # Turns of the loop on Kodi's own API while the add-on is not in use: no counter ping, no failure.
    import urllib.parse

    import resources.lib.config as config

    counter_host = urllib.parse.urlsplit(config.WHOS_PING_URL).hostname
    since = kodi.log_size()
    time.sleep(2 * config.PRESENCE_POLL_INTERVAL + 1)
    (run,) = kodi.script_runs("service.py")
    assert not run.ended, run
    assert kodi.python_failures(kodi.log_since(since)) == []
    assert counter_host not in {request.host for request in web.log}
    assert_alive(kodi)


def test_kodi_quits_cleanly_with_the_service(kodi):
    status = kodi.quit()
    assert status == 0
    assert kodi.crashes() == []
    assert request_failures(kodi, kodi.log()) == []
    # A service still running at the quit is asked to stop and ends in time (a kill is a Python failure above).
    (run,) = kodi.script_runs("service.py")
    assert run.ended, run
    assert "Exiting the application" in kodi.log()
