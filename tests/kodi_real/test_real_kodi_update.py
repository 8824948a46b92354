"""The self-update inside a real Kodi 20: a manual check from the add-on's own entry replaces the installed
release by a newer one from the add-on repository, and the next plugin request in the same Kodi process runs
the new build.

The fake web serves the add-on repository on the host that the built add-on's manifest declares, and a
catalogue page for the home listing on the add-on's site host. The add-on's own HTTP session names the
running build's version in its User-Agent (on the notice and the repository), and Kodi's process maps the
native module that its interpreters loaded. The newer release is the built add-on with another version and
another build id written into a copy (into the native module, its folder's name, the manifest and the import
hook; each as long as before, so that the module's image stays valid), packed as the repository's package
with its SHA-256 file. The tests run in file order on one Kodi; the last one quits it.
"""
import hashlib
import io
import os
import re
import shutil
import subprocess
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
import zipfile

import pytest

from kodi_real.harness import ADDON_ID
from servers.fakeweb import Reply
from support.site_pages import site_page

PLUGIN = f"plugin://{ADDON_ID}/"
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE = "addon_core.so"
UPDATE_SCRIPT = os.path.join("resources", "lib", "updates.py")
REQUEST_TIMEOUT = 15
RUN_TIMEOUT = 60


def native_folder(addon_root):
    (folder,) = os.listdir(os.path.join(addon_root, "lib"))
    return folder


def next_version(version):
    """The version one above `version` in its last number (1.0.0 -> 1.0.1)."""
    *head, last = version.split(".")
    return ".".join([*head, str(int(last) + 1)])


def make_release(addon_dir, folder, version):
    """The built add-on as another release: `version` and another build id. Returns its package (zip bytes),
    its manifest text and its native folder's name."""
    old_folder = native_folder(addon_dir)
    old_version, build_id = old_folder.rsplit("-", 1)
    assert len(version) == len(old_version) and version != old_version
    other_id = build_id[::-1] if build_id[::-1] != build_id else "0" * len(build_id)
    new_folder = f"{version}-{other_id}"
    root = os.path.join(folder, ADDON_ID)
    shutil.copytree(addon_dir, root)
    shutil.rmtree(os.path.join(root, "__pycache__"))
    os.rename(os.path.join(root, "lib", old_folder), os.path.join(root, "lib", new_folder))
    module = os.path.join(root, "lib", new_folder, NATIVE)
    with open(module, "rb") as file:
        image = file.read()
    # The build id and the version each end a string of the image (the version's bytes may be the tail of a
    # longer string that names it).
    for old, new in ((build_id, other_id), (old_version + "\0", version + "\0")):
        assert image.count(old.encode()) > 0, old
        image = image.replace(old.encode(), new.encode())
    with open(module, "wb") as file:
        file.write(image)
    manifest_path = os.path.join(root, "addon.xml")
    with open(manifest_path, encoding="utf-8") as file:
        manifest = file.read()
    manifest, count = re.subn(r'(<addon\b[^>]*\bversion=")' + re.escape(old_version) + '"', rf'\g<1>{version}"',
                              manifest, count=1)
    assert count == 1
    with open(manifest_path, "w", encoding="utf-8") as file:
        file.write(manifest)
    hook = os.path.join(root, "native_import.py")
    with open(hook, encoding="utf-8") as file:
        text = file.read()
    assert old_folder in text
    with open(hook, "w", encoding="utf-8") as file:
        file.write(text.replace(old_folder, new_folder))
    # Shipped compiled, as the build ships it.
    subprocess.run(["/usr/bin/python3", os.path.join(REPO_ROOT, "tools", "compile_python.py"), hook], check=True)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for where, folders, files in os.walk(root):
            folders.sort()
            for name in sorted(files):
                path = os.path.join(where, name)
                archive.write(path, os.path.relpath(path, folder))
    return buffer.getvalue(), manifest, new_folder


class Repository:
    """The add-on repository that the built manifest declares: its index and its package folder."""

    def __init__(self, web, addon_dir, release_dir):
        self.web = web
        root = ElementTree.parse(os.path.join(addon_dir, "addon.xml")).getroot()
        self.installed_version = root.get("version")
        self.installed_folder = native_folder(addon_dir)
        directory = root.find("extension[@point='xbmc.addon.repository']/dir")
        self.index_url = directory.findtext("info")
        self.checksum_url = directory.findtext("checksum")
        self.datadir = directory.findtext("datadir")
        self.host = urllib.parse.urlsplit(self.index_url).hostname
        self.new_version = next_version(self.installed_version)
        self.package, manifest, self.new_folder = make_release(addon_dir, release_dir, self.new_version)
        self.new_manifest = re.sub(r"^<\?xml[^>]*\?>\s*", "", manifest)
        self.package_url = urllib.parse.urljoin(self.datadir, f"{ADDON_ID}/{ADDON_ID}-{self.new_version}.zip")
        with open(os.path.join(addon_dir, "addon.xml"), encoding="utf-8") as file:
            self.offer(re.sub(r"^<\?xml[^>]*\?>\s*", "", file.read()))

    def offer(self, manifest):
        """Publishes an index that lists one release of the add-on: its manifest."""
        index = f'<?xml version="1.0" encoding="UTF-8"?>\n<addons>\n{manifest}</addons>\n'.encode()
        self.web.route(self.host, urllib.parse.urlsplit(self.index_url).path, Reply(body=index))
        self.web.route(self.host, urllib.parse.urlsplit(self.checksum_url).path,
                       Reply(body=hashlib.md5(index).hexdigest()))

    def publish_new_release(self):
        path = urllib.parse.urlsplit(self.package_url).path
        self.web.route(self.host, path, Reply(body=self.package, headers=[("Content-Type", "application/zip")]))
        self.web.route(self.host, path + ".sha256", Reply(body=hashlib.sha256(self.package).hexdigest() + "\n"))
        self.offer(self.new_manifest)

    def requests(self, since):
        """The paths asked for here, from entry `since` of the fake web's log on."""
        return [urllib.parse.urlsplit(request.path).path for request in self.web.log[since:]
                if request.host == self.host and request.method == "GET"]


# Before the Kodi of this module starts: the repository, and the catalogue site behind the home listing.
@pytest.fixture(scope="module", autouse=True)
def repository(web, addon_dir, addon_modules, tmp_path_factory):
    import resources.lib.sources.providers.primary.policy as policy

    page = site_page("category_page.html", policy.VOD_HOME, policy.TV_HOME)
    web.route(urllib.parse.urlsplit(policy.VOD_HOME).hostname, "/*", Reply(body=page))
    yield Repository(web, addon_dir, tmp_path_factory.mktemp("release"))
    # The fake web serves every test module: the requests of this module's Kodi stay out of the others' view.
    web.clear_log()


@pytest.fixture(scope="module")
def own_hosts(addon_modules, repository):
    """The hosts that the add-on's own session talks to on a home visit and its background check (the notice
    and the repository): its requests name the running build's version in their User-Agent."""
    import resources.lib.config as config

    return {urllib.parse.urlsplit(config.NOTICE_URL).hostname, repository.host}


def user_agents(web, hosts, since):
    return {request.header("User-Agent") for request in web.log[since:]
            if request.host in hosts and request.method != "CONNECT"}


def ended_runs(kodi, script, since, count):
    """Waits until `count` runs of `script` logged after offset `since` have ended; returns those runs."""
    runs = kodi.wait_for_runs(script, since, count, RUN_TIMEOUT)
    assert sum(run.ended for run in runs) >= count, runs
    return runs


# When the add-on's home was last asked for: the add-on refuses a request that repeats the one before it
# within its repeat window, as a duplicate of one already received, so a repeat waits the window out.
LAST_HOME_REQUEST = [0.0]


def wait_out_repeat_window():
    import resources.lib.config as config

    time.sleep(max(0.0, LAST_HOME_REQUEST[0] + config.ACTION_REPEAT_INTERVAL + 0.05 - time.monotonic()))


def home_visit(kodi):
    """The add-on's home through JSON-RPC, and the background check it asks for; returns the home's entries."""
    wait_out_repeat_window()
    since = kodi.log_size()
    reply = kodi.request("Files.GetDirectory", {"directory": PLUGIN, "media": "video", "properties": ["file"]},
                         timeout=REQUEST_TIMEOUT)
    LAST_HOME_REQUEST[0] = time.monotonic()
    assert "result" in reply, reply
    (run,) = ended_runs(kodi, "main.py", since, 1)
    assert run.succeeded, run
    (check,) = ended_runs(kodi, UPDATE_SCRIPT, since, 1)
    assert check.succeeded, check
    assert kodi.python_failures(kodi.log_since(since)) == []
    return reply["result"].get("files", [])


def test_the_installed_release_serves_and_finds_no_newer_one(kodi, web, repository, own_hosts):
    assert kodi.addon_details()["addon"]["version"] == repository.installed_version
    since = len(web.log)
    entries = home_visit(kodi)
    assert "action=check_update" in " ".join(entry["file"] for entry in entries)
    # The background check found the repository's release already installed.
    assert repository.requests(since) == [urllib.parse.urlsplit(repository.index_url).path]
    assert user_agents(web, own_hosts, since) == {f"{ADDON_ID}/{repository.installed_version}"}
    assert native_folder(kodi.addon_path) == repository.installed_folder
    assert {os.path.dirname(path) for path in kodi.mapped_files(NATIVE)} == {
        os.path.join(kodi.addon_path, "lib", repository.installed_folder)}


def test_a_manual_update_from_the_home_entry_installs_the_new_release(kodi, web, repository):
    repository.publish_new_release()
    since, since_web = kodi.log_size(), len(web.log)
    # The user opens the add-on and selects its update entry: a script run of the update, with its progress
    # dialog, that returns Kodi to its home window before it swaps the add-on folder.
    wait_out_repeat_window()
    kodi.select_plugin_entry(PLUGIN, "action=check_update")
    LAST_HOME_REQUEST[0] = time.monotonic()
    (update,) = ended_runs(kodi, UPDATE_SCRIPT, since, 1)
    assert update.succeeded, update
    assert kodi.python_failures(kodi.log_since(since)) == []
    assert kodi.alive()
    path = urllib.parse.urlsplit(repository.package_url).path
    assert repository.requests(since_web) == [urllib.parse.urlsplit(repository.index_url).path, path, path + ".sha256"]
    manifest = ElementTree.parse(os.path.join(kodi.addon_path, "addon.xml")).getroot()
    assert manifest.get("version") == repository.new_version
    assert native_folder(kodi.addon_path) == repository.new_folder
    assert [name for name in os.listdir(os.path.dirname(kodi.addon_path)) if name.startswith(".pelmora-update-")] == []


def wait_until(condition, what):
    deadline = time.monotonic() + RUN_TIMEOUT
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.25)


def test_the_next_plugin_request_runs_the_new_build(kodi, web, repository, own_hosts, addon_modules):
    import resources.lib.config as config

    new_module = os.path.join(kodi.addon_path, "lib", repository.new_folder, NATIVE)
    assert new_module not in kodi.mapped_files(NATIVE)
    # The user opens the add-on again: its home, listed in Kodi's video window by a new interpreter run, which
    # loads the new build.
    wait_out_repeat_window()
    since_log, since_web = kodi.log_size(), len(web.log)
    kodi.show_folder(PLUGIN)
    LAST_HOME_REQUEST[0] = time.monotonic()
    (run,) = ended_runs(kodi, "main.py", since_log, 1)
    assert run.succeeded, run
    assert new_module in kodi.mapped_files(NATIVE)
    # The service sees the use (its first turn in use pings the counter) and, once the user has left, clears
    # the visit's marks: the next visit fetches the notice and asks for the background check again, both
    # through the new build's own HTTP session.
    counter_host = urllib.parse.urlsplit(config.WHOS_PING_URL).hostname
    wait_until(lambda: counter_host in {request.host for request in web.log[since_web:]}, "no counter ping in use")
    kodi.call("GUI.ActivateWindow", {"window": "home"})
    marks = ["Window(Home).Property(Pelmora.NoticeChecked)", "Window(Home).Property(Pelmora.UpdateChecked)"]
    wait_until(lambda: not any(kodi.call("XBMC.GetInfoLabels", {"labels": marks}).values()),
               "the service did not clear the visit's marks")
    since_web = len(web.log)
    assert home_visit(kodi)
    assert user_agents(web, own_hosts, since_web) == {f"{ADDON_ID}/{repository.new_version}"}
    assert native_folder(kodi.addon_path) == repository.new_folder
    assert kodi.python_failures(kodi.log_since(since_log)) == []
    assert kodi.alive()


def test_kodi_reads_the_new_manifest(kodi, repository):
    wait_until(lambda: kodi.addon_details()["addon"]["version"] == repository.new_version, "Kodi kept the old version")
    addon = kodi.addon_details()["addon"]
    assert (addon["version"], addon["enabled"]) == (repository.new_version, True)
    assert addon["path"].rstrip("/") == kodi.addon_path


def test_kodi_quits_cleanly_after_the_update(kodi):
    assert kodi.quit() == 0
    assert kodi.crashes() == []
    assert kodi.python_failures() == []
