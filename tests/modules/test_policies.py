"""resources.lib.sources.shared.policies: the five frozen policy records, their defaults and checks.

The records are compared with the same records declared as frozen dataclasses in Python: construction,
text form, equality and refusals must match.
"""
import copy
import dataclasses
import math
import pickle
from typing import Tuple

import pytest

NAN = float("nan")
INF = float("inf")


# The records as frozen dataclasses: the oracle.
@dataclasses.dataclass(frozen=True)
class CachePolicy:
    enabled: bool = False
    ttl: float = 600
    database_timeout: float = 10

    def __post_init__(self):
        if not isinstance(self.enabled, bool):
            raise ValueError("Cache enabled must be a boolean")
        if not math.isfinite(self.ttl) or self.ttl < 0:
            raise ValueError("Cache lifetime must be finite and nonnegative")
        if not math.isfinite(self.database_timeout) or self.database_timeout <= 0:
            raise ValueError("Cache database timeout must be finite and positive")


@dataclasses.dataclass(frozen=True)
class ExtractionPolicy:
    attempts: int = 3
    get_attempts: int = 2
    session_attempts: int = 2
    timeout: float = 30
    retry_delay: float = 0.5
    get_retry_delay: float = 0.2

    def __post_init__(self):
        for value in (self.attempts, self.get_attempts, self.session_attempts):
            if isinstance(value, bool) or not isinstance(value, int) or value < 1:
                raise ValueError("Extraction attempt limits must be positive integers")
        if not math.isfinite(self.timeout) or self.timeout <= 0:
            raise ValueError("Extraction timeout must be finite and positive")
        for value in (self.retry_delay, self.get_retry_delay):
            if not math.isfinite(value) or value < 0:
                raise ValueError("Retry delays must be finite and nonnegative")


@dataclasses.dataclass(frozen=True)
class TransportPolicy:
    timeout: Tuple[float, float] = (10, 25)
    verify_ssl: bool = True
    max_redirects: int = 6
    max_body_bytes: int = 8388608


@dataclasses.dataclass(frozen=True)
class CatalogPolicy:
    page_size: int = 12
    max_query_length: int = 200
    max_linked_catalogs: int = 20


@dataclasses.dataclass(frozen=True)
class ProbePolicy:
    size: int = 4096
    timeout: Tuple[float, float] = (5, 12)
    preferred_sources: Tuple[str, ...] = ("direct-nocache", "direct-normal", "direct-fhd", "direct-sd")


ORACLES = {oracle.__name__: oracle for oracle in (CachePolicy, TransportPolicy, ExtractionPolicy, CatalogPolicy,
                                                   ProbePolicy)}


@pytest.fixture(scope="module")
def policies(addon_modules):
    import resources.lib.sources.shared.policies as module

    return module


def outcome(factory, args, kwargs):
    try:
        record = factory(*args, **kwargs)
    except (ValueError, TypeError, OverflowError) as error:
        return type(error).__name__, str(error)
    return "ok", repr(record)


CASES = [
    ("CachePolicy", (), {}),
    ("CachePolicy", (), {"enabled": True}),
    ("CachePolicy", (True, 600.0, 10.0), {}),
    ("CachePolicy", (True,), {"ttl": 0}),
    ("CachePolicy", (), {"ttl": -1}),
    ("CachePolicy", (), {"ttl": INF}),
    ("CachePolicy", (), {"ttl": NAN}),
    ("CachePolicy", (), {"ttl": -0.0}),
    ("CachePolicy", (), {"database_timeout": 0}),
    ("CachePolicy", (), {"database_timeout": -2}),
    ("CachePolicy", (), {"database_timeout": 0.001}),
    ("CachePolicy", (), {"database_timeout": INF}),
    ("CachePolicy", (), {"database_timeout": NAN}),
    ("CachePolicy", (), {"enabled": 1}),
    ("CachePolicy", (), {"enabled": 0}),
    ("CachePolicy", (), {"enabled": None}),
    ("CachePolicy", (), {"enabled": 1, "ttl": -5}),         # the flag is checked first
    ("CachePolicy", (), {"ttl": -1, "database_timeout": 0}),
    ("CachePolicy", (), {"ttl": "600"}),                    # not a number: float() fails
    ("CachePolicy", (), {"ttl": 10 ** 400}),                # too large for a float
    ("CachePolicy", (False, 1, 2, 3), {}),
    ("CachePolicy", (), {"lifetime": 3}),
    ("CachePolicy", (True,), {"enabled": True}),
    ("ExtractionPolicy", (), {}),
    ("ExtractionPolicy", (1, 1, 1), {}),
    ("ExtractionPolicy", (), {"attempts": 0}),
    ("ExtractionPolicy", (), {"get_attempts": True}),
    ("ExtractionPolicy", (), {"session_attempts": 2.0}),
    ("ExtractionPolicy", (), {"attempts": "3"}),
    ("ExtractionPolicy", (), {"attempts": 10 ** 30}),
    ("ExtractionPolicy", (), {"attempts": -1, "timeout": 0}),  # attempt limits are reported first
    ("ExtractionPolicy", (), {"timeout": 0}),
    ("ExtractionPolicy", (), {"timeout": NAN}),
    ("ExtractionPolicy", (), {"timeout": 0.01}),
    ("ExtractionPolicy", (), {"retry_delay": 0, "get_retry_delay": 0}),
    ("ExtractionPolicy", (), {"get_retry_delay": -0.1}),
    ("ExtractionPolicy", (), {"retry_delay": INF}),
    ("ExtractionPolicy", (), {"timeout": 0, "retry_delay": -1}),
    ("TransportPolicy", (), {}),
    ("TransportPolicy", ((1, 2), False, 0, -1), {}),
    ("TransportPolicy", (), {"timeout": None, "max_redirects": "x"}),
    ("CatalogPolicy", (), {}),
    ("CatalogPolicy", (-1, 0, NAN), {}),
    ("ProbePolicy", (), {}),
    ("ProbePolicy", (), {"preferred_sources": ["x"], "size": -4}),
]


@pytest.mark.parametrize("name, args, kwargs", CASES)
def test_records_behave_as_frozen_dataclasses(policies, name, args, kwargs):
    mine = outcome(getattr(policies, name), args, kwargs)
    expected = outcome(ORACLES[name], args, kwargs)
    if expected[0] == "TypeError":
        assert mine[0] == "TypeError"  # argument errors: the type matters, the wording may differ
    else:
        assert mine == expected


def test_module_defines_the_records_in_order(policies):
    public = [name for name in vars(policies) if not name.startswith("_")]
    assert public == ["CachePolicy", "TransportPolicy", "ExtractionPolicy", "CatalogPolicy", "ProbePolicy"]
    for name in public:
        assert getattr(policies, name).__qualname__ == name
        assert getattr(policies, name).__module__ == "resources.lib.sources.shared.policies"


@pytest.mark.parametrize("name, fields", [
    ("CachePolicy", {"enabled": False, "ttl": 600, "database_timeout": 10}),
    ("TransportPolicy", {"timeout": (10, 25), "verify_ssl": True, "max_redirects": 6, "max_body_bytes": 8388608}),
    ("ExtractionPolicy", {"attempts": 3, "get_attempts": 2, "session_attempts": 2, "timeout": 30,
                          "retry_delay": 0.5, "get_retry_delay": 0.2}),
    ("CatalogPolicy", {"page_size": 12, "max_query_length": 200, "max_linked_catalogs": 20}),
    ("ProbePolicy", {"size": 4096, "timeout": (5, 12),
                     "preferred_sources": ("direct-nocache", "direct-normal", "direct-fhd", "direct-sd")}),
])
def test_defaults(policies, name, fields):
    record = getattr(policies, name)()
    assert record.__match_args__ == tuple(fields)
    for field, value in fields.items():
        assert getattr(record, field) == value
        assert type(getattr(record, field)) is type(value)


def test_policy_text_writes_whole_numbers_as_held(policies):
    assert repr(policies.CachePolicy(enabled=True)) == "CachePolicy(enabled=True, ttl=600, database_timeout=10)"
    # The text form writes each value as the record holds it, as the dataclass repr does.
    assert repr(policies.CachePolicy(True, 600.0)) == "CachePolicy(enabled=True, ttl=600.0, database_timeout=10)"
    assert policies.CachePolicy(True, 600.0) == policies.CachePolicy(True, 600)


def test_records_are_frozen_and_compare_by_value(policies):
    record = policies.CachePolicy(enabled=True)
    for change in (lambda: setattr(record, "ttl", 1), lambda: delattr(record, "ttl"),
                   lambda: setattr(record, "other", 1)):
        with pytest.raises(AttributeError):
            change()
    assert record.ttl == 600
    assert record == policies.CachePolicy(True, 600, 10)
    assert record != policies.CachePolicy(True, 601, 10)
    assert hash(record) == hash(policies.CachePolicy(True, 600, 10))
    assert policies.CatalogPolicy() != policies.ProbePolicy()
    assert policies.CatalogPolicy() != (12, 200, 20)


def test_records_copy_and_pickle_by_their_fields(policies):
    record = policies.ProbePolicy(size=1, preferred_sources=("a",))
    assert copy.copy(record) == record
    assert copy.deepcopy(record) == record
    assert pickle.loads(pickle.dumps(record)) == record


def test_refused_record_is_not_built(policies):
    with pytest.raises(ValueError) as caught:
        policies.ExtractionPolicy(attempts=0)
    assert caught.value.__cause__ is None and caught.value.__context__ is None
