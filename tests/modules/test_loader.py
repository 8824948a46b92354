"""The loader addon_core: the table of dotted names, module creation and the once-per-interpreter rule."""
import json

import pytest

PACKAGES = {
    "resources.lib", "resources.lib.sources", "resources.lib.sources.application",
    "resources.lib.sources.providers", "resources.lib.sources.providers.primary",
    "resources.lib.sources.providers.primary.streams", "resources.lib.sources.shared",
}


def test_the_table_holds_the_fifty_one_dotted_names(addon_modules):
    assert len(addon_modules._DOTTED) == 51
    assert addon_modules._PACKAGES == PACKAGES


# Modules whose bodies import nothing of the add-on, so that each is made from the spec given here.
@pytest.mark.parametrize("name", ["resources.lib", "resources.lib.sources.providers", "resources.lib.config"])
def test_a_module_is_created_from_its_spec(fresh_python, name):
    out = fresh_python(f"""
        import json, types
        from importlib.machinery import ModuleSpec
        name = {name!r}
        spec = ModuleSpec("n." + name, "LOADER", origin="/o/" + name, is_package=name in native_import._PACKAGES)
        if spec.submodule_search_locations is not None:
            spec.submodule_search_locations.append("/p")
        module = addon_core.create(name, spec)
        assert addon_core.execute(module) is None
        print(json.dumps([type(module) is types.ModuleType, module.__name__, module.__file__, module.__loader__,
                          module.__package__, getattr(module, "__path__", None), module.__doc__]))
    """)
    is_module, module_name, file, loader, package, path, doc = json.loads(out)
    assert is_module and module_name == "n." + name and file == "/o/" + name and loader == "LOADER"
    assert package == ("n." + name if name in PACKAGES else ("n." + name).rpartition(".")[0])
    assert path == (["/p"] if name in PACKAGES else None)
    assert doc is None


def test_a_registered_module_is_handed_back_without_running_again(fresh_python):
    fresh_python("""
        from importlib.machinery import ModuleSpec
        first = addon_core.create("resources.lib.errors", ModuleSpec("first", None))
        addon_core.execute(first)
        first.marker = 1
        again = addon_core.create("resources.lib.errors", ModuleSpec("other", None))
        assert again is first and again.__name__ == "first"
        assert addon_core.execute(again) is None and first.marker == 1
        # The same instance serves the name below resources/lib and the full dotted name.
        import config, resources.lib.config
        assert config is resources.lib.config
    """)


def test_the_second_of_two_unexecuted_modules_is_refused(fresh_python):
    out = fresh_python("""
        from importlib.machinery import ModuleSpec
        name = "resources.lib.sources.shared.text"
        first = addon_core.create(name, ModuleSpec("a", None))
        second = addon_core.create(name, ModuleSpec("b", None))
        assert first is not second
        addon_core.execute(first)
        try:
            addon_core.execute(second)
        except RuntimeError as error:
            print(error)
        assert addon_core.create(name, ModuleSpec("c", None)) is first
    """)
    assert out.strip() == "Module 'text' has already been imported. Re-initialisation is not supported."


@pytest.mark.parametrize("name", ["addon_core", "plugin", "main.", "Main", "resources.lib.Config", "resources",
                                  "resources.lib.sources.shared.text.x", ""])
def test_names_outside_the_table_are_import_errors(addon_modules, name):
    import addon_core

    with pytest.raises(ImportError):
        addon_core.create(name, None)


@pytest.mark.parametrize("call, error", [
    (lambda core: core.create(1, None), TypeError),
    (lambda core: core.create(b"main", None), TypeError),
    (lambda core: core.create("ma\0in", None), ValueError),
    (lambda core: core.create("main"), TypeError),
    (lambda core: core.create("main", None, None), TypeError),
    (lambda core: core.create(name="main", spec=None), TypeError),
    (lambda core: core.execute(), TypeError),
])
def test_argument_errors(addon_modules, call, error):
    import addon_core

    with pytest.raises(error):
        call(addon_core)


@pytest.mark.parametrize("value", ["main", None, 3])
def test_execute_refuses_what_is_not_an_addon_module(addon_modules, value):
    import types

    import addon_core

    with pytest.raises(ImportError):
        addon_core.execute(value)
    with pytest.raises(ImportError):
        addon_core.execute(types.ModuleType("main"))


def test_a_spec_without_optional_attributes(fresh_python):
    fresh_python("""
        class Spec:
            name = "bare"
        module = addon_core.create("resources.lib.sources.providers", Spec())
        assert module.__name__ == "bare"
        assert not hasattr(module, "__file__") and not hasattr(module, "__path__")
        addon_core.execute(module)
    """)


def test_a_failed_body_leaves_the_module_unregistered(fresh_python):
    fresh_python("""
        import sys
        # The package's body imports its contracts module; blocking that import makes the body fail.
        sys.modules["resources.lib.sources.application.contracts"] = None
        try:
            import resources.lib.sources
        except ImportError:
            pass
        else:
            raise AssertionError("the body did not fail")
        del sys.modules["resources.lib.sources.application.contracts"]
        sys.modules.pop("resources.lib.sources", None)
        import resources.lib.sources
        assert resources.lib.sources.SourceInfo is not None
    """)


def test_a_module_imported_while_its_spec_is_read_is_refused_and_the_first_keeps_its_state(fresh_python):
    # The spec's name is read between the loader's check for a registered instance and the module's own;
    # importing the module there once handed the registered instance back to have its state reset.
    out = fresh_python("""
        from importlib.machinery import ModuleSpec
        name = "resources.lib.sources.shared.cache"

        class Spec(ModuleSpec):
            @property
            def name(self):
                import resources.lib.sources.shared.cache
                return "late"

            @name.setter
            def name(self, value):
                pass

        try:
            addon_core.create(name, Spec("late", None))
        except ImportError as error:
            print(error)
        import resources.lib.sources.shared.cache as cache
        assert cache.CatalogCache("").path is None
    """)
    assert out.strip() == "module 'resources.lib.sources.shared.cache' was imported while it was being created"



def test_imports_between_the_modules_register_them_as_the_import_system_would(fresh_python):
    fresh_python("""
        import sys, threading
        # The package's body imports its application modules: none of them goes through the import system,
        # yet each is in sys.modules with its spec, set on its parent, and whole.
        seen = []
        class Spy:
            def find_spec(self, name, path=None, target=None):
                seen.append(name)
        sys.meta_path.insert(0, Spy())
        import resources.lib.sources
        del sys.meta_path[0]
        for name in ("resources.lib.sources.application.service", "resources.lib.sources.application.contracts"):
            module = sys.modules[name]
            assert module.__spec__.name == name and module.__spec__._initializing is False
            parent, _, child = name.rpartition(".")
            assert getattr(sys.modules[parent], child) is module
        assert "resources.lib.sources.application.service" not in seen, seen
        # A body whose import is blocked by None fails and leaves nothing in sys.modules.
        sys.modules["resources.lib.sources.providers.primary.policy"] = None
        try:
            import resources.lib.sources.providers.primary.catalog
        except ImportError as error:
            assert "halted" in str(error), error
        else:
            raise AssertionError("a blocked import went through")
        assert "resources.lib.sources.providers.primary.catalog" not in sys.modules
        del sys.modules["resources.lib.sources.providers.primary.policy"]
        # Threads importing the same modules at once all get them whole.
        results = []
        def load():
            import resources.lib.sources.providers.primary.provider as provider
            results.append(provider.PrimarySource)
        threads = [threading.Thread(target=load) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert len(results) == 8 and len(set(map(id, results))) == 1
    """)
