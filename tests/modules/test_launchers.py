"""Kodi's three ways in: the launchers load the native modules through the hook in a fresh interpreter."""
import pytest

from support.kodi import SUPPORT_DIR, FakeKodi, source_env


@pytest.fixture
def kodi(tmp_path, addon_dir):
    return FakeKodi(tmp_path, addon_dir)


def test_plugin_requests_run_one_after_another(kodi, tmp_path):
    env = source_env(tmp_path)
    for query in (None, "?action=info", ""):
        run = kodi.run_plugin("plugin://plugin.video.pelmora/", 7, query, env=env)
        assert run.returncode == 0, run.stderr


@pytest.mark.parametrize("script, args", [("service.py", ()), ("resources/lib/updates.py", ("plugin.video.pelmora",))])
def test_service_and_update_script_start(kodi, script, args):
    kodi.abort_after_waits(0)
    # The update script's own run is tested with the update modules; here it only has to start.
    run = kodi.run_script(script, args, env={"PELMORA_TEST_PRELUDE": str(SUPPORT_DIR / "stand_in_release_updates.py")})
    assert run.returncode == 0, run.stderr
