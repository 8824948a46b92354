"""The benchmarks' face of the light Kodi (bench/kodi_light/): Kodi modules as cheap as built-in ones can be in
Python, for the timed requests. The tests' fake Kodi imports json, inspect and xml.etree and writes every call
to a file under a lock, which costs about three bare interpreter starts; Kodi's own modules are built into it.

    kodi = LightKodi(folder, addon_dir, profile=fake.translate("special://profile"))
    kodi.set_window_property("Pelmora.NoticeChecked", "true")
    subprocess.run([PYTHON, kodi.launcher, addon_dir, main_py, *argv], env=dict(os.environ, **kodi.env))
    directory = kodi.directory(lambda env: subprocess.run(..., env=dict(os.environ, **env)))

What the add-on reads (its id, path, version and profile, every setting with the defaults of
resources/settings.xml, window properties, the folders behind special:// paths) goes into one marshal file that
the modules read at import. Kodi's modules are built into Kodi: here the launcher makes them from one file of
compiled code before the script runs, and it runs compiled itself, as Kodi's launcher is no Python file to
compile either. The directory calls stay in memory; a run whose environment names a record file writes them
there at its exit, which `directory` reads in the form that `fake_directory` gives the tests' fake's records,
so that the two compare.
"""
import marshal
import os
import py_compile
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tests"))

from support.kodi import LAUNCHER, _state  # noqa: E402  (the tests' launcher and its reading of the add-on files)

MODULES = os.path.join(BENCH, "kodi_light")
# The light modules, the state they share first.
MODULE_NAMES = ("_light_state", "xbmc", "xbmcaddon", "xbmcgui", "xbmcplugin", "xbmcvfs")
HOME_WINDOW = 10000
# The calls that make a directory; list items show inside them as they were built.
DIRECTORY_CALLS = ("xbmcplugin.setContent", "xbmcplugin.setPluginCategory", "xbmcplugin.addSortMethod",
                   "xbmcplugin.addDirectoryItem", "xbmcplugin.addDirectoryItems", "xbmcplugin.endOfDirectory",
                   "xbmcplugin.setResolvedUrl")


def _plain(value):
    """A directory call's parameters as JSON shows them, without the ids of the objects passed."""
    if isinstance(value, dict):
        return {str(key): _plain(item) for key, item in value.items() if key != "obj"}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    return value


def fake_directory(calls):
    """The directory calls among the tests' fake Kodi's call records."""
    return [(call["call"], _plain(call["params"])) for call in calls if call["call"] in DIRECTORY_CALLS]


class LightKodi:
    """A light Kodi set up in folder for the add-on in addon_dir; profile is the folder behind
    special://profile (by default one of its own, empty)."""

    def __init__(self, folder, addon_dir, profile=None):
        self.folder = os.path.abspath(folder)
        self.addon_dir = str(addon_dir)
        os.makedirs(self.folder, exist_ok=True)
        self._builtins = os.path.join(self.folder, "kodi_builtins.marshal")
        modules = []
        for name in MODULE_NAMES:
            file_name = os.path.join(MODULES, name + ".py")
            with open(file_name, "rb") as source:
                modules.append((name, file_name, compile(source.read(), file_name, "exec")))
        with open(self._builtins, "wb") as stream:
            marshal.dump(modules, stream)
        self.launcher = py_compile.compile(str(LAUNCHER), cfile=os.path.join(self.folder, "kodi_launch.pyc"),
                                           doraise=True)
        root = _state.manifest(str(addon_dir))
        addon_id = root.get("id")
        home = os.path.join(self.folder, "home")
        profile = os.path.abspath(profile) if profile else os.path.join(home, "userdata")
        self._config = {
            "addon": {"id": addon_id, "path": str(addon_dir), "name": root.get("name", ""),
                      "version": root.get("version", ""), "profile": f"special://profile/addon_data/{addon_id}/"},
            "settings": _state.setting_defaults(str(addon_dir)),
            "windows": {HOME_WINDOW: {}},
            "special": {"home": home, "profile": profile.rstrip("/"), "masterprofile": profile.rstrip("/"),
                        "userdata": profile.rstrip("/"), "temp": os.path.join(home, "temp")},
        }
        self._path = os.path.join(self.folder, "kodi.marshal")
        self._write()

    def _write(self):
        with open(self._path, "wb") as stream:
            marshal.dump(self._config, stream)

    def set_window_property(self, key, value, window=HOME_WINDOW):
        self._config["windows"].setdefault(window, {})[key.lower()] = value
        self._write()

    @property
    def env(self):
        """The environment of a launcher run on this light Kodi."""
        return {"PELMORA_KODI_BUILTINS": self._builtins, "PELMORA_LIGHT_KODI": self._path}

    def directory(self, launch):
        """The directory calls of the run that launch(env) makes with this environment, recorded."""
        record = os.path.join(self.folder, "directory.marshal")
        if os.path.exists(record):
            os.remove(record)
        launch(dict(self.env, PELMORA_LIGHT_KODI_RECORD=record))
        with open(record, "rb") as stream:
            return [(call, _plain(params)) for call, params in marshal.load(stream)]
