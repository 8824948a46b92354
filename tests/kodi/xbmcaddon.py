"""Fake of Kodi's xbmcaddon module for tests: the add-on in FAKE_KODI_ADDON_DIR, its information from
addon.xml and its settings persisted in the state folder over the defaults of resources/settings.xml."""

import os

import _fake_state as state
from _fake_state import recorded_class


def _asset(folder, root, name, fallback):
    """Native path of an image named in the manifest's assets, else of the conventional file if present."""
    element = None if root is None else root.find("extension/assets/" + name)
    relative = element.text.strip() if element is not None and element.text else ""
    if not relative:
        relative = fallback if os.path.exists(os.path.join(folder, fallback)) else ""
    return os.path.join(folder, relative) if relative else ""


@recorded_class("xbmcaddon")
class Addon:
    def __init__(self, id=None):
        self._folder = state.addon_dir()
        self._manifest = state.manifest(self._folder)
        own_id = None if self._manifest is None else self._manifest.get("id")
        if id is None:
            if own_id is None:
                raise RuntimeError("No valid addon id could be obtained. None was passed and the script "
                                   "wasn't executed in a normal Kodi manner.")
            id = own_id
        id = state.text(id, "id", "Addon")
        if own_id is not None and id != own_id:
            raise RuntimeError("Unknown addon id '%s'." % id)
        self._id = id

    def getAddonInfo(self, id):
        key = state.text(id, "id", "getAddonInfo").lower()
        root = self._manifest
        if key == "id":
            return self._id
        if key == "path":
            return self._folder
        if key == "profile":
            return "special://profile/addon_data/%s/" % self._id
        if key in ("name", "version"):
            return "" if root is None else root.get(key, "")
        if key == "icon":
            return _asset(self._folder, root, "icon", "icon.png")
        if key == "fanart":
            return _asset(self._folder, root, "fanart", "fanart.jpg")
        return ""

    def getSetting(self, id):
        key = state.text(id, "id", "getSetting")
        stored = state.stored_settings(self._id)
        if key in stored:
            return stored[key]
        return state.setting_defaults(self._folder).get(key, "")

    def setSetting(self, id, value):
        key = state.text(id, "id", "setSetting")
        state.store_settings(self._id, {key: state.text(value, "value", "setSetting")})

    def openSettings(self):
        pass
