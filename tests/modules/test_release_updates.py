"""The self-update: release discovery, installation and the update run, against a fake add-on repository
served over HTTPS with the test CA, and an installed add-on in a temporary folder."""
import fnmatch
import hashlib
import io
import os
import struct
import subprocess
import sys
import textwrap
import time
import types
import xml.etree.ElementTree as ET
import zipfile

import pytest

from servers.fakeweb import Reply

ID = "plugin.video.pelmora"
REPO = "repo.example"


def manifest_text(version="1.0.0", extensions=None, requires=""):
    if extensions is None:
        extensions = (f'<extension point="xbmc.addon.repository"><dir><info>https://{REPO}/addons.xml</info>'
                      f'<datadir>https://{REPO}/zips/</datadir></dir></extension>')
    return f'<?xml version="1.0" encoding="UTF-8"?><addon id="{ID}" version="{version}">{requires}{extensions}</addon>'


def index_text(*entries):
    return "<addons>" + "".join(f'<addon id="{i}" version="{v}"/>' if v is not None else f'<addon id="{i}"/>'
                                for i, v in entries) + "</addons>"


def package(version="1.0.1", extra=(), drop=(), requires="", build="newbuild", mark="new"):
    """A release package: (name, data) pairs, or ZipInfo objects with data, in archive order."""
    files = {
        f"{ID}/addon.xml": manifest_text(version, requires=requires),
        f"{ID}/main.py": f"# {mark}\n",
        f"{ID}/resources/lib/updates.py": f"# {mark}\n",
        f"{ID}/lib/{version}-{build}/addon_core.so": mark,
    }
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            if name.split("/", 1)[1] not in drop:
                archive.writestr(name, data)
        for info, data in extra:
            archive.writestr(info, data)
    return buffer.getvalue()


def entry(name, mode=0o100644, method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name)
    info.external_attr = mode << 16
    info.compress_type = method
    return info


@pytest.fixture
def release_updates(http, monkeypatch):
    import resources.lib.release_updates as release_updates

    # Downloads ask Kodi's abort between chunks when Kodi's modules are loaded: only the stand-ins of a test.
    for name in ("xbmc", "xbmcaddon", "xbmcgui", "xbmcvfs"):
        monkeypatch.delitem(sys.modules, name, raising=False)
    return release_updates


@pytest.fixture
def addon(tmp_path):
    """The installed add-on 1.0.0 in tmp_path/addons."""
    root = tmp_path / "addons" / ID
    (root / "lib" / "1.0.0-oldbuild").mkdir(parents=True)
    (root / "addon.xml").write_text(manifest_text())
    (root / "main.py").write_text("# old\n")
    (root / "lib" / "1.0.0-oldbuild" / "addon_core.so").write_text("old")
    return root


def tree(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def staging_left(root):
    return [p.name for p in root.parent.iterdir() if p.name.startswith(".pelmora-update-")]


@pytest.fixture
def repository(web):
    """Serves an index and a release package with its checksum file."""

    def serve(body=None, version="1.0.1", checksum=None, index=None):
        body = package(version) if body is None else body
        web.route(REPO, "/addons.xml", Reply(body=index or index_text((ID, version))))
        path = f"/zips/{ID}/{ID}-{version}.zip"
        web.route(REPO, path, Reply(body=body))
        web.route(REPO, path + ".sha256",
                  Reply(body=hashlib.sha256(body).hexdigest() + "\n" if checksum is None else checksum))
        web.clear_log()
        return f"https://{REPO}{path}"

    return serve


# ---- Release discovery.

def test_version_key(release_updates):
    key = release_updates.version_key
    assert key("1.2.0") == key("1.2") == (1, 2)
    assert key("1.02") == (1, 2)
    assert key("0") == key("0.0") == key("00") == ()
    assert key("1.99999999999999999999") > key("1.2")
    assert key("1.10") > key("1.9") and key("1.2.1") > key("1.2")
    for bad in ("1.2.3-beta", "v1", " 1", "1.2.", "1..2", ""):
        with pytest.raises(release_updates.ReleaseError, match="^Unsupported release version$"):
            key(bad)
    assert issubclass(release_updates.ReleaseError, ValueError)


def test_download_rules(release_updates, http, web):
    session = http.Session()
    download = release_updates.download
    for url in ("http://repo.example/x", "", "ftp://repo.example/x"):
        with pytest.raises(release_updates.ReleaseError, match="^Updates require HTTPS$"):
            download(session, url, 10)
    assert not web.log
    web.route(REPO, "/ten", Reply(body=b"0123456789"))
    assert download(session, "HTTPS://repo.example/ten", 10) == b"0123456789"
    request = web.log[-1]
    assert request.header("Accept-Encoding") == "identity" and request.header("Cache-Control") == "no-cache"
    with pytest.raises(release_updates.ReleaseError, match="^Update exceeds size limit$"):
        download(session, f"https://{REPO}/ten", 9)
    web.route(REPO, "/missing", Reply(status=404))
    with pytest.raises(http.HTTPError):
        download(session, f"https://{REPO}/missing", 10)
    web.route(REPO, "/hop", Reply.redirect(f"https://{REPO}/ten"))
    assert download(session, f"https://{REPO}/hop", 10) == b"0123456789"


@pytest.mark.parametrize("location", ["http://plain.example/ten", f"http://{REPO}/ten"])
def test_an_http_redirect_is_refused_before_it_is_sent(release_updates, http, web, location):
    web.route("plain.example", "/ten", Reply(body=b"0123456789"))
    web.route(REPO, "/insecure", Reply.redirect(location))
    web.route(REPO, "/through", Reply.redirect(f"https://{REPO}/insecure"))
    web.clear_log()
    with pytest.raises(release_updates.ReleaseError, match="^Insecure update redirect$"):
        release_updates.download(http.Session(), f"https://{REPO}/through", 10)
    assert "http" not in [r.scheme for r in web.log]  # the plain listener saw nothing
    assert [r.path for r in web.log if r.scheme == "https"] == ["/through", "/insecure"]


def test_a_redirect_body_is_not_read(release_updates, http, web):
    def endless():
        while True:
            yield b"x" * 65536

    # A 302 whose body would be 200 MiB and more: only the hop's head counts.
    web.route(REPO, "/big-hop", Reply(status=302, headers=[("Location", f"https://{REPO}/ten")], chunks=endless()))
    web.route(REPO, "/ten", Reply(body=b"0123456789"))
    started = time.monotonic()
    assert release_updates.download(http.Session(), f"https://{REPO}/big-hop", 10) == b"0123456789"
    assert time.monotonic() - started < 10


def test_oversized_and_trickling_downloads(release_updates, http, web):
    session = http.Session()
    web.route(REPO, "/big", Reply(body=b"x" * (8388608 + 1)))
    with pytest.raises(release_updates.ReleaseError, match="^Update exceeds size limit$"):
        release_updates.download(session, f"https://{REPO}/big", 8388608)

    def endless():
        while True:
            yield b"x" * 65536

    web.route(REPO, "/endless", Reply(chunks=endless()))
    with pytest.raises(release_updates.ReleaseError, match="^Update exceeds size limit$"):
        release_updates.download(session, f"https://{REPO}/endless", 67108864)


def test_a_trickling_repository_is_abandoned_at_the_deadline(release_updates, http, addon, repository, web):
    def trickle():
        while True:
            time.sleep(0.5)
            yield b"0"

    url = repository()
    web.route(REPO, f"/zips/{ID}/{ID}-1.0.1.zip.sha256", Reply(chunks=trickle()))
    started = time.monotonic()
    with pytest.raises(http.Timeout):
        install(release_updates, http, addon, url)
    # 256 bytes at two a second would take two minutes; the checksum's deadline ends it sooner.
    assert time.monotonic() - started < 30
    assert tree(addon)["main.py"] == b"# old\n" and not staging_left(addon)


def write_manifest(addon, text):
    (addon / "addon.xml").write_text(text)


def test_find_release(release_updates, http, web, addon, repository):
    session = http.Session()
    find = release_updates.find_release
    url = repository(version="1.0.1")
    candidate, found = find(str(addon), session)
    assert found == url and candidate.get("id") == ID and candidate.get("version") == "1.0.1"
    assert isinstance(candidate, ET.Element)
    for offered, installed, newer in [("1.10", "1.9", True), ("1.2.1", "1.2", True), ("1.2", "1.2.0", False),
                                      ("1.1", "1.2", False)]:
        write_manifest(addon, manifest_text(installed))
        repository(version=offered)
        assert (find(addon, session) is not None) is newer, (offered, installed)
    # The first entry of the id counts; the package lies below the datadir without its trailing slashes.
    write_manifest(addon, manifest_text("1.0", extensions=(
        '<extension point="xbmc.addon.repository"/><extension point="xbmc.addon.repository">'
        f'<dir><info>https://{REPO}/addons.xml</info><datadir>https://{REPO}/zips///</datadir></dir></extension>')))
    repository(index=index_text(("other", "9"), (ID, "1.3"), (ID, "2.0")), version="1.3")
    assert find(addon, session)[1] == f"https://{REPO}/zips/{ID}/{ID}-1.3.zip"


def test_find_release_failures(release_updates, http, web, addon, repository):
    session = http.Session()
    find = release_updates.find_release
    Error = release_updates.ReleaseError
    repository(index=index_text(("other", "2")))
    with pytest.raises(Error, match="^Addon missing from repository$"):
        find(addon, session)
    repository(index=index_text((ID, None)))
    with pytest.raises(Error, match="^Unsupported release version$"):
        find(addon, session)
    repository(index="<addons><addon")
    with pytest.raises(ET.ParseError):
        find(addon, session)
    write_manifest(addon, manifest_text(extensions='<extension point="xbmc.python.pluginsource"/>'))
    with pytest.raises(Error, match="^Repository configuration is unavailable$"):
        find(addon, session)
    write_manifest(addon, manifest_text(extensions='<extension point="xbmc.addon.repository"><dir/></extension>'))
    with pytest.raises(Error, match="^Updates require HTTPS$"):
        find(addon, session)
    (addon / "addon.xml").unlink()
    with pytest.raises(FileNotFoundError):
        find(addon, session)


# ---- Release installation.

def install(release_updates, http, addon, url, version="1.0.1", validate=None):
    candidate = ET.Element("addon", {"id": ID, "version": version})
    return release_updates.install_release(str(addon), candidate, url, http.Session(), validate)


def test_install_replaces_the_addon_folder(release_updates, http, addon, repository):
    seen = []
    url = repository(package(requires='<requires><import addon="xbmc.python"/></requires>'))
    assert install(release_updates, http, addon, url, validate=seen.append) == "1.0.1"
    assert tree(addon) == {"addon.xml": manifest_text("1.0.1", requires='<requires><import addon="xbmc.python"/></requires>').encode(),
                           "main.py": b"# new\n", "resources/lib/updates.py": b"# new\n",
                           "lib/1.0.1-newbuild/addon_core.so": b"new"}
    assert not staging_left(addon)
    (manifest,) = seen
    assert manifest.get("version") == "1.0.1" and [i.get("addon") for i in manifest.findall("requires/import")] == ["xbmc.python"]


def patched(body, name, local_at, central_at, change):
    """The package with one field of an entry's local and central headers changed (little-endian 32-bit
    at the given offsets of the two headers)."""
    data = bytearray(body)
    encoded = name.encode()
    for signature, name_at, field_at in ((b"PK\x03\x04", 30, local_at), (b"PK\x01\x02", 46, central_at)):
        at = 0
        while (at := data.find(signature, at)) >= 0:
            if data[at + name_at:at + name_at + len(encoded)] == encoded:
                value, = struct.unpack_from("<I", data, at + field_at)
                struct.pack_into("<I", data, at + field_at, change(value))
            at += 4
    return bytes(data)


def lying_size(body, name):
    """The declared size of one entry raised by five bytes."""
    return patched(body, name, 22, 24, lambda size: size + 5)


def encrypted(body, name):
    """One entry marked as encrypted (bit 0 of its flags, beside the version needed in both headers)."""
    return patched(body, name, 4, 6, lambda value: value | (1 << 16))


HOSTILE = {
    "link": [(entry(f"{ID}/evil", mode=0o120777), "/etc/passwd")],
    "climb": [(entry(f"{ID}/../escaped"), "x")],
    "absolute": [(entry(f"/{ID}/x"), "x")],
    "other add-on": [(entry("other.addon/main.py"), "x")],
    "bare name": [(entry("main.py"), "x")],
    "backslash": [(entry(f"{ID}\\x"), "x")],
    "colon": [(entry(f"{ID}/a:b"), "x")],
    "control character": [(entry(f"{ID}/a\x01b"), "x")],
    "repeated": [(entry(f"./{ID}//main.py"), "x")],
    "repeated exactly": [(entry(f"{ID}/main.py"), "x")],
    "bzip2": [(entry(f"{ID}/packed", method=zipfile.ZIP_BZIP2), "x" * 100)],
    "fifo": [(entry(f"{ID}/pipe", mode=0o010644), "")],
}


@pytest.mark.filterwarnings("ignore:Duplicate name")
@pytest.mark.parametrize("name", list(HOSTILE))
def test_unsafe_entries_are_refused_before_anything_is_extracted(release_updates, http, addon, repository, name):
    before = tree(addon)
    url = repository(package(extra=HOSTILE[name]))
    with pytest.raises(release_updates.ReleaseError, match="^Unsafe archive entry$"):
        install(release_updates, http, addon, url)
    assert tree(addon) == before and not staging_left(addon)
    assert not (addon.parent / "escaped").exists()


@pytest.mark.parametrize("body, error", [
    (lambda: lying_size(package(), f"{ID}/main.py"), zipfile.BadZipFile),
    (lambda: encrypted(package(), f"{ID}/main.py"), "Unsafe archive entry"),
    (lambda: b"not a zip archive", zipfile.BadZipFile),
    (lambda: package(drop=("main.py",)), "Invalid update package"),
    (lambda: package(drop=("lib/1.0.1-newbuild/addon_core.so",)), "Invalid update package"),
    (lambda: package(build=""), "Invalid update package"),
    (lambda: package(drop=("addon.xml",)), FileNotFoundError),
])
def test_bad_packages_leave_the_addon_untouched(release_updates, http, addon, repository, body, error):
    before = tree(addon)
    url = repository(body())
    if isinstance(error, str):
        with pytest.raises(release_updates.ReleaseError, match=f"^{error}$"):
            install(release_updates, http, addon, url)
    else:
        with pytest.raises(error):
            install(release_updates, http, addon, url)
    assert tree(addon) == before and not staging_left(addon)


def test_the_staged_version_must_be_the_index_text(release_updates, http, addon, repository):
    url = repository(package("1.0.1.0"), version="1.0.1")
    with pytest.raises(release_updates.ReleaseError, match="^Invalid update package$"):
        install(release_updates, http, addon, url)


@pytest.mark.parametrize("checksum, error", [
    (lambda digest: digest.upper() + "\n", None),
    (lambda digest: digest + "  package.zip\n", "Update checksum mismatch"),
    (lambda digest: digest[:63], "Update checksum mismatch"),
    (lambda digest: digest + "0", "Update checksum mismatch"),
    (lambda digest: "0" * 64, "Update checksum mismatch"),
    (lambda digest: digest + " " * 193, "Update exceeds size limit"),
])
def test_checksum_file(release_updates, http, addon, repository, checksum, error):
    body = package()
    url = repository(body, checksum=checksum(hashlib.sha256(body).hexdigest()))
    if error is None:
        assert install(release_updates, http, addon, url) == "1.0.1"
    else:
        with pytest.raises(release_updates.ReleaseError, match=f"^{error}$"):
            install(release_updates, http, addon, url)
        assert tree(addon)["main.py"] == b"# old\n"


def test_a_linked_addon_folder_is_refused(release_updates, http, addon, repository, tmp_path):
    linked = tmp_path / "linked"
    linked.mkdir()
    os.symlink(addon, linked / ID)
    url = repository()
    with pytest.raises(release_updates.ReleaseError, match="^Linked addon directory cannot be updated$"):
        install(release_updates, http, linked / ID, url)
    assert tree(addon)["main.py"] == b"# old\n"


def test_a_failing_validate_leaves_the_addon_untouched(release_updates, http, addon, repository):
    def refuse(manifest):
        raise release_updates.ReleaseError("Update canceled")

    before = tree(addon)
    with pytest.raises(release_updates.ReleaseError, match="^Update canceled$"):
        install(release_updates, http, addon, repository(), validate=refuse)
    assert tree(addon) == before and not staging_left(addon)


def test_a_leftover_of_a_killed_run_is_removed_by_the_next(release_updates, http, addon, repository, monkeypatch):
    leftover = addon.parent / ".pelmora-update-killed"
    (leftover / "stage" / ID).mkdir(parents=True)
    (leftover / "stage" / ID / "main.py").write_text("# old\n")
    repository(version="1.0.0")  # nothing newer: the run still cleans up
    kodi = FakeKodi(monkeypatch, addon)
    release_updates.run(ID)
    assert not staging_left(addon)
    assert kodi.notices == [("[B]PELMORA[/B]", "[B]VOCÊ JÁ ESTÁ USANDO A VERSÃO MAIS RECENTE.[/B]", "info")]


# ---- The update run, with stand-ins for Kodi's modules.

class FakeKodi:
    """Stand-ins for Kodi's modules, in sys.modules for the test."""

    def __init__(self, monkeypatch, addon, settings=None, playing=0, enabled=(), abort_at=None, cancel_at=None):
        self.calls = []
        self.notices = []
        self.properties = {}
        self.settings = settings or {}
        self.playing = playing
        self.enabled = set(enabled)
        self.waits = 0
        # A profile folder of its own: the update gate refuses a second run within a second of the last.
        FakeKodi.runs = getattr(FakeKodi, "runs", 0) + 1
        self.profile = str(addon.parent.parent / f"profile-{FakeKodi.runs}")
        kodi = self

        xbmc = types.ModuleType("xbmc")

        class Monitor:
            def abortRequested(self):
                return False

            def waitForAbort(self, seconds):
                kodi.waits += 1
                kodi.calls.append(("wait", seconds))
                return abort_at is not None and kodi.waits >= abort_at

        class Player:
            def isPlaying(self):
                if kodi.playing:
                    kodi.playing -= 1
                    return True
                return False

        def executebuiltin(command, wait=False):
            kodi.calls.append(("builtin", command, wait, tree(addon).get("main.py")))

        def getCondVisibility(condition):
            kodi.calls.append(("condition", condition))
            return condition in kodi.enabled

        xbmc.Monitor, xbmc.Player, xbmc.executebuiltin, xbmc.getCondVisibility = Monitor, Player, executebuiltin, getCondVisibility

        xbmcaddon = types.ModuleType("xbmcaddon")

        class Addon:
            def __init__(self, id=None):
                assert id == ID

            def getSetting(self, key):
                return kodi.settings.get(key, "")

            def getAddonInfo(self, key):
                return {"path": str(addon), "profile": kodi.profile}[key]

        xbmcaddon.Addon = Addon
        xbmcvfs = types.ModuleType("xbmcvfs")
        xbmcvfs.translatePath = lambda path: path

        xbmcgui = types.ModuleType("xbmcgui")
        xbmcgui.NOTIFICATION_INFO, xbmcgui.NOTIFICATION_ERROR = "info", "error"

        class Window:
            def __init__(self, id):
                assert id == 10000

            def setProperty(self, key, value):
                kodi.properties[key] = value
                kodi.calls.append(("set", key, value))

            def clearProperty(self, key):
                kodi.properties.pop(key, None)
                kodi.calls.append(("clear", key))

        class Dialog:
            def notification(self, heading, message, icon=None, time=None, sound=None):
                kodi.notices.append((heading, message, icon))

        class DialogProgress:
            def __init__(self):
                self.updates = 0

            def create(self, heading, text):
                kodi.calls.append(("progress", text))

            def update(self, percentage, text):
                self.updates += 1
                kodi.calls.append(("progress", percentage, text))

            def iscanceled(self):
                return cancel_at is not None and self.updates >= cancel_at

            def close(self):
                kodi.calls.append(("close",))

        xbmcgui.Window, xbmcgui.Dialog, xbmcgui.DialogProgress = Window, Dialog, DialogProgress
        for module in (xbmc, xbmcaddon, xbmcvfs, xbmcgui):
            monkeypatch.setitem(sys.modules, module.__name__, module)


def test_a_manual_run_installs_and_announces(release_updates, http, addon, repository, monkeypatch):
    repository()
    kodi = FakeKodi(monkeypatch, addon, playing=2)
    release_updates.run(ID)
    assert tree(addon)["main.py"] == b"# new\n" and not staging_left(addon)
    assert kodi.notices == [("[B]PELMORA[/B]", "[B]ATUALIZADO PARA A VERSÃO 1.0.1. REABRA O ADDON PARA CONTINUAR.[/B]", "info")]
    builtins = [call[1:] for call in kodi.calls if call[0] == "builtin"]
    # Home before the swap, the add-ons reloaded after it.
    assert builtins == [("ActivateWindow(Home)", True, b"# old\n"), ("UpdateLocalAddons", False, b"# new\n")]
    assert kodi.calls.count(("progress", 25, "[B]AGUARDANDO A REPRODUÇÃO TERMINAR PARA ATUALIZAR...[/B]")) == 2
    assert ("wait", 5) in kodi.calls and ("wait", 0.5) in kodi.calls
    assert kodi.calls[0] == ("set", "Pelmora.UpdateRunning", "true") and kodi.calls[-1] == ("clear", "Pelmora.UpdateRunning")


def test_an_automatic_run_obeys_the_setting(release_updates, http, addon, repository, monkeypatch, web):
    repository()
    kodi = FakeKodi(monkeypatch, addon, settings={"automatic_updates": "false"})
    release_updates.run(ID, True)
    assert kodi.calls == [] and not web.log
    kodi = FakeKodi(monkeypatch, addon, settings={"automatic_updates": "False"})
    release_updates.run(ID, automatic=True)
    assert tree(addon)["main.py"] == b"# new\n"
    assert [n[1] for n in kodi.notices] == ["[B]ATUALIZADO PARA A VERSÃO 1.0.1. REABRA O ADDON PARA CONTINUAR.[/B]"]


FAILED = ("[B]PELMORA[/B]", "[B]NÃO FOI POSSÍVEL ATUALIZAR AGORA. TENTE NOVAMENTE MAIS TARDE.[/B]", "error")


@pytest.mark.parametrize("requires, enabled, installed", [
    ('<import addon="xbmc.python" version="3.0.0"/><import addon="script.x" optional="true"/>', (), True),
    ('<import addon="script.module.y"/>', ("System.AddonIsEnabled(script.module.y)",), True),
    ('<import addon="script.module.y"/>', (), False),
    ('<import addon="script.x" optional="True"/>', (), False),
    ('<import addon="a),System.Platform.Android,(b"/>', (), False),
    ('<import/>', (), False),
])
def test_dependencies_of_the_staged_package(release_updates, http, addon, repository, monkeypatch,
                                            requires, enabled, installed):
    repository(package(requires=f"<requires>{requires}</requires>"))
    kodi = FakeKodi(monkeypatch, addon, enabled=enabled)
    release_updates.run(ID)
    assert (tree(addon)["main.py"] == b"# new\n") is installed
    if not installed:
        assert kodi.notices == [FAILED] and not staging_left(addon)
    # A name that is not a plain add-on id never reaches a Kodi condition.
    assert all(call[1].count("(") == 1 for call in kodi.calls if call[0] == "condition")


@pytest.mark.parametrize("reply", [
    Reply(status=500),
    Reply(body=b"<addons"),
    Reply.redirect("http://plain.example/addons.xml"),
])
def test_a_failed_manual_run_shows_one_notice_and_an_automatic_one_none(release_updates, http, addon, monkeypatch,
                                                                      web, reply):
    web.route(REPO, "/addons.xml", reply)
    kodi = FakeKodi(monkeypatch, addon)
    release_updates.run(ID)
    assert kodi.notices == [FAILED] and kodi.properties == {}
    kodi = FakeKodi(monkeypatch, addon)
    release_updates.run(ID, True)
    assert kodi.notices == []


def test_wrong_checksum_and_kodi_stop_before_the_swap(release_updates, http, addon, repository, monkeypatch):
    repository(checksum="0" * 64)
    kodi = FakeKodi(monkeypatch, addon)
    release_updates.run(ID)
    assert kodi.notices == [FAILED]
    repository()
    kodi = FakeKodi(monkeypatch, addon, abort_at=1)
    release_updates.run(ID)
    assert kodi.notices == [FAILED] and tree(addon)["main.py"] == b"# old\n"


def test_a_cancelled_wait_ends_silently(release_updates, http, addon, repository, monkeypatch):
    repository()
    kodi = FakeKodi(monkeypatch, addon, playing=5, cancel_at=1)
    release_updates.run(ID)
    assert kodi.notices == [] and tree(addon)["main.py"] == b"# old\n"


def test_a_second_run_is_refused_while_the_gate_is_held(release_updates, http, addon, repository, monkeypatch):
    repository()
    kodi = FakeKodi(monkeypatch, addon)
    import resources.lib.actions as actions

    with actions.ActionGate(kodi.profile, "updates", "other") as held:
        assert held
        release_updates.run(ID)
        release_updates.run(ID, True)
    assert [n[1] for n in kodi.notices] == ["[B]AGUARDE, UMA VERIFICAÇÃO JÁ FOI SOLICITADA.[/B]"]
    assert tree(addon)["main.py"] == b"# old\n"


def test_installations_in_successive_and_concurrent_subinterpreters(fresh_python, addon_dir, web, repository,
                                                                   tmp_path, monkeypatch):
    """Each interpreter installs the release into an add-on folder of its own: libzip and pugixml serve
    every interpreter of the process, several at once."""
    for name, value in web.env.items():
        monkeypatch.setenv(name, value)
    repository()
    code = textwrap.dedent(f'''
        import os, sys
        sys.path.insert(0, {addon_dir!r})
        import native_import
        native_import.install()
        import resources.lib.release_updates as release_updates
        import resources.lib.sources.shared.http as http
        root = os.path.join({str(tmp_path)!r}, "run-" + str(RUN), {ID!r})
        os.makedirs(os.path.join(root, "lib"))
        with open(os.path.join(root, "addon.xml"), "w") as manifest:
            manifest.write({manifest_text()!r})
        session = http.Session()
        candidate, url = release_updates.find_release(root, session)
        assert release_updates.install_release(root, candidate, url, session) == "1.0.1"
        with open(os.path.join(root, "main.py")) as main:
            assert main.read() == "# new\\n"
        session.close()
    ''')
    out = fresh_python(f"""
        import threading
        import _xxsubinterpreters as interpreters
        CODE = {code!r}
        runs = iter(range(1000))
        def run(interpreter):
            interpreters.run_string(interpreter, f"RUN = {{next(runs)}}\\n" + CODE)
        for _ in range(5):
            interpreter = interpreters.create()
            run(interpreter)
            interpreters.destroy(interpreter)
        errors = []
        def work():
            interpreter = interpreters.create()
            try:
                run(interpreter)
            except Exception as error:
                errors.append(repr(error))
            interpreters.destroy(interpreter)
        threads = [threading.Thread(target=work) for _ in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(errors)
    """, env=dict(os.environ))
    assert out.strip() == "[]"


def install_elsewhere(addon_dir, addon, url, env, prelude="", validate="None"):
    """Runs install_release for 1.0.1 into addon in a new python process, after the code in prelude."""
    code = textwrap.dedent(f'''
        import os, signal, sys, types
        import xml.etree.ElementTree as ET
        sys.path.insert(0, {addon_dir!r})
        import native_import
        native_import.install()
        import resources.lib.release_updates as release_updates
        import resources.lib.sources.shared.http as http
    ''') + textwrap.dedent(prelude) + textwrap.dedent(f'''
        candidate = ET.Element("addon", {{"id": {ID!r}, "version": "1.0.1"}})
        release_updates.install_release({str(addon)!r}, candidate, {url!r}, http.Session(), {validate})
    ''')
    return subprocess.run([sys.executable, "-c", code], env={**os.environ, **env}, capture_output=True)


@pytest.mark.parametrize("when", ["download", "staged"])
def test_an_installing_process_killed_before_the_swap(addon_dir, web, repository, addon, release_updates, http,
                                                     monkeypatch, when):
    """A real process killed while the package downloads (from Kodi's abort test between chunks) or once it is
    staged (from validate): the add-on folder keeps the old release whole, and the next run, finding its
    manifest valid, removes what the killed one left."""
    url = repository(package(extra=[(entry(f"{ID}/padding"), os.urandom(300000))]))
    before = tree(addon)
    prelude = f'''
        def kill(*args):
            os.kill(os.getpid(), signal.SIGKILL)

        class Monitor:
            chunks = 0
            def abortRequested(self):
                Monitor.chunks += 1
                if {when!r} == "download" and Monitor.chunks == 2:
                    kill()
                return False

        sys.modules["xbmc"] = types.SimpleNamespace(Monitor=Monitor)
    '''
    result = install_elsewhere(addon_dir, addon, url, web.env, prelude, validate="kill")
    assert result.returncode == -9, result.stderr
    assert tree(addon) == before
    if when == "staged":
        (staged,) = staging_left(addon)
        assert (addon.parent / staged / "stage" / ID / "main.py").read_text() == "# new\n"
    else:
        assert not staging_left(addon)
    repository(version="1.0.0")
    FakeKodi(monkeypatch, addon)
    release_updates.run(ID, True)
    assert not staging_left(addon) and tree(addon) == before


# Preloaded into an installing process: around the renames and removals the installation makes (the
# exchange through syscall(SYS_renameat2), rename(), unlink(), rmdir()), it kills its own process with
# SIGKILL at the first call named KILL_CALL on a path matching the fnmatch pattern KILL_PATH, KILL_WHEN
# "before" or "after" the real call, and appends each such call that ran to CALL_LOG ("name path other
# flags result"). syscall() reads six arguments whatever the call, as the C library's own does.
KILL_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int seen;

static int chosen(const char* name, const char* path, const char* other) {
  const char* call = getenv("KILL_CALL");
  const char* pattern = getenv("KILL_PATH");
  if (!call || !pattern || strcmp(call, name) != 0) return 0;
  if (fnmatch(pattern, path, 0) != 0 && !(other && fnmatch(pattern, other, 0) == 0)) return 0;
  return __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) == 1;
}

static void kill_at(int chosen, const char* when) {
  const char* at = getenv("KILL_WHEN");
  if (chosen && at && strcmp(at, when) == 0) kill(getpid(), SIGKILL);
}

static long done(int chosen, const char* name, const char* path, const char* other, long flags, long result) {
  int number = errno;
  const char* file = getenv("CALL_LOG");
  FILE* log = file ? fopen(file, "a") : NULL;
  if (log) {
    fprintf(log, "%s %s %s %ld %ld\n", name, path, other ? other : "-", flags, result);
    fclose(log);
  }
  kill_at(chosen, "after");
  errno = number;
  return result;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(list, long);
  va_end(list);
  long (*real)(long, ...) = REAL("syscall", long (*)(long, ...));
  if (number != SYS_renameat2) return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  const char* from = (const char*)a[1];
  const char* to = (const char*)a[3];
  int pick = chosen("renameat2", from, to);
  kill_at(pick, "before");
  long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  return done(pick, "renameat2", from, to, a[4], result);
}

int rename(const char* from, const char* to) {
  int pick = chosen("rename", from, to);
  kill_at(pick, "before");
  int result = REAL("rename", int (*)(const char*, const char*))(from, to);
  return (int)done(pick, "rename", from, to, 0, result);
}

int unlink(const char* path) {
  int pick = chosen("unlink", path, NULL);
  kill_at(pick, "before");
  int result = REAL("unlink", int (*)(const char*))(path);
  return (int)done(pick, "unlink", path, NULL, 0, result);
}

int rmdir(const char* path) {
  int pick = chosen("rmdir", path, NULL);
  kill_at(pick, "before");
  int result = REAL("rmdir", int (*)(const char*))(path);
  return (int)done(pick, "rmdir", path, NULL, 0, result);
}
"""


@pytest.fixture(scope="module")
def kill_shim(tmp_path_factory):
    folder = tmp_path_factory.mktemp("kill_shim")
    (folder / "kill_shim.c").write_text(KILL_SHIM)
    shim = folder / "kill_shim.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(shim), str(folder / "kill_shim.c"), "-ldl"], check=True)
    return shim


STAGING = "*/.pelmora-update-*"


@pytest.mark.parametrize("kill, root, left", [
    # At the swap: just before and just after the exchange of the staged folder and the add-on folder.
    (("renameat2", STAGING, "before"), "old", "new"),
    (("renameat2", STAGING, "after"), "new", "old"),
    # During clean-up: once the first entry of the old copy is gone, and before the staging folder goes.
    (("unlink", f"{STAGING}/stage/{ID}/*", "after"), "new", "old less one"),
    (("rmdir", "*/.pelmora-update-??????", "before"), "new", "nothing"),
    # Not killed: the swap is the one exchange, never the two renames.
    (None, "new", None),
], ids=["before-exchange", "after-exchange", "first-old-entry-removed", "before-staging-removed", "clean"])
def test_an_installing_process_killed_at_the_swap_and_during_clean_up(addon_dir, web, repository, addon,
                                                                     release_updates, http, monkeypatch,
                                                                     kill_shim, tmp_path, kill, root, left):
    """A real process killed with SIGKILL at a rename or removal of the installation leaves the add-on folder
    holding the whole old tree or the whole new one; the next run removes what it left beside the folder and
    installs the release, or finds it installed."""
    body = package()
    url = repository(body)
    with zipfile.ZipFile(io.BytesIO(body)) as archive:
        trees = {"old": tree(addon), "new": {name.split("/", 1)[1]: archive.read(name) for name in archive.namelist()}}
    log = tmp_path / "calls.log"
    env = {**web.env, "LD_PRELOAD": str(kill_shim), "CALL_LOG": str(log)}
    env.update(zip(("KILL_CALL", "KILL_PATH", "KILL_WHEN"), kill or ()))
    result = install_elsewhere(addon_dir, addon, url, env)
    assert result.returncode == (-9 if kill else 0), result.stderr
    assert tree(addon) == trees[root]

    # The kill came exactly where it was meant to: the staging folder holds what that moment leaves.
    staged = staging_left(addon)
    if left is None:
        assert staged == []
    else:
        (staged,) = staged
        held = tree(addon.parent / staged / "stage" / ID)
        if left == "old less one":
            assert len(held) == len(trees["old"]) - 1 and held.items() <= trees["old"].items()
        elif left == "nothing":
            assert os.listdir(addon.parent / staged) == []
        else:
            assert held == trees[left]
    # The swap is one successful exchange (flags 2, RENAME_EXCHANGE) of the staged folder and the add-on
    # folder, and no rename of either.
    calls = [line.split() for line in log.read_text().splitlines()] if log.exists() else []
    swaps = [call for call in calls if call[0] in ("renameat2", "rename") and
             (fnmatch.fnmatch(call[1], STAGING) or str(addon) in call[1:3])]
    assert [call[0] for call in swaps] == ([] if kill == ("renameat2", STAGING, "before") else ["renameat2"])
    assert all(fnmatch.fnmatch(call[1], f"{STAGING}/stage/{ID}") and call[2:] == [str(addon), "2", "0"]
               for call in swaps)

    kodi = FakeKodi(monkeypatch, addon)
    release_updates.run(ID)
    assert tree(addon) == trees["new"] and not staging_left(addon)
    notice = ("ATUALIZADO PARA A VERSÃO 1.0.1. REABRA O ADDON PARA CONTINUAR." if root == "old"
              else "VOCÊ JÁ ESTÁ USANDO A VERSÃO MAIS RECENTE.")
    assert [text for _, text, _ in kodi.notices] == [f"[B]{notice}[/B]"]
