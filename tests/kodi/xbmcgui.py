"""Fake of Kodi's xbmcgui module for tests: list items, dialogs with scripted answers, window properties."""

import _fake_state as state
from _fake_state import recorded_class

NOTIFICATION_INFO = "info"
NOTIFICATION_WARNING = "warning"
NOTIFICATION_ERROR = "error"

INPUT_ALPHANUM = 0
INPUT_NUMERIC = 1
INPUT_DATE = 2
INPUT_TIME = 3
INPUT_IPADDRESS = 4
INPUT_PASSWORD = 5

DLG_YESNO_NO_BTN = 10
DLG_YESNO_YES_BTN = 11


def _texts(values, argument, method):
    return {state.text(key, argument, method): state.text(value, argument, method)
            for key, value in dict(values).items()}


@recorded_class("xbmcgui")
class ListItem:
    """A list item; its whole state is what the call records show wherever the item is passed."""

    def __init__(self, label="", label2="", path="", offscreen=False):
        self._fake_state = {
            "label": state.text(label, "label", "ListItem"),
            "label2": state.text(label2, "label2", "ListItem"),
            "path": state.text(path, "path", "ListItem"),
            "offscreen": bool(offscreen),
            "art": {},
            "info": {},
            "properties": {},
            "context_menu": [],
            "mime_type": "",
            "content_lookup": True,
            "stream_info": {},
        }

    def getLabel(self):
        return self._fake_state["label"]

    def getLabel2(self):
        return self._fake_state["label2"]

    def setLabel(self, label):
        self._fake_state["label"] = state.text(label, "label", "setLabel")

    def setLabel2(self, label):
        self._fake_state["label2"] = state.text(label, "label", "setLabel2")

    def getPath(self):
        return self._fake_state["path"]

    def setPath(self, path):
        self._fake_state["path"] = state.text(path, "path", "setPath")

    def setArt(self, dictionary):
        self._fake_state["art"].update(_texts(dictionary, "dictionary", "setArt"))

    def getArt(self, key):
        return self._fake_state["art"].get(key, "")

    def setInfo(self, type, infoLabels):
        info_type = state.text(type, "type", "setInfo")
        self._fake_state["info"].setdefault(info_type, {}).update(state.to_json(dict(infoLabels)))

    def setProperty(self, key, value):
        name = state.text(key, "key", "setProperty").lower()
        self._fake_state["properties"][name] = state.text(value, "value", "setProperty")

    def getProperty(self, key):
        return self._fake_state["properties"].get(state.text(key, "key", "getProperty").lower(), "")

    def setMimeType(self, mimetype):
        self._fake_state["mime_type"] = state.text(mimetype, "mimetype", "setMimeType")

    def setContentLookup(self, enable):
        self._fake_state["content_lookup"] = bool(enable)

    def addContextMenuItems(self, items, replaceItems=False):
        entries = []
        for item in items:
            label, command = item
            entries.append([state.text(label, "items", "addContextMenuItems"),
                            state.text(command, "items", "addContextMenuItems")])
        if replaceItems:
            self._fake_state["context_menu"] = []
        self._fake_state["context_menu"].extend(entries)

    def addStreamInfo(self, cType, dictionary):
        stream_type = state.text(cType, "cType", "addStreamInfo")
        self._fake_state["stream_info"].setdefault(stream_type, {}).update(state.to_json(dict(dictionary)))


@recorded_class("xbmcgui")
class Dialog:
    """Modal dialogs and notifications; answers come from "xbmcgui.Dialog.<method>", and the defaults
    are what Kodi gives when the user cancels (select -1, input "", yesno False) or confirms ok."""

    def __init__(self):
        pass

    def ok(self, heading, message):
        state.text(heading, "heading", "ok")
        state.text(message, "message", "ok")
        return bool(state.answer("xbmcgui.Dialog.ok", True))

    def yesno(self, heading, message, nolabel="", yeslabel="", autoclose=0, defaultbutton=DLG_YESNO_NO_BTN):
        for name, value in (("heading", heading), ("message", message), ("nolabel", nolabel),
                            ("yeslabel", yeslabel)):
            state.text(value, name, "yesno")
        return bool(state.answer("xbmcgui.Dialog.yesno", False))

    def select(self, heading, list, autoclose=0, preselect=-1, useDetails=False):
        state.text(heading, "heading", "select")
        for entry in list:
            if not isinstance(entry, ListItem):
                state.text(entry, "list", "select")
        return int(state.answer("xbmcgui.Dialog.select", -1))

    def input(self, heading, defaultt="", type=INPUT_ALPHANUM, option=0, autoclose=0):
        state.text(heading, "heading", "input")
        state.text(defaultt, "defaultt", "input")
        return str(state.answer("xbmcgui.Dialog.input", ""))

    def textviewer(self, heading, text, usemono=False):
        state.text(heading, "heading", "textviewer")
        state.text(text, "text", "textviewer")
        state.answer("xbmcgui.Dialog.textviewer", None)  # only a scripted failure has an effect

    def notification(self, heading, message, icon="", time=0, sound=True):
        state.text(heading, "heading", "notification")
        state.text(message, "message", "notification")
        state.text(icon, "icon", "notification")
        state.answer("xbmcgui.Dialog.notification", None)  # only a scripted failure has an effect


@recorded_class("xbmcgui")
class DialogProgress:
    """A progress dialog; iscanceled answers from "xbmcgui.DialogProgress.iscanceled" and, like Kodi's,
    stays true for this dialog once the user cancelled."""

    def __init__(self):
        self._canceled = False

    def create(self, heading, message=""):
        state.text(heading, "heading", "create")
        state.text(message, "message", "create")

    def update(self, percent, message=""):
        state.integer(percent, "percent", "update")
        state.text(message, "message", "update")

    def iscanceled(self):
        if not self._canceled:
            self._canceled = bool(state.answer("xbmcgui.DialogProgress.iscanceled", False))
        return self._canceled

    def close(self):
        pass


@recorded_class("xbmcgui")
class Window:
    """A Kodi window; the properties of a window with an id persist in the state folder, with keys in
    lower case, as Kodi keeps them (lookups ignore the letter case)."""

    def __init__(self, existingWindowId=-1):
        self._window_id = state.integer(existingWindowId, "existingWindowId", "Window")

    def getProperty(self, key):
        name = state.text(key, "key", "getProperty").lower()
        return state.window_properties(self._window_id).get(name, "")

    def setProperty(self, key, value):
        name = state.text(key, "key", "setProperty").lower()
        text = state.text(value, "value", "setProperty")
        state.change_window(self._window_id, lambda properties: properties.update({name: text}))

    def clearProperty(self, key):
        name = state.text(key, "key", "clearProperty").lower()
        state.change_window(self._window_id, lambda properties: properties.pop(name, None))

    def clearProperties(self):
        state.change_window(self._window_id, dict.clear)
