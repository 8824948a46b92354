"""Light stand-in of Kodi's xbmcgui module: list items that keep their state, notifications that show
nothing, and the window properties of the set-up file."""
from _light_state import WINDOWS

NOTIFICATION_INFO = "info"
NOTIFICATION_WARNING = "warning"
NOTIFICATION_ERROR = "error"


class ListItem:
    def __init__(self, label="", label2="", path="", offscreen=False):
        self._state = {"label": label, "label2": label2, "path": path, "offscreen": bool(offscreen), "art": {},
                       "info": {}, "properties": {}, "context_menu": [], "mime_type": "", "content_lookup": True,
                       "stream_info": {}}

    def setLabel2(self, label):
        self._state["label2"] = label

    def setArt(self, dictionary):
        self._state["art"].update(dictionary)

    def setInfo(self, type, infoLabels):
        self._state["info"].setdefault(type, {}).update(infoLabels)

    def setProperty(self, key, value):
        self._state["properties"][key.lower()] = value

    def addContextMenuItems(self, items, replaceItems=False):
        if replaceItems:
            self._state["context_menu"] = []
        self._state["context_menu"].extend([label, command] for label, command in items)


class Dialog:
    def notification(self, heading, message, icon="", time=0, sound=True):
        pass


class Window:
    def __init__(self, existingWindowId=-1):
        self._properties = WINDOWS.setdefault(existingWindowId, {})

    def getProperty(self, key):
        return self._properties.get(key.lower(), "")
