"""Launcher prelude of the warm-cache benchmark: imports the fake Kodi modules and times every call made to
them, so that the benchmark can take off what Kodi's own modules (built into Kodi, Python here) cost. At the
interpreter's exit it writes the seconds spent importing the fakes and inside their calls to the file named
by PELMORA_BENCH_KODI_TIME. A call that a fake makes to another fake counts once.

With PELMORA_BENCH_FREEZE=1 every object made so far is frozen out of the cycle collector (gc.freeze): the
thousands of objects of the fakes' imports (inspect, json, xml.etree) would otherwise be walked by every
collection that the request's allocations trigger, and by the collection at the interpreter's end. The
objects of the interpreter's own start are frozen with them, which spares the request one walk of those."""
import atexit
import gc
import os
import time

_start = time.perf_counter()

import xbmc  # noqa: E402
import xbmcaddon  # noqa: E402
import xbmcgui  # noqa: E402
import xbmcplugin  # noqa: E402
import xbmcvfs  # noqa: E402

_spent = [0.0]
_depth = [0]


def _timed(function):
    def timed(*args, **kwargs):
        if _depth[0]:
            return function(*args, **kwargs)
        _depth[0] += 1
        start = time.perf_counter()
        try:
            return function(*args, **kwargs)
        finally:
            _spent[0] += time.perf_counter() - start
            _depth[0] -= 1

    return timed


for _module in (xbmc, xbmcaddon, xbmcgui, xbmcplugin, xbmcvfs):
    for _name, _value in list(vars(_module).items()):
        if _name.startswith("_") or getattr(_value, "__module__", None) != _module.__name__:
            continue
        if isinstance(_value, type):
            for _attribute, _member in list(vars(_value).items()):
                if callable(_member) and (_attribute == "__init__" or not _attribute.startswith("_")):
                    setattr(_value, _attribute, _timed(_member))
        elif callable(_value):
            setattr(_module, _name, _timed(_value))


def _report():
    with open(os.environ["PELMORA_BENCH_KODI_TIME"], "w") as report:
        report.write(repr(_spent[0]))


atexit.register(_report)
if os.environ.get("PELMORA_BENCH_FREEZE") == "1":
    gc.freeze()
_spent[0] += time.perf_counter() - _start
