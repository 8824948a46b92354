#!/usr/bin/env bash
# Source rules that the compiler cannot check: no Python object in static or global storage (each
# interpreter owns its objects; a shared one would leak across Kodi's sub-interpreters), reference counts
# touched by hand only in the Python layer, and no Python header in the engines.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# A "static" declaration of a PyObject pointer or an owning reference, or one at namespace scope.
if grep -rnE '^\s*(static|inline|extern|thread_local)?\s*(const\s+)?(py::)?(PyObject\s*\*|Ref)\s+[A-Za-z_]\w*\s*(=|;|\{)' \
     --include='*.cc' --include='*.h' src | grep -E '\b(static|extern|thread_local)\b|^[^:]+:[0-9]+:(PyObject|Ref|py::Ref)'; then
  echo "error: Python objects in static storage (above)" >&2
  status=1
fi
if grep -rnE '\bPy_(X?INCREF|X?DECREF|CLEAR|X?NewRef|SETREF|RETURN_[A-Z]+)\b' --include='*.cc' --include='*.h' src/modules; then
  echo "error: reference counts touched outside src/py (above)" >&2
  status=1
fi
if grep -rlnE '#include\s*[<"]Python\.h' src/engine; then
  echo "error: engines must not include Python.h (above)" >&2
  status=1
fi
exit $status
