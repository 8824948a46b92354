"""Fake of Kodi's xbmcvfs module for tests: special:// paths lead to folders under the state folder."""

import _fake_state as state
from _fake_state import recorded


@recorded("xbmcvfs", "translatePath")
def translatePath(path):
    return state.translate_path(state.text(path, "path", "translatePath"))
