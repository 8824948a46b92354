"""resources.lib.sources.providers.primary.presentation.PagePresenter: items completed in place, the next
request's parameters, stable identifiers and artwork addresses with the Kodi header suffix."""
import hashlib
import json
import urllib.parse

import pytest


@pytest.fixture(scope="module")
def modules(addon_modules):
    import resources.lib.sources.providers.primary.policy as policy
    import resources.lib.sources.providers.primary.presentation as presentation
    import resources.lib.sources.shared.http as http

    return presentation, policy, http


@pytest.fixture
def presenter(modules):
    presentation, _, http = modules
    return presentation.PagePresenter(http.Session())


def host_of(address):
    return address.split("/")[2]


def suffix_pairs(address):
    target, _, suffix = address.partition("|")
    return target, urllib.parse.parse_qsl(suffix, keep_blank_values=True)


def oracle_id(action, params, target):
    identity = {k: v for k, v in params.items() if k not in ("referer", "prompt", "source")}
    text = json.dumps({"action": action, "params": identity, "target": target}, sort_keys=True, ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def test_construction_sets_the_fields_in_order(modules):
    presentation, _, http = modules
    session = http.Session()
    presenter = presentation.PagePresenter(session, verify_ssl=False)
    assert list(vars(presenter).items()) == [("verify_ssl", False), ("session", session)]
    assert presentation.PagePresenter(session).verify_ssl is None
    with pytest.raises(TypeError):
        presentation.PagePresenter(session, False)


def test_art_url_suffix_and_cookies(modules, presenter):
    _, policy, _ = modules
    home = policy.VOD_HOME
    image = home + "img/a b.jpg"
    assert presenter.art_url("", home) == "" and presenter.art_url(None, home) == ""
    plain = presenter.art_url(image, home)
    target, pairs = suffix_pairs(plain)
    assert target == image
    assert pairs == [("Accept-Encoding", "identity"), ("User-Agent", policy.USER_AGENT), ("Referer", home),
                     ("verifypeer", "true")]
    assert "User-Agent=Mozilla%2F5.0+%28Windows+NT+10.0%3B+Win64" in plain
    assert presenter.art_url(plain, home) == plain  # an existing suffix is cut, not doubled
    presenter.session.cookies.set("token", "abc", domain=host_of(home))
    presenter.session.cookies.set("token", "abc", domain="cdn.example")
    assert suffix_pairs(presenter.art_url(image, home))[1][-1] == ("Cookie", "token=abc")
    # The site's cookies go to https images on its own hosts only.
    for other in ("https://cdn.example/i.jpg", "http://" + host_of(home) + "/i.jpg"):
        assert [name for name, _ in suffix_pairs(presenter.art_url(other, ""))[1]] == [
            "Accept-Encoding", "User-Agent", "Referer", "verifypeer"]
    quiet = type(presenter)(presenter.session, verify_ssl=False)
    assert ("verifypeer", "false") in suffix_pairs(quiet.art_url(image, 7))[1]
    assert ("Referer", "7") in suffix_pairs(quiet.art_url(image, 7))[1]
    with pytest.raises(ValueError):  # the HTTP library's invalid-address errors
        presenter.art_url("/relative.jpg", home)


def test_build_completes_items_in_place(modules, presenter):
    _, policy, _ = modules
    home = policy.VOD_HOME
    old_params = {"url": home + "from-params"}
    items = [
        {"action": "details", "url": home + "f.html", "name": "Filme", "art": {"poster": home + "p.jpg", "fanart": ""},
         "thumb": home + "t.jpg"},
        {"action": "details", "url": home + "s.html", "info": {"mediatype": "tvshow"}},
        {"action": "details", "url": home + "c.html", "catalog_urls": [home + "x"]},
        {"action": "details", "url": home + "e.html", "catalog_urls": []},
        {"action": "browse", "url": home + "own", "params": old_params, "referer": ""},
        {"action": "search", "scope": "tv", "name": "Canais"},
        {"action": "search", "name": "Busca", "params": {"scope": "tv"}},
        {"action": "search", "name": "Busca", "params": {"prompt": "Dado"}},
        {"action": "browse", "name": "Kept", "id": "given"},
        {"action": "browse", "name": "Empty id", "id": ""},
    ]
    page = presenter.build("Título", items, referer=home + "page", total=3, extra="x")
    assert list(page) == ["title", "items", "content", "total", "extra"]
    assert page["items"] is items and page["title"] == "Título" and page["content"] == "videos"
    film, show, linked, episode, own, tv, search, prompted, kept, empty_id = items
    assert film["action"] == "play" and film["is_video"] is True
    assert "is_video" not in show and show["action"] == "details"
    assert "is_video" not in linked and linked["action"] == "details"
    assert episode["action"] == "play"
    assert film["referer"] == home + "page" and own["referer"] == ""
    assert film["params"] == {"url": home + "f.html", "referer": home + "page"}
    assert list(linked["params"]) == ["url", "referer", "catalog_urls"]
    assert own["params"] == {"url": home + "from-params", "referer": ""} and old_params == {"url": home + "from-params"}
    assert tv["params"]["prompt"] == "Pesquisar canal"
    assert search["params"]["prompt"] == "Pesquisar no Pelmora" and prompted["params"]["prompt"] == "Dado"
    assert kept["id"] == "given" and len(empty_id["id"]) == 16
    for item in items[:8] + [empty_id]:
        assert item["id"] == oracle_id(item["action"], item["params"], item.get("url") or item["name"])
    assert list(film["art"]) == ["poster"] and suffix_pairs(film["art"]["poster"])[0] == home + "p.jpg"
    assert ("Referer", home + "page") in suffix_pairs(film["thumb"])[1]
    assert show["art"] == {} and "thumb" not in show


def test_identifiers_are_stable_and_build_twice_is_build_once(modules, presenter):
    _, policy, _ = modules
    home = policy.VOD_HOME

    def item(**extra):
        return {"action": "search", "name": "Ação \x1f", "params": {"query": "x", "source": "primary"}, **extra}

    first, second, third = item(), item(referer="elsewhere", params={"query": "x", "prompt": "P"}), item()
    presenter.build("t", [first], referer=home)
    presenter.build("t", [second], referer="other")
    assert first["id"] == second["id"] == oracle_id("search", {"query": "x"}, "Ação \x1f")
    items = [third, {"action": "details", "url": home + "f", "art": {"poster": home + "p.jpg"}, "thumb": home + "t"}]
    once = presenter.build("t", items)
    snapshot = json.loads(json.dumps(once))
    assert presenter.build("t", items) == snapshot
    assert presenter.build("t", []) == {"title": "t", "items": [], "content": "videos"}


@pytest.mark.parametrize("item, error", [
    ({"action": "browse"}, KeyError),
    ({"name": "x", "params": None}, TypeError),
    ({"action": "details", "name": "x", "info": None}, AttributeError),
    ({"name": "x", "art": None}, AttributeError),
    ({"name": "x", "params": {"v": object()}}, TypeError),
])
def test_failures(presenter, item, error):
    items = [{"name": "done"}, item]
    with pytest.raises(error):
        presenter.build("t", items)
    assert len(items[0]["id"]) == 16


def test_each_artwork_address_is_made_once_per_build(modules):
    presentation, policy, _ = modules

    class Cookies:
        calls = 0

        def cookie_header(self, url):
            Cookies.calls += 1
            return "k=v"

    class Session:
        cookies = Cookies()

    image = policy.VOD_HOME + "same.jpg"
    items = [{"name": str(n), "thumb": image, "art": {"poster": image}} for n in range(3)]
    presentation.PagePresenter(Session()).build("t", items)
    assert Cookies.calls == 1
    assert suffix_pairs(items[2]["thumb"])[1][-1] == ("Cookie", "k=v")


def test_the_provider_modules_in_successive_subinterpreters(fresh_python, addon_dir):
    out = fresh_python(f"""
        import _xxsubinterpreters as interpreters
        WORK = "\\n".join([
            "import sys",
            "sys.path.insert(0, {addon_dir!r})",
            "import native_import",
            "native_import.install()",
            "from resources.lib.sources.providers.primary import http, indexing, policy, presentation",
            "client = http.SiteClient()",
            "page = presentation.PagePresenter(client.session).build('t', [{{'name': 'a', 'thumb': policy.VOD_HOME + 'i'}}])",
            "assert len(page['items'][0]['id']) == 16 and indexing.search_keys(['Ação']) == ['acao']",
            "client.close()",
        ])
        for _ in range(15):
            interpreter = interpreters.create()
            interpreters.run_string(interpreter, WORK)
            interpreters.destroy(interpreter)
        print("ok")
        """)
    assert out.strip() == "ok"
