"""resources.lib.config: the constants in their order, with their exact types, and the outside addresses."""
import re

import pytest

CONSTANTS = [
    ("MAX_CONTENT_HOPS", 32, int),
    ("ACTION_REPEAT_INTERVAL", 1.0, float),
    ("ADDON_ID", "plugin.video.pelmora", str),
    ("FFMPEG_ADDON_ID", "inputstream.ffmpegdirect", str),
    ("NATIVE_INPUTSTREAM_ID", "inputstream.ffmpeg", str),
    ("FFMPEG_VOD_OPEN_MODE", "ffmpeg", str),
    ("FFMPEG_LIVE_OPEN_MODE", "ffmpeg", str),
    ("NOTICE_URL", None, str),
    ("WHOS_COUNTER_ID", None, str),
    ("WHOS_PING_URL", None, str),
    ("PRESENCE_COUNT_PROPERTY", "Pelmora.OnlineCount", str),
    ("PRESENCE_INTERVAL", 60, int),
    ("PRESENCE_POLL_INTERVAL", 5, int),
    ("PRESENCE_WINDOW_PROPERTY", "Pelmora.PlaybackUrl", str),
    ("STARTUP_TIMEOUT", (1.5, 2), tuple),
    ("NOTICE_MAX_BYTES", 65536, int),
    ("NOTICE_SESSION_PROPERTY", "Pelmora.NoticeChecked", str),
    ("UPDATE_SESSION_PROPERTY", "Pelmora.UpdateRunning", str),
    ("UPDATE_CHECKED_PROPERTY", "Pelmora.UpdateChecked", str),
    ("UPDATE_REFRESH_TIMEOUT", 120, int),
    ("UPDATE_UI_TIMEOUT", 10, int),
    ("UPDATE_POLL_INTERVAL", 0.2, float),
    ("COMMUNITY_LINKS", None, tuple),
]


@pytest.fixture
def config(addon_modules):
    import resources.lib.config

    return resources.lib.config


def test_constants_in_order_with_their_values_and_exact_types(config):
    public = [name for name in vars(config) if not name.startswith("_")]
    assert public == [name for name, _, _ in CONSTANTS]
    for name, value, kind in CONSTANTS:
        actual = getattr(config, name)
        assert type(actual) is kind, name
        if value is not None:
            assert actual == value, name
    # The pair keeps a float connect time-out and an integer read time-out.
    assert [type(part) for part in config.STARTUP_TIMEOUT] == [float, int]


def test_the_two_open_modes_stay_two_constants(config):
    assert config.FFMPEG_VOD_OPEN_MODE == config.FFMPEG_LIVE_OPEN_MODE == "ffmpeg"


def test_home_window_property_keys_share_one_form(config):
    keys = [config.PRESENCE_COUNT_PROPERTY, config.PRESENCE_WINDOW_PROPERTY, config.NOTICE_SESSION_PROPERTY,
            config.UPDATE_SESSION_PROPERTY, config.UPDATE_CHECKED_PROPERTY]
    assert all(re.fullmatch(r"Pelmora\.[A-Z]\w*", key) for key in keys)
    assert len(set(keys)) == 5


def test_outside_addresses_have_their_forms(config):
    # Build settings: whatever a deployment sets, an empty value switches its feature off.
    assert config.NOTICE_URL == "" or config.NOTICE_URL.startswith("https://")
    assert config.WHOS_PING_URL.startswith("https://") and config.WHOS_PING_URL.endswith("pingjs/")
    assert config.WHOS_COUNTER_ID == "" or re.fullmatch(r"[a-z0-9]{10}", config.WHOS_COUNTER_ID)
    for link in config.COMMUNITY_LINKS:
        assert type(link) is tuple and len(link) == 2
        label, address = link
        assert label == "Telegram" and address.startswith("https://")


def test_the_package_initialiser_defines_nothing(fresh_python):
    out = fresh_python("""
        import sys
        before = set(sys.modules)
        import resources.lib
        print(sorted(name for name in vars(resources.lib) if not name.startswith("__")))
        print(sorted(set(sys.modules) - before - {"resources", "resources.lib"}))
    """)
    assert out.split("\n")[:2] == ["[]", "[]"]
