"""Two builds of the native module in one process, as after a self-update: each keeps its own state.

The second build is the built module with another build id written into it (the id names its folder and
its registrations), beside a copy of the add-on folder that names that folder.
"""
import json
import os
import shutil

import pytest


@pytest.fixture(scope="module")
def two_builds(addon_dir, tmp_path_factory):
    root = tmp_path_factory.mktemp("builds")
    (native_dir,) = os.listdir(os.path.join(addon_dir, "lib"))
    version, build_id = native_dir.rsplit("-", 1)
    other_id = build_id[::-1] if build_id[::-1] != build_id else "0" * len(build_id)
    first, second = root / "first", root / "second"
    shutil.copytree(addon_dir, first)
    shutil.copytree(addon_dir, second)
    shutil.rmtree(second / "__pycache__")
    os.rename(second / "lib" / native_dir, second / "lib" / f"{version}-{other_id}")
    module = second / "lib" / f"{version}-{other_id}" / "addon_core.so"
    image = module.read_bytes()
    assert image.count(build_id.encode()) > 0
    module.write_bytes(image.replace(build_id.encode(), other_id.encode()))
    hook = second / "native_import.py"
    hook.write_text(hook.read_text().replace(native_dir, f"{version}-{other_id}"))
    return {"first": str(first), "second": str(second), "ids": [build_id, other_id]}


def test_two_builds_in_one_interpreter_keep_their_own_registrations_and_types(fresh_python, two_builds):
    out = fresh_python(f"""
        import glob, json
        import importlib.machinery, importlib.util
        from importlib.machinery import ModuleSpec

        def load(folder):
            (path,) = glob.glob(folder + "/lib/*/addon_core.so")
            loader = importlib.machinery.ExtensionFileLoader("addon_core", path)
            spec = importlib.util.spec_from_file_location("addon_core", path, loader=loader)
            core = importlib.util.module_from_spec(spec)
            loader.exec_module(core)
            return core

        first, second = load({two_builds["first"]!r}), load({two_builds["second"]!r})
        name = "resources.lib.sources.shared.policies"
        made = {{}}
        for label, core in (("first", first), ("second", second)):
            module = core.create(name, ModuleSpec(label, None))
            core.execute(module)
            made[label] = module
        # Each build hands back its own registered instance, not the other's.
        assert first.create(name, ModuleSpec("x", None)) is made["first"]
        assert second.create(name, ModuleSpec("y", None)) is made["second"]
        one, two = made["first"].CachePolicy(enabled=True), made["second"].CachePolicy(enabled=True)
        assert type(one) is not type(two) and repr(one) == repr(two)
        keys = sorted(key for key in vars(sys) if key.startswith("_pelmora_") and key.endswith(name))
        print(json.dumps({{"keys": keys, "core": first is not second and first.create is not second.create}}))
    """)
    report = json.loads(out)
    assert report["core"]
    assert report["keys"] == sorted(f"_pelmora_{build_id}:resources.lib.sources.shared.policies"
                                    for build_id in two_builds["ids"])


def test_interpreters_alternating_between_two_builds_each_run_their_own(fresh_python, two_builds):
    out = fresh_python(f"""
        import json
        import _xxsubinterpreters as interpreters

        RUN = '''
        import sys, importlib
        sys.path.insert(0, FOLDER)
        import native_import
        native_import.install()
        for name in sorted(native_import._DOTTED):
            importlib.import_module(name)
        import addon_core
        from resources.lib.sources.shared.cache import CatalogCache
        cache = CatalogCache("")
        print(addon_core.__file__.startswith(FOLDER), cache.path is None, flush=True)
        '''
        for folder in ({two_builds["first"]!r}, {two_builds["second"]!r}, {two_builds["first"]!r}):
            interpreter = interpreters.create()
            interpreters.run_string(interpreter, f"FOLDER = {{folder!r}}\\n" + RUN.replace("\\n        ", "\\n"))
            interpreters.destroy(interpreter)
    """)
    assert out.split() == ["True", "True"] * 3
