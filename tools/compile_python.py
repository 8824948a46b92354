"""Compiles Python files of the add-on into their __pycache__, hash-checked: unpacking a zip changes file
times, which would make the interpreter compile a time-stamped file again on every start."""
import py_compile
import sys

for path in sys.argv[1:]:
    py_compile.compile(path, doraise=True, invalidation_mode=py_compile.PycInvalidationMode.CHECKED_HASH)
