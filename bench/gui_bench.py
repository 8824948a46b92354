"""PelmoraGUI.render_menu of a 48-item catalogue page: the time the rendering costs above the time spent inside
Kodi's own calls (each call timed and taken off), with two fakes of Kodi: in-memory stand-ins with Kodi's
parameter names that keep each call in a list, and the fake Kodi of the tests, which appends each call to a
file under a lock (its system calls also cool the caches that the rendering then finds cold). The collector is
paused while a round is timed, so that collections caused by the fake's records are not charged to it.
"""
import gc
import os
import shutil
import statistics
import sys
import tempfile
import time
import types

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KODI_DIR = os.path.join(REPO, "tests", "kodi")


def _page(items=48):
    entries = []
    for number in range(items):
        playable = number % 3 == 0
        entries.append({
            "name": f"Título do filme número {number} (Dublado / Legendado) - {2000 + number % 25} - 1080p",
            "title": f"Título do filme número {number}",
            "kind": "movie" if playable else "collection",
            "is_video": playable,
            "url": f"https://catalog.pelmora.example/filmes/titulo-{number}/",
            "thumb": f"https://catalog.pelmora.example/capas/{number}.jpg",
            "art": {"fanart": f"https://catalog.pelmora.example/fundos/{number}.jpg", "banner": ""},
            "info": {"year": 2000 + number % 25, "genre": ["Ação", "Aventura"],
                     "plot": "Sinopse do filme, com ação e aventura. " * 4, "mediatype": "movie"},
            "params": {"url": f"https://catalog.pelmora.example/filmes/titulo-{number}/", "page": 1,
                       "source": "primary"},
            "source": "primary",
            "variants": [{"url": f"https://catalog.pelmora.example/player/{number}/{option}",
                          "label": f"Opção {option}", "language": "Dublado", "source": "primary"}
                         for option in (1, 2)] if playable else None,
            "quality": "HD",
        })
    return {"title": "Filmes em destaque", "items": entries, "content": "movies", "source": "primary"}


def _memory_kodi():
    """Stand-ins for the Kodi calls of a directory, with Kodi's parameter names, keeping each call in a list."""
    calls = []

    class ListItem:
        def __init__(self, label="", label2="", path="", offscreen=False):
            calls.append(("ListItem", label, label2, path, offscreen))

        def setLabel2(self, label):
            calls.append(("setLabel2", label))

        def setInfo(self, type, infoLabels):
            calls.append(("setInfo", type, infoLabels))

        def setArt(self, dictionary):
            calls.append(("setArt", dictionary))

        def setProperty(self, key, value):
            calls.append(("setProperty", key, value))

        def addContextMenuItems(self, items, replaceItems=False):
            calls.append(("addContextMenuItems", items, replaceItems))

    class Dialog:
        def notification(self, heading, message, icon="", time=0, sound=True):
            calls.append(("notification", heading, message, icon, time, sound))

    def function(name):
        def call(*args, **kwargs):
            calls.append((name, args, kwargs))
            return True
        return call

    xbmcgui = types.ModuleType("xbmcgui")
    xbmcgui.ListItem, xbmcgui.Dialog, xbmcgui.NOTIFICATION_INFO = ListItem, Dialog, "info"
    xbmcplugin = types.ModuleType("xbmcplugin")
    for name in ("setContent", "setPluginCategory", "addSortMethod", "addDirectoryItem", "endOfDirectory"):
        setattr(xbmcplugin, name, function(name))
    xbmcplugin.SORT_METHOD_UNSORTED, xbmcplugin.SORT_METHOD_LABEL, xbmcplugin.SORT_METHOD_EPISODE = 40, 1, 24
    xbmc = types.ModuleType("xbmc")
    xbmc.executebuiltin = function("executebuiltin")
    return {"xbmc": xbmc, "xbmcgui": xbmcgui, "xbmcplugin": xbmcplugin}, calls


class _KodiClock:
    """Times every call into a fake's Kodi modules, so that their cost can be taken off."""

    def __init__(self):
        self.spent = 0.0
        self.count = 0

    def timed(self, function):
        clock = self

        def wrapper(*args, **kwargs):
            clock.count += 1
            start = time.perf_counter()
            try:
                return function(*args, **kwargs)
            finally:
                clock.spent += time.perf_counter() - start

        return wrapper

    def install(self, modules):
        for name in ("xbmc", "xbmcplugin"):
            module = modules[name]
            for attribute, value in list(vars(module).items()):
                if callable(value) and not attribute.startswith("_") and not isinstance(value, type):
                    setattr(module, attribute, self.timed(value))
        for name in ("ListItem", "Dialog", "Window"):
            cls = getattr(modules["xbmcgui"], name, None)
            for attribute, value in list(vars(cls).items()) if cls else ():
                if callable(value) and (not attribute.startswith("_") or attribute == "__init__"):
                    setattr(cls, attribute, self.timed(value))


def _above_kodi(modules, page, rounds, after_round):
    """Median and best time of a render above the time of its Kodi calls, in ms, and its number of calls."""
    from resources.lib.gui import PelmoraGUI

    clock = _KodiClock()
    clock.install(modules)
    sys.modules.update(modules)
    # What the clock itself costs per timed call, taken off with the calls.
    probe = clock.timed(lambda: None)
    start = time.perf_counter()
    for _ in range(10000):
        probe()
    per_call = (time.perf_counter() - start) / 10000
    above = []
    for _ in range(rounds):
        gui = PelmoraGUI(1, "plugin://plugin.video.pelmora/", source_id="primary")
        clock.spent, clock.count = 0.0, 0
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            gui.render_menu(page)
            total = time.perf_counter() - start
        finally:
            gc.enable()
        above.append((total - clock.spent - clock.count * per_call) * 1e3)
        after_round()
    return statistics.median(above), min(above), clock.count


def run(addon_dir, rounds=41):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    page = _page()
    memory, calls = _memory_kodi()
    in_memory = _above_kodi(memory, page, rounds, calls.clear)

    state = tempfile.mkdtemp(prefix="gui-bench-")
    os.environ["FAKE_KODI_HOME"] = state
    os.environ["FAKE_KODI_ADDON_DIR"] = addon_dir
    sys.path.insert(0, KODI_DIR)
    for name in memory:
        sys.modules.pop(name, None)
    try:
        fake = {name: __import__(name) for name in ("xbmc", "xbmcgui", "xbmcplugin")}
        in_fake = _above_kodi(fake, page, rounds, lambda: os.remove(os.path.join(state, "calls.jsonl")))
    finally:
        shutil.rmtree(state, ignore_errors=True)
    return (f"gui: render_menu of a {len(page['items'])}-item page ({in_memory[2]} Kodi calls) costs "
            f"{in_memory[0]:.2f} ms (best {in_memory[1]:.2f}) above Kodi's calls in the in-memory fake (limit 2 ms), "
            f"{in_fake[0]:.2f} ms (best {in_fake[1]:.2f}) above those of the tests' file-recording fake")


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
