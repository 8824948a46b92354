#!/usr/bin/env bash
# Source rules that the compiler cannot check: no Python object in static or global storage (each
# interpreter owns its objects; a shared one would leak across Kodi's sub-interpreters), reference counts
# touched by hand only in the Python layer, and no Python header in the engines. After a build, the built
# module exports PyInit_addon_core alone: a second build loaded in the same process (after a self-update)
# must not bind to the first one's symbols, nor to the C++ runtime statics linked into it.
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
build_dir=${PELMORA_BUILD_DIR:-build}
modules=$(find "$build_dir/src" "$build_dir/addon" -name addon_core.so 2>/dev/null | sort || true)
if [ -z "$modules" ]; then
  echo "note: no built addon_core.so under $build_dir: its exported symbols were not checked" >&2
fi
for module in $modules; do
  # Defined dynamic symbols as "binding name": readelf's columns are Num Value Size Type Bind Vis Ndx Name.
  exported=$(readelf --dyn-syms --wide "$module" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" { print $5, $8 }')
  if [ "$exported" != "GLOBAL PyInit_addon_core" ]; then
    echo "$exported" | grep -v '^GLOBAL PyInit_addon_core$' >&2 || true
    echo "error: $module exports more than PyInit_addon_core (above)" >&2
    status=1
  fi
done
exit $status
