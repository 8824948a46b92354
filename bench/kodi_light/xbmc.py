"""Light stand-in of Kodi's xbmc module: a home or listing request calls nothing of it (a request that did
would fail on the missing name, and the benchmark with it)."""
