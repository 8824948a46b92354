# Kodi runs this file once per session; the add-on's module "service" runs the background loop.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_import  # noqa: E402

native_import.run("service", __file__)
