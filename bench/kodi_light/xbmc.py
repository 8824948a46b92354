"""Light stand-in of Kodi's xbmc module: the log levels and a log that keeps nothing."""
LOGDEBUG = 0
LOGINFO = 1
LOGWARNING = 2
LOGERROR = 3
LOGFATAL = 4
LOGNONE = 5


def log(msg, level=LOGDEBUG):
    pass
