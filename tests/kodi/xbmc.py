"""Fake of Kodi's xbmc module for tests: records every call and answers from the scripted answers."""

import json

import _fake_state as state
from _fake_state import recorded, recorded_class

LOGDEBUG = 0
LOGINFO = 1
LOGWARNING = 2
LOGERROR = 3
LOGFATAL = 4
LOGNONE = 5

_METHOD_NOT_FOUND = {"code": -32601, "message": "Method not found."}
_PARSE_ERROR = {"code": -32700, "message": "Parse error."}


@recorded("xbmc", "log")
def log(msg, level=LOGDEBUG):
    state.text(msg, "msg", "log")


@recorded("xbmc", "executebuiltin")
def executebuiltin(function, wait=False):
    state.text(function, "function", "executebuiltin")


@recorded("xbmc", "executeJSONRPC")
def executeJSONRPC(jsonrpccommand):
    """Answers from "xbmc.executeJSONRPC" keyed by the request's method; a reply object gets the request's
    "id" and "jsonrpc" when it has none, a reply text is returned as it is."""
    try:
        request = json.loads(state.text(jsonrpccommand, "jsonrpccommand", "executeJSONRPC"))
        method = request["method"]
    except (ValueError, TypeError, KeyError):
        return json.dumps({"error": _PARSE_ERROR, "id": None, "jsonrpc": "2.0"})
    reply = state.answer("xbmc.executeJSONRPC", None, key=method)
    if reply is None:
        reply = {"error": _METHOD_NOT_FOUND}
    if isinstance(reply, str):
        return reply
    reply.setdefault("id", request.get("id"))
    reply.setdefault("jsonrpc", "2.0")
    return json.dumps(reply)


@recorded("xbmc", "getCondVisibility")
def getCondVisibility(condition):
    state.text(condition, "condition", "getCondVisibility")
    return bool(state.answer("xbmc.getCondVisibility", False, key=condition))


@recorded("xbmc", "getInfoLabel")
def getInfoLabel(cLine):
    state.text(cLine, "cLine", "getInfoLabel")
    return str(state.answer("xbmc.getInfoLabel", "", key=cLine))


@recorded_class("xbmc")
class Monitor:
    """Kodi's abort state. Once an abort is answered it stays requested for every later call."""

    def __init__(self):
        pass

    def abortRequested(self):
        if state.aborted():
            return True
        if state.answer("xbmc.Monitor.abortRequested", False):
            state.set_aborted()
            return True
        return False

    def waitForAbort(self, timeout=-1):
        """Returns at once with the scripted answer (default False); a wait without a time-out that no
        answer ends would block forever, so it fails instead."""
        if state.aborted():
            return True
        answer = state.answer("xbmc.Monitor.waitForAbort", None)
        if answer is None:
            if timeout is None or timeout < 0:
                raise RuntimeError("fake Kodi: waitForAbort() without a time-out and no abort scripted")
            answer = False
        if answer:
            state.set_aborted()
        return bool(answer)


@recorded_class("xbmc")
class Player:
    """Kodi's player state, from the answers "xbmc.Player.<method>" (default: nothing plays)."""

    def __init__(self):
        pass

    def isPlaying(self):
        return bool(state.answer("xbmc.Player.isPlaying", False))

    def isPlayingVideo(self):
        return bool(state.answer("xbmc.Player.isPlayingVideo", False))

    def isPlayingAudio(self):
        return bool(state.answer("xbmc.Player.isPlayingAudio", False))

    def getPlayingFile(self):
        playing = state.answer("xbmc.Player.getPlayingFile", None)
        if playing is None:
            raise RuntimeError("Kodi is not playing any file")
        return str(playing)
