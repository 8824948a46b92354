"""State shared by the fake Kodi modules, kept in a folder so that separate runs see it.

The folder is named by the environment variable FAKE_KODI_HOME and is read at every call, so one test
process can point the fakes at a new folder per test. Layout of the folder:

    calls.jsonl          every call made to the fakes, one JSON object a line, in order
    answers.json         scripted answers: queues (lists, consumed in order) or constant values
    monitor.json         {"aborted": true} once an abort was answered
    settings/<id>.json   add-on settings that were set (defaults come from resources/settings.xml)
    windows/<id>.json    window properties (keys lower-cased, as Kodi keeps them)
    home/, xbmc/         the folders behind the special:// paths

The add-on folder is named by FAKE_KODI_ADDON_DIR. Runs started by the test runner carry FAKE_KODI_RUN,
which tags their call records.
"""

import contextlib
import fcntl
import functools
import inspect
import itertools
import json
import os
import xml.etree.ElementTree as ElementTree

HOME_VARIABLE = "FAKE_KODI_HOME"
ADDON_DIR_VARIABLE = "FAKE_KODI_ADDON_DIR"
RUN_VARIABLE = "FAKE_KODI_RUN"

MISSING = object()

# special:// roots and the folders under the state folder that stand for them
SPECIAL_ROOTS = {
    "home": "home",
    "profile": "home/userdata",
    "masterprofile": "home/userdata",
    "userdata": "home/userdata",
    "database": "home/userdata/Database",
    "thumbnails": "home/userdata/Thumbnails",
    "temp": "home/temp",
    "logpath": "home/temp",
    "xbmc": "xbmc",
    "xbmcbin": "xbmc",
}

_sequence = itertools.count(1)
_object_ids = itertools.count(1)


def home(explicit=None):
    """The state folder: `explicit` when given, else FAKE_KODI_HOME."""
    folder = explicit or os.environ.get(HOME_VARIABLE)
    if not folder:
        raise RuntimeError(
            "fake Kodi: the environment variable FAKE_KODI_HOME must name the state folder "
            "(tests/support/kodi.py FakeKodi sets it)")
    return folder


def addon_dir():
    folder = os.environ.get(ADDON_DIR_VARIABLE)
    if not folder:
        raise RuntimeError("fake Kodi: the environment variable FAKE_KODI_ADDON_DIR must name the add-on folder")
    return folder


def new_object_id():
    return next(_object_ids)


# --- files ------------------------------------------------------------------------------------------------

@contextlib.contextmanager
def locked(state=None):
    """Serialises every read-modify-write of the state folder across processes."""
    folder = home(state)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield folder
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def read_json(path, default):
    try:
        with open(path, encoding="utf-8") as stream:
            return json.load(stream)
    except FileNotFoundError:
        return default


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as stream:
        json.dump(value, stream, ensure_ascii=False, indent=1)
    os.replace(temporary, path)


def update_json(name, change, default, state=None):
    """Applies `change` to the JSON value of the state file `name` under the lock; returns its result."""
    with locked(state) as folder:
        path = os.path.join(folder, name)
        value = read_json(path, default)
        result = change(value)
        write_json(path, value)
        return result


def load_json(name, default, state=None):
    with locked(state) as folder:
        return read_json(os.path.join(folder, name), default)


# --- call records ------------------------------------------------------------------------------------------

def to_json(value):
    """A JSON-able copy of a value passed to or returned by a fake; list items are shown whole."""
    item = getattr(value, "_fake_state", None)
    if item is not None:
        return {"ListItem": dict(to_json(item), obj=value._fake_id)}
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, (list, tuple)):
        return [to_json(item) for item in value]
    if isinstance(value, dict):
        return {str(key): to_json(item) for key, item in value.items()}
    if isinstance(value, bytes):
        return {"bytes": value.decode("latin-1")}
    return {"repr": repr(value)}


def append_call(record, state=None):
    line = json.dumps(record, ensure_ascii=False) + "\n"
    with locked(state) as folder:
        with open(os.path.join(folder, "calls.jsonl"), "a", encoding="utf-8") as stream:
            stream.write(line)


def read_calls(state=None, run=None):
    with locked(state) as folder:
        try:
            with open(os.path.join(folder, "calls.jsonl"), encoding="utf-8") as stream:
                lines = stream.readlines()
        except FileNotFoundError:
            return []
    calls = [json.loads(line) for line in lines if line.strip()]
    return [call for call in calls if run is None or call["run"] == run]


def recorded(module, name, method=None, constructor=False):
    """Records each call of the decorated function or method: as given, bound to its parameter names with
    the defaults applied, and with its result or error. A method's record carries its object's id."""
    def decorate(function):
        signature = inspect.signature(function)
        is_method = "." in name if method is None else method

        @functools.wraps(function)
        def wrapper(*args, **kwargs):
            record = {
                "run": os.environ.get(RUN_VARIABLE, ""),
                "pid": os.getpid(),
                "seq": next(_sequence),
                "call": module + "." + name,
                "module": module,
                "name": name,
            }
            if is_method:
                record["obj"] = getattr(args[0], "_fake_id", None)
            record["args"] = to_json(list(args[1:] if is_method else args))
            record["kwargs"] = to_json(kwargs)
            try:
                bound = signature.bind(*args, **kwargs)
            except TypeError:
                pass
            else:
                bound.apply_defaults()
                params = dict(bound.arguments)
                params.pop("self", None)
                record["params"] = to_json(params)
            try:
                result = function(*args, **kwargs)
            except BaseException as error:
                record["error"] = type(error).__name__ + ": " + str(error)
                append_call(record)
                raise
            if not constructor:
                record["result"] = to_json(result)
            append_call(record)
            return result
        return wrapper
    return decorate


def recorded_class(module):
    """Class decorator: records every public method as module.Class.method, and the construction as
    module.Class, giving each instance the object id that its records carry."""
    def decorate(cls):
        for attribute, value in list(vars(cls).items()):
            if callable(value) and not attribute.startswith("_"):
                setattr(cls, attribute, recorded(module, cls.__name__ + "." + attribute)(value))
        construct = recorded(module, cls.__name__, method=True, constructor=True)(cls.__init__)

        @functools.wraps(cls.__init__)
        def init(self, *args, **kwargs):
            self._fake_id = new_object_id()
            construct(self, *args, **kwargs)

        cls.__init__ = init
        return cls
    return decorate


# --- argument checks, as Kodi's bindings make them -----------------------------------------------------------

def text(value, argument, method):
    """Kodi's string arguments: str (or UTF-8 bytes); None reads as empty text; anything else is refused."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, bytes):
        return value.decode("utf-8")
    raise TypeError('argument "%s" for method "%s" must be unicode or str' % (argument, method))


def integer(value, argument, method):
    if isinstance(value, int):
        return value
    raise TypeError('argument "%s" for method "%s" must be an integer' % (argument, method))


# --- scripted answers -----------------------------------------------------------------------------------------

def answer(call, default, key=None):
    """The next scripted answer for `call` (and `key` for keyed answers such as conditions).

    An answer that is a list is a queue: each call takes its first item, and an empty queue gives the
    default. Any other value is answered every time. {"__raise__": "RuntimeError", "message": "..."}
    makes the call raise that built-in exception.
    """
    def take(answers):
        entry = answers.get(call, MISSING)
        if key is not None:
            entry = entry.get(key, MISSING) if isinstance(entry, dict) else MISSING
        if isinstance(entry, list):
            return entry.pop(0) if entry else MISSING
        return entry

    value = update_json("answers.json", take, {})
    if value is MISSING:
        return default
    if isinstance(value, dict) and "__raise__" in value:
        import builtins
        error = getattr(builtins, value["__raise__"])
        raise error(value.get("message", ""))
    return value


def add_answers(call, values, key=None, constant=False, state=None):
    """Appends `values` to the queue of `call` (or sets the constant `values[0]`)."""
    def change(answers):
        if key is None:
            if constant:
                answers[call] = values[0]
            else:
                answers.setdefault(call, []).extend(values)
            return
        keyed = answers.setdefault(call, {})
        if constant:
            keyed[key] = values[0]
        else:
            keyed.setdefault(key, []).extend(values)

    update_json("answers.json", change, {}, state)


def aborted():
    return load_json("monitor.json", {}).get("aborted", False)


def set_aborted():
    update_json("monitor.json", lambda monitor: monitor.update(aborted=True), {})


# --- special paths ----------------------------------------------------------------------------------------------

def translate_path(path, state=None):
    if not path.lower().startswith("special://"):
        return path
    root, _, rest = path[len("special://"):].partition("/")
    folder = SPECIAL_ROOTS.get(root.lower())
    if folder is None:
        return path
    native = os.path.join(home(state), *folder.split("/"))
    return os.path.join(native, rest) if rest else native + (os.sep if path.endswith("/") else "")


# --- add-on manifest and settings ------------------------------------------------------------------------------

def manifest(folder):
    """The root element of the add-on's addon.xml, or None when the folder has none."""
    try:
        return ElementTree.parse(os.path.join(folder, "addon.xml")).getroot()
    except FileNotFoundError:
        return None


def setting_defaults(folder):
    """Defaults of resources/settings.xml (version="1": section/category/group/setting/default)."""
    try:
        root = ElementTree.parse(os.path.join(folder, "resources", "settings.xml")).getroot()
    except FileNotFoundError:
        return {}
    defaults = {}
    for setting in root.iter("setting"):
        identifier = setting.get("id")
        if not identifier:
            continue
        default = setting.find("default")
        if default is not None:
            defaults[identifier] = default.text or ""
        else:
            defaults[identifier] = setting.get("default", "")
    return defaults


def settings_file(addon_id):
    return os.path.join("settings", addon_id + ".json")


def stored_settings(addon_id, state=None):
    return load_json(settings_file(addon_id), {}, state)


def store_settings(addon_id, values, state=None):
    update_json(settings_file(addon_id), lambda stored: stored.update(values), {}, state)


# --- window properties --------------------------------------------------------------------------------------------

def window_file(window_id):
    return os.path.join("windows", "%d.json" % window_id)


def window_properties(window_id, state=None):
    return load_json(window_file(window_id), {}, state)


def change_window(window_id, change, state=None):
    update_json(window_file(window_id), change, {}, state)
