"""Light stand-in of Kodi's xbmcaddon module: the add-on and its settings from the set-up file."""
from _light_state import ADDON, SETTINGS


class Addon:
    def __init__(self, id=None):
        if id is not None and id != ADDON["id"]:
            raise RuntimeError("Unknown addon id '%s'." % id)

    def getAddonInfo(self, id):
        return ADDON.get(id.lower(), "")

    def getSetting(self, id):
        return SETTINGS.get(id, "")
