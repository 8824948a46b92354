"""Light stand-in of Kodi's xbmcplugin module: the directory calls are kept in memory with their parameters
under Kodi's names. As in Kodi 20, a handle that names no request (a negative one) adds nothing (False)."""
from _light_state import DIRECTORY

SORT_METHOD_NONE = 0
SORT_METHOD_LABEL = 1
SORT_METHOD_EPISODE = 24
SORT_METHOD_UNSORTED = 40


def addDirectoryItem(handle, url, listitem, isFolder=False, totalItems=0):
    DIRECTORY.append(("xbmcplugin.addDirectoryItem", {"handle": handle, "url": url, "listitem": listitem,
                                                      "isFolder": isFolder, "totalItems": totalItems}))
    return handle >= 0


def addDirectoryItems(handle, items, totalItems=0):
    DIRECTORY.append(("xbmcplugin.addDirectoryItems", {"handle": handle, "items": items, "totalItems": totalItems}))
    return handle >= 0


def endOfDirectory(handle, succeeded=True, updateListing=False, cacheToDisc=True):
    DIRECTORY.append(("xbmcplugin.endOfDirectory", {"handle": handle, "succeeded": succeeded,
                                                    "updateListing": updateListing, "cacheToDisc": cacheToDisc}))


def setResolvedUrl(handle, succeeded, listitem):
    DIRECTORY.append(("xbmcplugin.setResolvedUrl", {"handle": handle, "succeeded": succeeded, "listitem": listitem}))


def addSortMethod(handle, sortMethod, labelMask="", label2Mask=""):
    DIRECTORY.append(("xbmcplugin.addSortMethod", {"handle": handle, "sortMethod": sortMethod,
                                                   "labelMask": labelMask, "label2Mask": label2Mask}))


def setContent(handle, content):
    DIRECTORY.append(("xbmcplugin.setContent", {"handle": handle, "content": content}))


def setPluginCategory(handle, category):
    DIRECTORY.append(("xbmcplugin.setPluginCategory", {"handle": handle, "category": category}))
