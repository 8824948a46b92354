"""Shared fixtures: where the built add-on lies, and running code in a fresh interpreter with its modules."""
import os
import subprocess
import sys
import textwrap

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.environ.get("PELMORA_BUILD_DIR", os.path.join(REPO, "build"))
ADDON_DIR = os.environ.get("PELMORA_ADDON_DIR", os.path.join(BUILD_DIR, "addon", "plugin.video.pelmora"))
PYTHON = "/usr/bin/python3"

sys.path.insert(0, os.path.join(REPO, "tests"))


def _prelude():
    return textwrap.dedent(f"""\
        import sys
        sys.path.insert(0, {ADDON_DIR!r})
        import native_import
        native_import.install()
        import addon_core
        """)


@pytest.fixture(scope="session")
def addon_dir():
    if not os.path.isfile(os.path.join(ADDON_DIR, "addon.xml")):
        pytest.fail(f"the add-on is not built: {ADDON_DIR}")
    return ADDON_DIR


@pytest.fixture
def fresh_python(addon_dir):
    """Runs code in a new interpreter process that has the add-on's import hook installed (env: the process's
    environment, this one's by default)."""

    def run(code, timeout=120, env=None):
        result = subprocess.run([PYTHON, "-c", _prelude() + textwrap.dedent(code)], capture_output=True,
                                text=True, timeout=timeout, env=env)
        assert result.returncode == 0, result.stderr
        return result.stdout

    return run


@pytest.fixture(scope="session")
def addon_modules(addon_dir):
    """The add-on's import hook, installed in the test process itself."""
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    return native_import


@pytest.fixture(scope="session")
def web():
    """The local fake web servers, reached through the proxy and test CA that web.env names."""
    from servers.fakeweb import FakeWeb

    with FakeWeb() as web:
        yield web


@pytest.fixture
def http(addon_modules, web, monkeypatch):
    """The add-on's HTTP module, with this process pointed at the fake web servers."""
    for name, value in web.env.items():
        monkeypatch.setenv(name, value)
    web.clear_log()
    import resources.lib.sources.shared.http as http

    return http
