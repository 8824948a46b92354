"""Ordinary Python code that used to take the interpreter down: subclasses that set the record attributes,
keys whose __hash__ or lower() re-enters the object in use, instances used before or after a failed
__init__, internals replaced from Python, re-entrant close, and walks that never ended. Each case runs in a
fresh interpreter, so that a crash fails its test instead of the run."""
import pytest

CASES = {
    "record subclass with long __match_args__": """
        from resources.lib.sources.shared.policies import CachePolicy
        class P(CachePolicy):
            __match_args__ = ("a",) * 50
        assert repr(P()).startswith("P(enabled=")
    """,
    "record subclass with __record__ set": """
        from resources.lib.sources.application.contracts import SourceInfo
        class I(SourceInfo):
            __record__ = "x"
        assert I("a", "b").name == "b"
    """,
    "record subclass whose metaclass gives a qualified name that is no text": """
        from resources.lib.sources.shared.models import ContentEntry
        class Meta(type):
            def __getattribute__(cls, name):
                return 5 if name == "__qualname__" else type.__getattribute__(cls, name)
        class E(ContentEntry, metaclass=Meta):
            pass
        assert repr(E("n", "i")).startswith("5(name='n'")
    """,
    "record type attributes assigned": """
        from resources.lib.sources.shared.models import ContentLink
        ContentLink.__match_args__ = ("x",) * 40
        ContentLink.__record__ = 5
        link = ContentLink("u", "l")
        assert repr(link).startswith("ContentLink(url='u', label='l'")
    """,
    "header key whose __hash__ re-initialises the mapping": """
        from resources.lib.sources.shared.http import CaseInsensitiveDict
        headers = CaseInsensitiveDict({"a": "1", "b": "2"})
        class Key(str):
            def __hash__(self):
                try:
                    headers.__init__()
                except RuntimeError:
                    pass
                return str.__hash__(self)
        class Name(str):
            def lower(self):
                return Key("a")
        assert headers.get(Name("A")) == "1"
        class Resetting(str):
            def __hash__(self):
                headers.__init__({"c": "3"})
                return str.__hash__(self)
        class Other(str):
            def lower(self):
                return Resetting("a")
        for use in (lambda: headers[Other("A")], lambda: Other("A") in headers, lambda: headers.pop(Other("A")),
                    lambda: headers.__setitem__(Other("x"), "4"), lambda: headers == {Other("A"): "1"}):
            try:
                use()
            except RuntimeError:
                pass
        assert headers == {"a": "1", "b": "2"}
    """,
    "source id whose __hash__ re-initialises the registry": """
        from resources.lib.sources.application import contracts, registry as module
        registry = module.SourceRegistry()
        for name in ("a", "b"):
            info = contracts.SourceInfo(name, name)
            registry.register(info, lambda context, info=info: info)
        class Id(str):
            def __hash__(self):
                try:
                    registry.__init__()
                except RuntimeError as error:
                    assert "initialised again" in str(error)
                return str.__hash__(self)
        assert registry.select(Id("b")).id == "b"
    """,
    "settings made by __new__ alone": """
        from resources.lib.settings import AddonSettings
        settings = AddonSettings.__new__(AddonSettings)
        try:
            settings.source_id
        except TypeError as error:
            assert "not initialised" in str(error)
        else:
            raise AssertionError("no error")
    """,
    "cache used after a failed __init__": """
        from resources.lib.sources.shared.cache import CatalogCache
        from resources.lib.sources.shared.policies import CachePolicy
        cache = CatalogCache.__new__(CatalogCache)
        try:
            cache.__init__(5, policy=CachePolicy())
        except TypeError:
            pass
        try:
            cache.get("key")
        except TypeError as error:
            assert "not initialised" in str(error)
        else:
            raise AssertionError("no error")
    """,
    "registry entries replaced from Python": """
        from resources.lib.sources.application import contracts, registry as module
        registry = module.SourceRegistry()
        registry.register(contracts.SourceInfo("a", "A"), lambda context: None)
        registry._sources["x"] = 5
        for use in (registry.available, lambda: registry.select("x")):
            try:
                use()
            except TypeError:
                pass
            else:
                raise AssertionError("no error")
        registry._sources["x"] = (1, 2, 3)
        try:
            registry.available()
        except ValueError:
            pass
        else:
            raise AssertionError("no error")
    """,
    "header copy of a subclass whose __new__ returns a dict": """
        from resources.lib.sources.shared.http import CaseInsensitiveDict
        class H(CaseInsensitiveDict):
            def __new__(cls, *args, **kwargs):
                return {}
        headers = CaseInsensitiveDict({"Accept": "x"})
        headers.__class__  # a plain instance
        duplicate = CaseInsensitiveDict.copy(H.__mro__[1]({"A": "1"}))
        assert dict(duplicate) == {"A": "1"}
        h = CaseInsensitiveDict.__new__(H)
        h.__init__({"A": "1"})
        assert CaseInsensitiveDict.copy(h) == {"A": "1"}
        assert h == {"a": "1"}
    """,
    "source whose constructor closes the facade": """
        from resources.lib.sources.application import contracts, registry as module, service
        api = None
        closed = []
        class Source:
            def __init__(self, context):
                self.info = info
                api.close()
            def close(self):
                closed.append(self)
        info = contracts.SourceInfo("a", "A")
        registry = module.SourceRegistry()
        registry.register(info, Source)
        api = service.PelmoraAPI(registry=registry, layout=object())
        for _ in range(3):
            source = api.get_source("a")
            assert api.get_source("a") is source
        api.close()
        assert closed == [source]
    """,
    "playback headers whose lower() empties the items list": """
        from resources.lib.playback import playback_url
        pairs, junk = [], []
        class Name(str):
            def lower(self):
                # The pairs are freed, and their memory taken by new objects.
                pairs.clear()
                junk.extend(("w" * 150 + str(i), bytearray(200)) for i in range(2000))
                return str.lower(self)
        class Headers(dict):
            def items(self):
                return pairs
        pairs.extend([(Name("X-A%d" % i), "value%d-" % i * 20) for i in range(20)])
        url = playback_url({"url": "http://h/v", "headers": Headers()})
        assert all(("value%d-" % i * 20) in url for i in range(20)), url
    """,
    "error whose chain is a new object at every access": """
        from resources.lib.errors import is_temporary_service_error
        class Endless:
            @property
            def __cause__(self):
                return Endless()
        assert is_temporary_service_error(Endless()) is False
    """,
}


@pytest.mark.parametrize("code", CASES.values(), ids=CASES.keys())
def test_hostile_code_raises_or_works(fresh_python, code):
    fresh_python(code, timeout=60)


def test_deeply_nested_lists_are_stored(fresh_python, tmp_path):
    # A million nested lists: written in moments by a walk whose cycle check is constant per container,
    # where a check that scans the open containers would not finish within the time-out.
    out = fresh_python(f"""
        from resources.lib.sources.shared.cache import CatalogCache
        from resources.lib.sources.shared.policies import CachePolicy
        value = []
        for _ in range(1_000_000):
            value = [value]
        cache = CatalogCache({str(tmp_path)!r}, policy=CachePolicy(enabled=True))
        cache.set_json("deep", value)
        circular = [[]]
        circular[0].append(circular)
        try:
            cache.set_json("circular", circular)
        except ValueError as error:
            print(error)
    """, timeout=60)
    assert out.strip() == "Circular reference detected"
