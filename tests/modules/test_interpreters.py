"""Kodi runs every request in a new sub-interpreter of one process: all modules must import in many
successive interpreters and in two live at once, without a crash and without the process growing."""
import json


def test_successive_and_concurrent_subinterpreters(fresh_python, addon_dir):
    out = fresh_python(f"""
        import json, threading
        import _xxsubinterpreters as interpreters

        IMPORT_ALL = "\\n".join([
            "import sys, importlib",
            "sys.path.insert(0, {addon_dir!r})",
            "import native_import",
            "native_import.install()",
            "for name in sorted(native_import._DOTTED): importlib.import_module(name)",
            "import config, sources.shared.text, resources.lib.config",
            "assert config is resources.lib.config",
        ])

        def resident_kib():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * 4

        def successive(count):
            for _ in range(count):
                interpreter = interpreters.create()
                interpreters.run_string(interpreter, IMPORT_ALL)
                interpreters.destroy(interpreter)

        successive(20)
        before = resident_kib()
        successive(100)
        after = resident_kib()

        # Two interpreters alive at once, importing from two threads.
        first, second = interpreters.create(), interpreters.create()
        errors = []
        def work(interpreter):
            try:
                for _ in range(5):
                    interpreters.run_string(interpreter, IMPORT_ALL)
            except Exception as error:
                errors.append(repr(error))
        threads = [threading.Thread(target=work, args=(i,)) for i in (first, second)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        interpreters.destroy(first)
        interpreters.destroy(second)
        print(json.dumps({{"growth_kib": after - before, "errors": errors}}))
    """, timeout=600)
    report = json.loads(out)
    assert report["errors"] == []
    # A hundred interpreters leave no more than a small constant behind (allocator slack, not leaks).
    assert report["growth_kib"] < 4096, report
