"""A content source of the tests' own in place of the primary source: run as the launcher's prelude
(PELMORA_TEST_PRELUDE), it makes the default registry build it. What it serves comes from the JSON file
named by PELMORA_TEST_SOURCE ({"home": page, "pages": {action: page}, "fail": {method: "TypeError"},
"log": path}); every call is appended to the log file as one JSON line."""
import builtins
import json
import os
import sys
import types

import native_import

native_import.install()
from resources.lib.sources.application.contracts import ContentSource, SourceInfo  # noqa: E402

with open(os.environ["PELMORA_TEST_SOURCE"], encoding="utf-8") as file:
    SCRIPT = json.load(file)


def _log(*entry):
    with open(SCRIPT["log"], "a", encoding="utf-8") as file:
        file.write(json.dumps(entry) + "\n")


class TestSource(ContentSource):
    info = SourceInfo("primary", "Fonte principal")

    def __init__(self, session=None, profile_path=None):
        _log("init", profile_path)

    def _serve(self, name, result):
        _log(name)
        failure = SCRIPT.get("fail", {}).get(name)
        if failure:
            raise getattr(builtins, failure)(name)
        return result

    def home(self):
        return self._serve("home", SCRIPT.get("home", {"title": "Início", "items": [], "content": "videos"}))

    def navigate(self, action, params):
        return self._serve("navigate", SCRIPT.get("pages", {}).get(action, {"title": action, "items": [], "content": "videos"}))

    def prepare_options(self, options, referer):
        return self._serve("prepare_options", options)

    def playback_choices(self, url, referer=""):
        return self._serve("playback_choices", None)

    def resolve_playback(self, url, referer=""):
        return self._serve("resolve_playback", {"url": url, "headers": {}, "mime_type": None})

    def clear_cache(self):
        return self._serve("clear_cache", None)

    def close(self):
        return self._serve("close", None)


provider = types.ModuleType("resources.lib.sources.providers.primary.provider")
provider.PrimarySource = TestSource
sys.modules[provider.__name__] = provider
