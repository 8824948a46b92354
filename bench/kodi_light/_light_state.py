"""State of the light Kodi stand-ins, kept in memory: what Kodi knows before a request (the add-on, its
settings, window properties, the folders behind special:// paths) comes from the marshal file named by
PELMORA_LIGHT_KODI, read once at import. The directory calls are kept in DIRECTORY as (call, parameters);
when PELMORA_LIGHT_KODI_RECORD names a file, they are written there at the interpreter's exit, with every
list item shown by its state, so that a benchmark can check what a request listed."""
import marshal
import os

_path = os.environ.get("PELMORA_LIGHT_KODI")
if not _path:
    raise RuntimeError("light Kodi: PELMORA_LIGHT_KODI must name its set-up file")
with open(_path, "rb") as _stream:
    _config = marshal.loads(_stream.read())  # load(stream) would read it field by field

ADDON = _config["addon"]  # id, path, version, name, profile, icon, fanart
SETTINGS = _config["settings"]  # every setting's value, defaults included
WINDOWS = _config["windows"]  # window id -> {lower-cased key: value}
SPECIAL = _config["special"]  # special:// root -> native folder
DIRECTORY = []


def _shown(value):
    state = getattr(value, "_state", None)
    if state is not None:
        return {"ListItem": state}
    if isinstance(value, (list, tuple)):
        return [_shown(item) for item in value]
    if isinstance(value, dict):
        return {key: _shown(item) for key, item in value.items()}
    return value


def _record():
    with open(os.environ["PELMORA_LIGHT_KODI_RECORD"], "wb") as stream:
        marshal.dump([(call, _shown(params)) for call, params in DIRECTORY], stream)


if os.environ.get("PELMORA_LIGHT_KODI_RECORD"):
    import atexit

    atexit.register(_record)
