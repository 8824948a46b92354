# Kodi runs this file for every plugin request; the request is served by the add-on's module "main".
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_import  # noqa: E402

native_import.run("main", __file__)
