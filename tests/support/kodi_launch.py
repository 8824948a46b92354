"""Runs one add-on script the way Kodi does, in this fresh interpreter, against the fake Kodi modules.

    python3 kodi_launch.py ADDON_DIR SCRIPT [ARGUMENT ...]

sys.path starts with the fake Kodi modules, the script's folder and the add-on folder (Kodi puts the
script's folder and the add-on's folder there), sys.argv is the ARGUMENTs as given
(for a plugin request: base URL, handle and the optional query string), and SCRIPT runs as the module
"__main__".
An uncaught exception prints its traceback on stderr and ends the process with a nonzero code.

Tests may name a Python file in PELMORA_TEST_PRELUDE: it runs first, in this interpreter, after the path is
set (to stand in for a content source, say). PELMORA_KODI_BUILTINS may name a marshal file of (name, file
name, code) triples to use in place of the fakes: those modules are made in this interpreter before the
script runs, with no folder of theirs on the path, as Kodi's built-in modules are there without a file search
(the benchmarks' light Kodi).
"""
import builtins
import marshal
import os
import sys


def main():
    addon_dir, script, *arguments = sys.argv[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    builtins_file = os.environ.get("PELMORA_KODI_BUILTINS")
    fakes = os.path.join(os.path.dirname(here), "kodi")
    # Python put this launcher's folder first; Kodi's interpreter has the script's folder there instead.
    if sys.path and os.path.abspath(sys.path[0]) == here:
        del sys.path[0]
    script_folder = os.path.dirname(os.path.abspath(script))
    folders = ([] if builtins_file else [fakes]) + [script_folder]
    if os.path.abspath(addon_dir) != script_folder:
        folders.append(addon_dir)
    sys.path[0:0] = folders
    sys.argv = arguments
    if builtins_file:
        with open(builtins_file, "rb") as stream:
            for name, file_name, code in marshal.loads(stream.read()):  # load(stream) reads field by field
                builtin = type(sys)(name)
                builtin.__file__ = file_name
                sys.modules[name] = builtin
                exec(code, vars(builtin))
    prelude = os.environ.get("PELMORA_TEST_PRELUDE")
    if prelude:
        with open(prelude, "rb") as source:
            exec(compile(source.read(), prelude, "exec"), {"__name__": "__prelude__"})
    # runpy.run_path would put the script's path into sys.argv[0], where Kodi has the plugin's base URL,
    # so the script runs in a fresh __main__ module here, as Kodi runs it.
    module = type(sys)("__main__")  # a new module (importing types for the name would cost every run)
    module.__file__ = script
    module.__builtins__ = builtins
    sys.modules["__main__"] = module
    with open(script, "rb") as source:
        text = source.read()
    if builtins_file:
        # Kodi's launcher compiles the script through the C API; Python's compile() would first make every
        # class of its ast module (about 2 ms of a fresh interpreter), which the light Kodi must not count.
        # Tracebacks then name the script "<string>".
        exec(text, vars(module))
    else:
        exec(compile(text, script, "exec"), vars(module))


if __name__ == "__main__":
    main()
