"""The store without a system SQLite library: its first database fails with an operational error.

A small preloaded library makes the dynamic loader refuse libsqlite3, and the interpreter's sqlite3 module
is made unimportable, as both are on a system without SQLite.
"""
import json
import os
import subprocess

HIDE_SQLITE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  void* (*real)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  if (file && strstr(file, "libsqlite3")) return real("libpelmora-no-such-library.so.0", mode);
  return real(file, mode);
}
"""


def test_a_missing_sqlite_library_is_an_operational_error(fresh_python, tmp_path):
    source = tmp_path / "hide_sqlite.c"
    source.write_text(HIDE_SQLITE)
    shim = tmp_path / "hide_sqlite.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(source), "-ldl"], check=True)
    (tmp_path / "catalog.sqlite3").write_bytes(b"")
    out = fresh_python(f"""
        import json
        sys.modules["sqlite3"] = None
        from resources.lib.actions import ActionGate
        from resources.lib.sources.shared.cache import CatalogCache
        from resources.lib.sources.shared.policies import CachePolicy
        seen, types = [], []
        for attempt in (lambda: ActionGate({str(tmp_path)!r}, "navigation", "A").__enter__(),
                        lambda: CatalogCache({str(tmp_path)!r}, policy=CachePolicy()).clear()):
            try:
                attempt()
            except Exception as error:
                types.append(type(error))
                seen.append([type(error).__name__, [base.__name__ for base in type(error).__mro__],
                             str(error)])
        # One interpreter makes the types once.
        seen.append(len(types) == 2 and types[0] is types[1])
        print(json.dumps(seen))
    """, env=dict(os.environ, LD_PRELOAD=str(shim)))
    seen = json.loads(out)
    assert len(seen) == 3 and seen[2] is True
    for name, bases, message in seen[:2]:
        assert name == "OperationalError"
        assert bases[1:] == ["DatabaseError", "Error", "Exception", "BaseException", "object"]
        assert message.startswith("libsqlite3.so.0 could not be loaded: ")
