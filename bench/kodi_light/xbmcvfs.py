"""Light stand-in of Kodi's xbmcvfs module: special:// paths lead to the folders of the set-up file."""
from _light_state import SPECIAL


def translatePath(path):
    if not path.lower().startswith("special://"):
        return path
    root, _, rest = path[10:].partition("/")
    folder = SPECIAL.get(root.lower())
    if folder is None:
        return path
    return folder + "/" + rest if rest else folder + ("/" if path.endswith("/") else "")
