"""Test face of the fake Kodi: a state folder per test, scripted answers, the recorded calls, and runners
that start one add-on invocation in a fresh interpreter, as Kodi does.

    kodi = FakeKodi(tmp_path, addon_dir)
    kodi.set_settings(player="0")
    kodi.answer("xbmcgui.Dialog.select", 1)
    run = kodi.run_plugin("plugin://plugin.video.pelmora/", 1, "?action=info")
    assert run.returncode == 0, run.stderr
    [end] = run.calls_of("xbmcplugin.endOfDirectory")
    assert end["params"]["succeeded"] is False

A call record is a dict: "call" ("xbmcgui.Dialog.select"; a construction is "xbmcgui.ListItem"), "module",
"name", "args" and "kwargs" as given, "params" (bound to Kodi's parameter names, defaults applied),
"result" or "error", "obj" (the object id, for methods), "run", "pid" and "seq". A list item passed to a
call shows as {"ListItem": {label, label2, path, offscreen, art, info, properties, context_menu,
mime_type, content_lookup, stream_info, obj}}; property keys are lower-cased, as Kodi keeps them.

Scripted answers, by call name (with key= the condition, info label or JSON-RPC method where noted):
xbmcgui.Dialog.select / input / ok / yesno (defaults -1, "", True, False), xbmcgui.Dialog.notification /
textviewer (failures only), xbmcgui.DialogProgress.iscanceled (default False; stays true once true),
xbmc.Monitor.abortRequested / waitForAbort (default False; an abort, once answered, stays), xbmc.Player.
isPlaying / isPlayingVideo / isPlayingAudio (default False), xbmc.Player.getPlayingFile (default: raises
RuntimeError), xbmc.getCondVisibility (key; default False), xbmc.getInfoLabel (key; default ""),
xbmc.executeJSONRPC (key: the method; a reply object or text; default: Kodi's "Method not found" reply).
The answer {"__raise__": "RuntimeError", "message": "..."} makes a call raise that built-in exception.
"""

import importlib.util
import os
import subprocess
import sys
import uuid
from pathlib import Path

PYTHON = "/usr/bin/python3"
SUPPORT_DIR = Path(__file__).resolve().parent
KODI_DIR = SUPPORT_DIR.parent / "kodi"
LAUNCHER = SUPPORT_DIR / "kodi_launch.py"
HOME_WINDOW = 10000


def _state_module():
    """The fakes' own state module, shared with fakes imported in this process."""
    module = sys.modules.get("_fake_state")
    if module is None:
        spec = importlib.util.spec_from_file_location("_fake_state", KODI_DIR / "_fake_state.py")
        module = importlib.util.module_from_spec(spec)
        sys.modules["_fake_state"] = module
        spec.loader.exec_module(module)
    return module


_state = _state_module()


def _calls_of(calls, names):
    return [call for call in calls if call["call"] in names]


class KodiRun:
    """The outcome of one invocation: exit code, output and the calls that it made, in order."""

    def __init__(self, returncode, stdout, stderr, calls):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.calls = calls

    def calls_of(self, *names):
        """The calls of this run named "module.function" or "module.Class.method" (or "module.Class")."""
        return _calls_of(self.calls, names)

    def __repr__(self):
        return "KodiRun(returncode=%r, calls=%d, stderr=%r)" % (self.returncode, len(self.calls), self.stderr[-2000:])


def _launch(addon_dir, script, argv, env, timeout):
    environment = dict(os.environ)
    environment.update(env or {})
    state_folder = _state.home(environment.get(_state.HOME_VARIABLE))
    run = uuid.uuid4().hex
    environment[_state.ADDON_DIR_VARIABLE] = str(addon_dir)
    environment[_state.RUN_VARIABLE] = run
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    completed = subprocess.run(
        [PYTHON, str(LAUNCHER), str(addon_dir), str(script), *argv],
        env=environment, cwd=state_folder, capture_output=True, text=True, errors="replace", timeout=timeout)
    return KodiRun(completed.returncode, completed.stdout, completed.stderr, _state.read_calls(state_folder, run))


def run_plugin(addon_dir, base_url, handle, query=None, env=None, timeout=60):
    """One plugin request: main.py as "__main__" with sys.argv [base_url, str(handle)] (+ [query])."""
    argv = [base_url, str(handle)] + ([query] if query is not None else [])
    return _launch(addon_dir, Path(addon_dir) / "main.py", argv, env, timeout)


def run_service(addon_dir, env=None, timeout=60):
    """The service: service.py as "__main__" with sys.argv [its path]. Script the abort beforehand
    (FakeKodi.abort_after_waits), or the loop runs until the time-out."""
    script = Path(addon_dir) / "service.py"
    return _launch(addon_dir, script, [str(script)], env, timeout)


def run_script(addon_dir, script, args=(), env=None, timeout=60):
    """RunScript: the add-on's script (a path below addon_dir) as "__main__", sys.argv [its path, *args]."""
    path = Path(addon_dir) / script
    return _launch(addon_dir, path, [str(path), *args], env, timeout)


class FakeKodi:
    """A fake Kodi installation in tmp_path for the add-on in addon_dir."""

    def __init__(self, tmp_path, addon_dir):
        self.home = Path(tmp_path) / "kodi-home"
        self.home.mkdir(parents=True, exist_ok=True)
        self.addon_dir = Path(addon_dir)

    @property
    def env(self):
        """The environment that points the fakes at this installation."""
        return {_state.HOME_VARIABLE: str(self.home), _state.ADDON_DIR_VARIABLE: str(self.addon_dir)}

    def activate(self, monkeypatch):
        """Points the fakes at this installation for calls made in the test process itself."""
        for name, value in self.env.items():
            monkeypatch.setenv(name, value)
        monkeypatch.syspath_prepend(str(KODI_DIR))

    @property
    def addon_id(self):
        root = _state.manifest(str(self.addon_dir))
        if root is None or not root.get("id"):
            raise RuntimeError("fake Kodi: %s has no addon.xml with an id" % self.addon_dir)
        return root.get("id")

    # scripted answers

    def answer(self, call, *values, key=None):
        """Queues answers for `call` (with `key` for conditions, info labels and JSON-RPC methods); each
        call takes the next one, and Kodi's default follows the last."""
        _state.add_answers(call, list(values), key=key, state=str(self.home))

    def always(self, call, value, key=None):
        """Answers every call of `call` (with `key`) with `value`."""
        _state.add_answers(call, [value], key=key, constant=True, state=str(self.home))

    def abort_after_waits(self, waits):
        """Kodi asks to stop during the wait after `waits` waits that timed out."""
        self.answer("xbmc.Monitor.waitForAbort", *([False] * waits + [True]))

    def answers(self):
        """The answers still scripted (queues without the answers already taken)."""
        return _state.load_json("answers.json", {}, str(self.home))

    # settings, window properties and paths

    def set_settings(self, **values):
        for key, value in values.items():
            _state.text(value, key, "set_settings")
        _state.store_settings(self.addon_id, values, str(self.home))

    def settings(self):
        """Every setting's current value: the defaults of resources/settings.xml, then what was set."""
        values = _state.setting_defaults(str(self.addon_dir))
        values.update(_state.stored_settings(self.addon_id, str(self.home)))
        return values

    def window_properties(self, window=HOME_WINDOW):
        """The window's properties, with keys in lower case as Kodi keeps them."""
        return _state.window_properties(window, str(self.home))

    def window_property(self, key, window=HOME_WINDOW):
        return self.window_properties(window).get(key.lower(), "")

    def set_window_property(self, key, value, window=HOME_WINDOW):
        _state.change_window(window, lambda properties: properties.update({key.lower(): value}), str(self.home))

    def translate(self, path):
        """The native path behind a special:// path, as xbmcvfs.translatePath gives it."""
        return _state.translate_path(path, str(self.home))

    @property
    def profile_dir(self):
        return Path(self.translate("special://profile/addon_data/%s/" % self.addon_id))

    # recorded calls

    def calls(self, run=None):
        """Every recorded call of this installation, in order (of one run when `run` is given)."""
        return _state.read_calls(str(self.home), run)

    def calls_of(self, *names):
        return _calls_of(self.calls(), names)

    # invocations

    def _env(self, env):
        return dict(self.env, **(env or {}))

    def run_plugin(self, base_url, handle, query=None, env=None, timeout=60):
        return run_plugin(self.addon_dir, base_url, handle, query, self._env(env), timeout)

    def run_service(self, env=None, timeout=60):
        return run_service(self.addon_dir, self._env(env), timeout)

    def run_script(self, script, args=(), env=None, timeout=60):
        return run_script(self.addon_dir, script, args, self._env(env), timeout)


TEST_SOURCE = SUPPORT_DIR / "stand_in_source.py"


def source_env(folder, **script):
    """The environment that makes a launched request build the tests' own content source
    (tests/support/stand_in_source.py) in place of the primary one, serving `script`; its calls are logged in
    folder/source.log."""
    import json

    folder = Path(folder)
    script.setdefault("log", str(folder / "source.log"))
    path = folder / "source.json"
    path.write_text(json.dumps(script))
    return {"PELMORA_TEST_PRELUDE": str(TEST_SOURCE), "PELMORA_TEST_SOURCE": str(path)}
