"""Stands in for the release update run in a launched update script (named in PELMORA_TEST_PRELUDE): its
`run` appends its arguments, as JSON [args, kwargs], to the file named in UPDATE_RUN_LOG."""
import json
import os
import sys
import types


def run(*args, **kwargs):
    path = os.environ.get("UPDATE_RUN_LOG")
    if path:
        with open(path, "a") as log:
            log.write(json.dumps([args, kwargs]) + "\n")


module = types.ModuleType("release_updates")
module.run = run
sys.modules["release_updates"] = module
