"""resources.lib.settings: AddonSettings reads every setting afresh from the add-on object and writes only
what differs."""
from types import SimpleNamespace

import pytest


class RecordingAddon:
    """A Kodi add-on object that keeps settings in a dict and records every call."""

    def __init__(self, **stored):
        self.stored = dict(stored)
        self.calls = []

    def getSetting(self, id):
        self.calls.append(("getSetting", id))
        return self.stored.get(id, "")  # Kodi gives the empty text for an unset setting

    def setSetting(self, id, value):
        self.calls.append(("setSetting", id, value))
        self.stored[id] = value

    def openSettings(self):
        self.calls.append(("openSettings",))


def source(id, name):
    return SimpleNamespace(id=id, name=name)


@pytest.fixture
def AddonSettings(addon_modules):
    from resources.lib.settings import AddonSettings

    return AddonSettings


def test_construction_stores_the_object_and_reads_nothing(AddonSettings):
    addon = RecordingAddon()
    settings = AddonSettings(addon=addon)
    assert settings.addon is addon and addon.calls == []
    assert type(settings).__module__ == "resources.lib.settings" and type(settings).__name__ == "AddonSettings"


@pytest.mark.parametrize("stored, player", [
    ({"player": "0"}, "native"),
    ({"player": "1"}, "ffmpegdirect"),
    ({"player": ""}, "ffmpegdirect"),
    ({"player": " 0"}, "ffmpegdirect"),  # no trimming
    ({"player": "0 "}, "ffmpegdirect"),
    ({}, "ffmpegdirect"),
])
def test_player_maps_the_stored_text_to_a_backend(AddonSettings, stored, player):
    assert AddonSettings(RecordingAddon(**stored)).player == player


def test_every_read_goes_to_the_add_on_object(AddonSettings):
    addon = RecordingAddon(source_id=" primary ", player="0")
    settings = AddonSettings(addon)
    assert settings.source_id == " primary "  # as stored: no trimming, no check
    addon.stored.update(source_id="other", player="1")  # the user changed them in Kodi's dialog
    assert (settings.source_id, settings.player) == ("other", "ffmpegdirect")
    assert addon.calls == [("getSetting", "source_id"), ("getSetting", "source_id"), ("getSetting", "player")]
    assert AddonSettings(RecordingAddon()).source_id == ""


def test_set_source_writes_the_id_then_the_name(AddonSettings):
    addon = RecordingAddon()
    assert AddonSettings(addon).set_source(source("primary", "Fonte principal")) is None
    assert addon.calls == [("setSetting", "source_id", "primary"), ("setSetting", "source_name", "Fonte principal")]


@pytest.mark.parametrize("stored, record, calls", [
    # Saved id and name equal: nothing is written.
    ({"source_id": "primary", "source_name": "Fonte"}, ("primary", "Fonte"),
     [("getSetting", "source_id"), ("getSetting", "source_name")]),
    # Same id, another name: both settings are written again.
    ({"source_id": "primary", "source_name": "Velho"}, ("primary", "Fonte"),
     [("getSetting", "source_id"), ("getSetting", "source_name"),
      ("setSetting", "source_id", "primary"), ("setSetting", "source_name", "Fonte")]),
    # Another id: both written, the name never read.
    ({"source_id": "old", "source_name": "Fonte"}, ("primary", "Fonte"),
     [("getSetting", "source_id"), ("setSetting", "source_id", "primary"), ("setSetting", "source_name", "Fonte")]),
    # Nothing saved yet.
    ({}, ("primary", "Fonte"),
     [("getSetting", "source_id"), ("setSetting", "source_id", "primary"), ("setSetting", "source_name", "Fonte")]),
])
def test_sync_source_writes_only_what_differs(AddonSettings, stored, record, calls):
    addon = RecordingAddon(**stored)
    assert AddonSettings(addon).sync_source(source(*record)) is None
    assert addon.calls == calls


def test_open_opens_the_settings_dialog(AddonSettings):
    addon = RecordingAddon()
    assert AddonSettings(addon).open() is None
    assert addon.calls == [("openSettings",)]


def test_failures_of_the_add_on_object_reach_the_caller_unchanged(AddonSettings):
    class FailingSecondWrite(RecordingAddon):
        def setSetting(self, id, value):
            if id == "source_name":
                raise RuntimeError("settings store is read-only")
            super().setSetting(id, value)

    addon = FailingSecondWrite(source_id="old", source_name="Velho")
    with pytest.raises(RuntimeError, match="read-only"):
        AddonSettings(addon).set_source(source=source("primary", "Fonte"))
    # The id was written before the name failed.
    assert addon.stored == {"source_id": "primary", "source_name": "Velho"}


def test_arguments_are_checked_as_python_does(AddonSettings):
    with pytest.raises(TypeError):
        AddonSettings()
    with pytest.raises(TypeError):
        AddonSettings(RecordingAddon()).set_source()
    with pytest.raises(AttributeError):
        AddonSettings(RecordingAddon()).sync_source(object())
