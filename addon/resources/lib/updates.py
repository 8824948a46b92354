# Kodi runs this file through RunScript for an update; the add-on's module "resources.lib.updates" runs it.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
import native_import  # noqa: E402

native_import.run("resources.lib.updates", __file__)
