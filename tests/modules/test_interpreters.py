"""Kodi runs every request in a new sub-interpreter of one process: the modules must work, not only import,
in many successive interpreters and in several live at once, without a crash and without the process growing.

Each interpreter runs a transfer and a stream probe against the fake web, a request gate, a catalogue cache and repository round trip, a
content parse with a Python callback, and collects cycles through instances of every type of the modules."""
import json
import textwrap

import pytest

from servers.fakeweb import Reply

# Runs in each interpreter, with FOLDER (the add-on), WORK (a folder of its own) and RUN (a number) set.
BEHAVIOUR = textwrap.dedent('''
    import gc, importlib, os, sys, weakref
    sys.path.insert(0, FOLDER)
    import native_import
    native_import.install()
    for name in sorted(native_import._DOTTED):
        importlib.import_module(name)
    import config, sources.shared.text, resources.lib.config
    assert config is resources.lib.config
    import resources.lib.sources.shared.http as http
    from resources.lib.actions import ActionGate
    from resources.lib.sources.shared.cache import CatalogCache
    from resources.lib.sources.shared.content import ContentParser, _HtmlDocument
    from resources.lib.sources.shared.policies import CachePolicy

    session = http.Session()
    response = session.get("https://site.example/interpreters", timeout=20)
    assert (response.status_code, response.text) == (200, "hello"), response.status_code

    folder = os.path.join(WORK, str(RUN))
    with ActionGate(folder, "navigation", "request", interval=60) as accepted:
        assert accepted
    with ActionGate(folder, "navigation", "request", interval=60) as accepted:
        assert not accepted  # the same request, just finished
    cache = CatalogCache(folder, policy=CachePolicy(enabled=True))
    cache.set_json("key", {"run": RUN})
    assert cache.get_json("key") == {"run": RUN}
    from resources.lib.sources.providers.primary.repository import CatalogRepository
    client = type("Client", (), {"cache": cache})()
    repository = CatalogRepository(client, "https://site.example/")
    assert repository.catalog_data("made", lambda: [RUN]) == [RUN] and repository.catalog_data("made", None) == [RUN]

    from resources.lib.sources.providers.primary.resolver import StreamResolver, source_candidates
    from resources.lib.sources.providers.primary.streams.profile import ClientProfile
    groups = [{"url": "https://site.example/interpreters", "headers": {}, "variants": []}]
    (candidate,) = source_candidates(groups)
    stream_resolver = StreamResolver(session, ClientProfile(), None)
    try:
        stream_resolver._probe(candidate, stream_resolver._headers(candidate, "https://site.example/p"))
        raise AssertionError("a text body is no stream")
    except ValueError as failure:
        assert str(failure) == "Media endpoint did not return a supported media response", failure

    resolved = []
    def resolve(href, base):
        resolved.append(href)
        return "https://site.example" + href
    document = _HtmlDocument("<p>Filme A: <a href='/d'>Dublado</a></p>")
    (entry,) = ContentParser(resolve).parse(document, "https://site.example/t.html", "Filme A")
    assert resolved == ["/d"] and entry.options[0].url == "https://site.example/d"

    # The native update path's waits, with the tests it makes for them, through a stand-in of Kodi.
    from resources.lib import updates
    class Browser:
        sent = []
        def executebuiltin(self, command, wait=False):
            self.sent.append(command)
        def getInfoLabel(self, label):
            return {"Container.FolderPath": "addons://outdated/", "Container.NumItems": "1",
                    "ListItem.AddonID": "a", "ListItem.Property(Addon.ValidUpdateVersion)": "2"}.get(label, "")
        def getCondVisibility(self, condition):
            return True
    class Monitor:
        def waitForAbort(self, timeout):
            return False
    assert updates.start_native_update(Browser(), Monitor(), "a") is True
    assert Browser.sent[-1] == "SendClick(addoninformation,8)", Browser.sent

    # Cycles through an instance of every type: an instance of a subclass that its class keeps (instance ->
    # class -> class dictionary -> instance), or, for the types that take no subclass, the instance held by
    # a list that holds itself. All must be collected.
    class Addon:
        def getSetting(self, id):
            return ""

    class Repository:
        base_url = "https://site.example/"

    factories = {
        "ActionGate": lambda cls: cls(folder, "cycles", "request"),
        "AddonSettings": lambda cls: cls(Addon()),
        "SourceInfo": lambda cls: cls("id", "name"),
        "ContentParser": lambda cls: cls(resolve),
        "_HtmlDocument": lambda cls: cls("<p>a</p>"),
        "HttpClient": lambda cls: cls(url_resolver=resolve, default_referer="https://site.example/", headers={}),
        "ContentLink": lambda cls: cls("https://site.example/a", "A"),
        "ContentEntry": lambda cls: cls("A", "a"),
        "ConnectionProfile": lambda cls: cls(sys.modules["resources.lib.sources.application.contracts"].SourceInfo(
            "id", "name"), "https://site.example/", "https://tv.example/"),
        "StartupServices": lambda cls: cls(Addon(), None),
        "PelmoraPlugin": lambda cls: cls(None, None, None),
        "PelmoraGUI": lambda cls: cls(1, "plugin://plugin.video.pelmora/"),
        "PagePresenter": lambda cls: cls(None),
        "CatalogRepository": lambda cls: cls(None, "https://site.example/"),
        "ContentOptions": lambda cls: cls(sys.modules["resources.lib.sources.providers.primary.repository"]
                                          .CatalogRepository(None, "https://site.example/"), None),
        "SiteNavigation": lambda cls: cls(Repository(), None),
        "CatalogSearch": lambda cls: cls(Repository(), None),
        "PresenceClient": lambda cls: cls(session),
        "PresenceTracker": lambda cls: cls(None),
        "SitePlayback": lambda cls: cls(type("Client", (), {"session": session})(), None, None, None,
                                        "https://site.example/"),
        "PlayerExtractor": lambda cls: cls(session, None),
        "StreamResolver": lambda cls: cls(session, None, None),
    }
    types = {}
    for name in native_import._DOTTED:
        for value in vars(sys.modules[name]).values():
            if isinstance(value, type) and value.__module__.startswith("resources.") \\
                    and not issubclass(value, BaseException):
                types[value.__name__] = value
    # PrimarySource builds services that are not all part of the add-on yet.
    types.pop("PrimarySource")
    types.pop("Response")  # made by a transfer, below
    types.pop("_HtmlElement")  # made by a document, below
    held = []
    for name, cls in types.items():
        if cls.__flags__ & (1 << 10):  # a type Python code may subclass
            subclass = type("Cycle" + name, (cls,), {})
            instance = factories.get(name, lambda cls: cls())(subclass)
            subclass.keep = instance
        else:
            instance = factories[name](cls)
        held.append(instance)
    parser = held[list(types).index("ContentParser")]
    walks = [parser._rows(document, "https://site.example/"), parser._tokens(document, "https://site.example/")]
    type(parser).walks = walks
    chunks = response.iter_content(4)
    response.keep = [response, chunks]
    held += [response, chunks, *walks, document.select_one("p"), document]
    loop = [held]
    loop.append(loop)
    watched = [weakref.ref(instance) for instance in held]
    del held, loop, instance, parser, walks, chunks, response, document, entry, subclass, cls, value
    gc.collect()
    alive = [type(ref()).__name__ for ref in watched if ref() is not None]
    assert not alive, alive
''')


@pytest.fixture
def web_process(web, monkeypatch):
    """The fake web, with the environment of processes started from the test pointing at it."""
    for name, value in web.env.items():
        monkeypatch.setenv(name, value)
    web.route("site.example", "/interpreters", Reply(body=b"hello"))
    return web


def test_successive_and_concurrent_subinterpreters_run_the_modules(fresh_python, addon_dir, web_process, tmp_path):
    out = fresh_python(f"""
        import json, threading
        import _xxsubinterpreters as interpreters

        BEHAVIOUR = {BEHAVIOUR!r}
        SETTINGS = "FOLDER = {addon_dir!r}\\nWORK = {str(tmp_path)!r}\\n"
        runs = iter(range(1_000_000))

        def run(interpreter):
            interpreters.run_string(interpreter, SETTINGS + f"RUN = {{next(runs)}}\\n" + BEHAVIOUR)

        def resident_kib():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * 4

        def successive(count):
            for _ in range(count):
                interpreter = interpreters.create()
                run(interpreter)
                interpreters.destroy(interpreter)

        successive(20)
        before = resident_kib()
        successive(180)
        after = resident_kib()

        # Four interpreters alive at once, each running the modules from its own thread.
        live = [interpreters.create() for _ in range(4)]
        errors = []
        def work(interpreter):
            try:
                for _ in range(3):
                    run(interpreter)
            except Exception as error:
                errors.append(repr(error))
        threads = [threading.Thread(target=work, args=(interpreter,)) for interpreter in live]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for interpreter in live:
            interpreters.destroy(interpreter)
        print(json.dumps({{"growth_kib": after - before, "errors": errors}}))
    """, timeout=300)
    report = json.loads(out)
    assert report["errors"] == []
    # 180 interpreters after the first 20 leave no more than a small constant behind (allocator slack).
    assert report["growth_kib"] < 4096, report
