"""Fake of Kodi's xbmcplugin module for tests: every call is recorded, directories are not kept. As in Kodi 20,
a handle that names no request (a negative one) adds nothing (False) and ends or resolves nothing."""

import _fake_state as state
from _fake_state import recorded

SORT_METHOD_NONE = 0
SORT_METHOD_LABEL = 1
SORT_METHOD_EPISODE = 24
SORT_METHOD_UNSORTED = 40


def _list_item(listitem, method):
    import xbmcgui
    if not isinstance(listitem, xbmcgui.ListItem):
        raise TypeError('argument "listitem" for method "%s" must be a ListItem' % method)


@recorded("xbmcplugin", "addDirectoryItem")
def addDirectoryItem(handle, url, listitem, isFolder=False, totalItems=0):
    state.integer(handle, "handle", "addDirectoryItem")
    state.text(url, "url", "addDirectoryItem")
    _list_item(listitem, "addDirectoryItem")
    return handle >= 0


@recorded("xbmcplugin", "addDirectoryItems")
def addDirectoryItems(handle, items, totalItems=0):
    state.integer(handle, "handle", "addDirectoryItems")
    for entry in items:
        url, listitem = entry[0], entry[1]
        state.text(url, "url", "addDirectoryItems")
        _list_item(listitem, "addDirectoryItems")
    return handle >= 0


@recorded("xbmcplugin", "endOfDirectory")
def endOfDirectory(handle, succeeded=True, updateListing=False, cacheToDisc=True):
    state.integer(handle, "handle", "endOfDirectory")


@recorded("xbmcplugin", "setResolvedUrl")
def setResolvedUrl(handle, succeeded, listitem):
    state.integer(handle, "handle", "setResolvedUrl")
    _list_item(listitem, "setResolvedUrl")


@recorded("xbmcplugin", "addSortMethod")
def addSortMethod(handle, sortMethod, labelMask="", label2Mask=""):
    state.integer(handle, "handle", "addSortMethod")
    state.integer(sortMethod, "sortMethod", "addSortMethod")


@recorded("xbmcplugin", "setContent")
def setContent(handle, content):
    state.integer(handle, "handle", "setContent")
    state.text(content, "content", "setContent")


@recorded("xbmcplugin", "setPluginCategory")
def setPluginCategory(handle, category):
    state.integer(handle, "handle", "setPluginCategory")
    state.text(category, "category", "setPluginCategory")
