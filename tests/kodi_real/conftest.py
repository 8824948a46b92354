"""The real Kodi of the end-to-end tests: one Kodi per test module, its log shown when a test fails.

Set PELMORA_SKIP_REAL_KODI=1 to skip these tests in a quick local run.
"""
import os

import pytest

from kodi_real.harness import KODI, XVFB, KodiError, RealKodi

SKIP_VARIABLE = "PELMORA_SKIP_REAL_KODI"
LOG_LINES = 400


def _log_tail(kodi):
    lines = kodi.log().splitlines()[-LOG_LINES:]
    return "\n".join(lines) + "\n--- Kodi's output ---\n" + kodi.output()[-4000:]


@pytest.fixture(scope="module")
def kodi(request, tmp_path_factory, addon_dir):
    """A started Kodi with the built add-on enabled, its environment pointed at the fake web servers."""
    if os.environ.get(SKIP_VARIABLE, "") not in ("", "0"):
        pytest.skip(f"real Kodi skipped: {SKIP_VARIABLE} is set")
    if not KODI or not XVFB:
        pytest.skip("real Kodi skipped: kodi and Xvfb are not installed (tools/setup.sh installs them)")
    web = request.getfixturevalue("web")
    kodi = RealKodi(tmp_path_factory.mktemp("kodi-home"), addon_dir, env=web.env)
    try:
        kodi.start()
        kodi.enable_system_addons()
        kodi.enable_addon()
    except (KodiError, OSError) as error:
        kodi.stop()
        pytest.fail(f"{error}\n--- kodi.log ---\n{_log_tail(kodi)}", pytrace=False)
    yield kodi
    kodi.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    kodi = getattr(item, "funcargs", {}).get("kodi")
    if report.failed and isinstance(kodi, RealKodi):
        report.sections.append(("kodi.log", _log_tail(kodi)))
