"""resources.lib.errors: MediaUnavailableError and the outage test over an error's chain."""
from types import SimpleNamespace

import pytest

MESSAGE = "No reachable media source was returned by the provider"
HTTP_MODULE = "resources.lib.sources.shared.http"


class HTTPError(OSError):
    """Stands in for the HTTP client's status error: carries the response, or None."""

    def __init__(self, *args, response=None):
        super().__init__(*args)
        self.response = response


class ServerHTTPError(HTTPError):
    pass


class RequestTimeout(OSError):
    def __init__(self, response=None):
        super().__init__("timed out")
        self.response = response


def status(code, kind=HTTPError):
    return kind("status", response=SimpleNamespace(status_code=code))


@pytest.fixture
def errors(addon_modules, monkeypatch):
    import importlib

    import resources.lib.errors

    # The status error type is the HTTP client module's HTTPError, looked up at each call.
    monkeypatch.setattr(importlib.import_module(HTTP_MODULE), "HTTPError", HTTPError, raising=False)
    return resources.lib.errors


def raised_from(error, cause):
    try:
        raise error from cause
    except Exception as caught:
        return caught


def raised_while_handling(error, handled):
    try:
        try:
            raise handled
        except Exception:
            raise error
    except Exception as caught:
        return caught


def looping_chain():
    first, second = ValueError("a"), ValueError("b")
    first.__cause__, second.__cause__ = second, first
    return first


def self_context():
    error = status(404)
    error.__context__ = error
    return error


@pytest.mark.parametrize("make, expected", [
    (lambda: None, False),
    (lambda: status(500), True),
    (lambda: status(503), True),
    (lambda: status(599), True),
    (lambda: status(499), False),
    (lambda: status(404), False),
    (lambda: status(600), False),
    (lambda: status(503, ServerHTTPError), True),  # subclasses count
    (lambda: HTTPError("no response"), False),
    (lambda: RequestTimeout(response=SimpleNamespace(status_code=503)), False),  # not a status error
    (lambda: raised_from(ValueError("page"), status(502)), True),
    (lambda: raised_while_handling(ValueError("page"), status(503)), True),
    # The explicit cause is followed and the context is then never visited.
    (lambda: raised_while_handling(raised_from(ValueError("page"), status(404)), status(503)), False),
    (lambda: raised_from(ValueError("outer"), raised_from(KeyError("inner"), status(504))), True),
    # A status error without response is passed over and the walk goes on.
    (lambda: raised_from(HTTPError("no response"), status(500)), True),
    (lambda: raised_from(ValueError("x"), RequestTimeout()), False),
    (looping_chain, False),
    (self_context, False),
])
def test_outage_test_walks_the_chain(errors, make, expected):
    assert errors.is_temporary_service_error(make()) is expected


def test_chain_via_context_when_cause_is_suppressed(errors):
    # "raise ... from None" leaves no cause, so the context is followed.
    try:
        try:
            raise status(503)
        except HTTPError:
            raise ValueError("x") from None
    except ValueError as error:
        assert errors.is_temporary_service_error(error=error) is True


def test_chain_through_native_frames_keeps_its_links(errors, addon_modules):
    from resources.lib.settings import AddonSettings

    class Addon:
        def getSetting(self, id):
            raise ValueError("settings") from status(503)

    with pytest.raises(ValueError) as caught:
        AddonSettings(Addon()).source_id
    assert isinstance(caught.value.__cause__, HTTPError)
    assert errors.is_temporary_service_error(caught.value) is True


def test_without_a_status_error_type_nothing_matches(addon_modules, monkeypatch):
    import importlib

    import resources.lib.errors as errors

    monkeypatch.delattr(importlib.import_module(HTTP_MODULE), "HTTPError", raising=False)
    assert errors.is_temporary_service_error(status(503)) is False


@pytest.mark.parametrize("args, kwargs, reason", [
    ((), {}, "unavailable"),
    (("tls",), {}, "tls"),
    ((), {"reason": "tls"}, "tls"),
    (("anything at all",), {}, "anything at all"),  # not validated
])
def test_media_unavailable_error_keeps_its_reason_and_a_fixed_message(errors, args, kwargs, reason):
    error = errors.MediaUnavailableError(*args, **kwargs)
    assert isinstance(error, ValueError)
    assert error.reason == reason
    assert str(error) == MESSAGE and error.args == (MESSAGE,)
    with pytest.raises(ValueError, match="^No reachable media source"):
        raise error


def test_media_unavailable_error_is_a_class_of_the_module(errors):
    kind = errors.MediaUnavailableError
    assert (kind.__module__, kind.__qualname__) == ("resources.lib.errors", "MediaUnavailableError")
    assert [name for name in vars(errors) if not name.startswith("_")] == [
        "MediaUnavailableError", "is_temporary_service_error"]
    with pytest.raises(TypeError):
        kind("tls", "extra")
