"""resources.lib.sources.shared.cache: CatalogCache over catalog.sqlite3 and in memory, and source_revision.

The file is read and written here with Python's own sqlite3 and gzip modules, so the format is checked
against the standard tools rather than against the cache itself.
"""
import gzip
import hashlib
import json
import os
import pathlib
import sqlite3
import threading
import time

import pytest

SCHEMA = "CREATE TABLE cache (key TEXT PRIMARY KEY, body BLOB NOT NULL, expires REAL NOT NULL)"
PROVIDER_POLICY_TEXT = "CachePolicy(enabled=True, ttl=600, database_timeout=10)"


@pytest.fixture(scope="module")
def cache_module(addon_modules):
    import resources.lib.sources.shared.cache as module

    return module


@pytest.fixture(scope="module")
def policies(addon_modules):
    import resources.lib.sources.shared.policies as module

    return module


@pytest.fixture
def on(policies):
    return policies.CachePolicy(enabled=True)


@pytest.fixture
def clock(monkeypatch):
    """A wall clock the test sets: the cache reads time.time at each operation."""

    class Clock:
        now = 1_700_000_000.25

    monkeypatch.setattr(time, "time", lambda: Clock.now)
    return Clock


def rows(folder):
    with sqlite3.connect(os.path.join(folder, "catalog.sqlite3")) as connection:
        return connection.execute("SELECT key, body, expires FROM cache ORDER BY key").fetchall()


def prefix_of(revision, policy_text):
    return hashlib.sha256((revision + policy_text).encode("utf-8")).hexdigest() + ":"


def put_row(folder, key, body, expires):
    with sqlite3.connect(os.path.join(folder, "catalog.sqlite3")) as connection:
        connection.execute("INSERT OR REPLACE INTO cache VALUES (?, ?, ?)", (key, body, expires))


def test_module_attributes(cache_module):
    public = [name for name in vars(cache_module) if not name.startswith("_")]
    assert public[-2:] == ["CatalogCache", "source_revision"]
    assert cache_module.CatalogCache.__module__ == "resources.lib.sources.shared.cache"


def test_source_revision_is_fixed_for_the_build(cache_module, fresh_python):
    revision = cache_module.source_revision()
    assert len(revision) == 64 and set(revision) <= set("0123456789abcdef")
    assert cache_module.source_revision() == revision
    other = fresh_python("from resources.lib.sources.shared.cache import source_revision\nprint(source_revision())")
    assert other.strip() == revision


@pytest.mark.parametrize("policy_args", [{}, {"enabled": False}, {"enabled": True, "ttl": 0}])
def test_cache_that_is_off_stores_and_creates_nothing(cache_module, policies, tmp_path, policy_args):
    folder = tmp_path / "profile" / "primary"
    cache = cache_module.CatalogCache(folder, policy=policies.CachePolicy(**policy_args))
    assert cache.enabled is False and cache._prefix == ""
    cache.set("k", b"v")
    cache.set_json("j", [1])
    assert cache.get("k") is None and cache.get_json("j") is None
    assert cache.get(123) is None  # a cache that is off answers before looking at the key
    assert not folder.exists()


def test_default_policy_and_memory_mode(cache_module, policies):
    cache = cache_module.CatalogCache()
    assert cache.policy == policies.CachePolicy() and cache.enabled is False and cache.path is None
    assert cache_module.CatalogCache("").path is None


def test_cache_that_is_off_still_clears_an_existing_file(cache_module, policies, on, tmp_path):
    cache_module.CatalogCache(tmp_path, policy=on).set("k", b"v")
    assert len(rows(tmp_path)) == 1
    cache_module.CatalogCache(tmp_path, policy=policies.CachePolicy()).clear()
    assert rows(tmp_path) == []


def test_key_prefix_hashes_revision_and_policy_text(cache_module, policies, on, tmp_path):
    revision = cache_module.source_revision()
    assert repr(on) == PROVIDER_POLICY_TEXT
    assert cache_module.CatalogCache(policy=on)._prefix == prefix_of(revision, PROVIDER_POLICY_TEXT)
    assert cache_module.CatalogCache(policy=on, revision="")._prefix == prefix_of(revision, PROVIDER_POLICY_TEXT)
    assert cache_module.CatalogCache(policy=on, revision="r1")._prefix == prefix_of("r1", PROVIDER_POLICY_TEXT)
    # The policy text is the record's text form: a lifetime held as a float is written with its fraction.
    real = policies.CachePolicy(True, 600.0)
    assert cache_module.CatalogCache(policy=real, revision="r1")._prefix == prefix_of(
        "r1", "CachePolicy(enabled=True, ttl=600.0, database_timeout=10)")


def test_file_format(cache_module, on, tmp_path, clock):
    folder = tmp_path / "a" / "b"
    cache = cache_module.CatalogCache(str(folder), policy=on, revision="rev")
    assert cache.path == str(folder / "catalog.sqlite3")
    with sqlite3.connect(cache.path) as connection:
        tables = connection.execute("SELECT type, name, sql FROM sqlite_master").fetchall()
    assert [entry[:2] for entry in tables] == [("table", "cache"), ("index", "sqlite_autoindex_cache_1")]
    assert tables[0][2] == SCHEMA
    cache.set("página", b"<html>\x00\xff</html>", ttl=30)
    [(key, body, expires)] = rows(folder)
    assert key == prefix_of("rev", PROVIDER_POLICY_TEXT) + "página"
    assert expires == clock.now + 30
    assert isinstance(body, bytes)
    assert body == gzip.compress(b"<html>\x00\xff</html>", compresslevel=9, mtime=int(clock.now))
    assert cache.get("página") == b"<html>\x00\xff</html>"


def test_rows_written_by_python_are_read(cache_module, on, tmp_path, clock):
    cache = cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    put_row(tmp_path, cache._prefix + "k", gzip.compress(b"first") + gzip.compress(b" second"), clock.now + 1)
    assert cache.get("k") == b"first second"


def test_expiry_is_strictly_later_than_now(cache_module, on, tmp_path, clock):
    cache = cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    cache.set("k", b"v", ttl=10)
    clock.now += 9.5
    assert cache.get("k") == b"v"
    clock.now += 0.5  # expiry equals now: a miss, and the row stays until the next construction
    assert cache.get("k") is None
    assert len(rows(tmp_path)) == 1
    cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    assert rows(tmp_path) == []


def test_set_lifetimes(cache_module, on, tmp_path, clock):
    cache = cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    for ttl in (0, -1, -0.5):
        cache.set("zero", b"v", ttl=ttl)
    assert rows(tmp_path) == []
    cache.set("default", b"v")
    cache.set("explicit none", b"v", ttl=None)
    assert [row[2] for row in rows(tmp_path)] == [clock.now + 600, clock.now + 600]
    cache.set("default", b"second", ttl=5)  # a second write replaces body and expiry
    [row] = [row for row in rows(tmp_path) if row[0].endswith("default")]
    assert gzip.decompress(row[1]) == b"second" and row[2] == clock.now + 5


@pytest.mark.parametrize("body", [b"not gzip", gzip.compress(b"cut short")[:-3],
                                  gzip.compress(b"x")[:10] + b"\x00" * 10, "text in a blob column", 12])
def test_undecodable_body_is_a_miss_and_stays(cache_module, on, tmp_path, body):
    cache = cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    put_row(tmp_path, cache._prefix + "k", body, time.time() + 100)
    assert cache.get("k") is None
    assert cache.get_json("k") is None
    assert len(rows(tmp_path)) == 1


def test_construction_drops_rows_of_other_policies_and_revisions(cache_module, policies, tmp_path):
    first = policies.CachePolicy(enabled=True)
    second = policies.CachePolicy(enabled=True, ttl=300)
    cache_module.CatalogCache(tmp_path, policy=first, revision="rev").set("k", b"1")
    cache_module.CatalogCache(tmp_path, policy=second, revision="rev").set("k", b"2")
    assert [gzip.decompress(row[1]) for row in rows(tmp_path)] == [b"2"]
    again = cache_module.CatalogCache(tmp_path, policy=first, revision="rev")
    assert rows(tmp_path) == [] and again.get("k") is None
    again.set("k", b"3")
    cache_module.CatalogCache(tmp_path, policy=first, revision="other build")
    assert rows(tmp_path) == []


def test_rows_are_shared_between_processes_of_one_build(cache_module, on, tmp_path, fresh_python):
    fresh_python(f"""
        from resources.lib.sources.shared.cache import CatalogCache
        from resources.lib.sources.shared.policies import CachePolicy
        CatalogCache({str(tmp_path)!r}, policy=CachePolicy(enabled=True)).set_json("k", {{"from": "other"}})
    """)
    assert cache_module.CatalogCache(tmp_path, policy=on).get_json("k") == {"from": "other"}


@pytest.mark.parametrize("stored, value", [
    (b"null", None),
    (b"[]", []),
    (b"{}", {}),
    (b'{"a": [1, 2.5, true, null, "\\u00e7"]}', {"a": [1, 2.5, True, None, "ç"]}),
    ("ção".encode("utf-8").join([b'"', b'"']), "ção"),
    (b"\xff\xfe[]", None),                  # not UTF-8
    (b'"\xed\xa0\x80"', None),              # an encoded surrogate is not UTF-8
    (b"\xef\xbb\xbf[]", None),              # a byte-order mark, which json.loads refuses
    (b"[1,", None),
    (b"[" * 100000 + b"]" * 100000, None),  # nesting too deep for json.loads
])
def test_get_json_reads_stored_json(cache_module, on, tmp_path, stored, value):
    cache = cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    cache.set("k", stored)
    assert cache.get_json("k") == value


def test_set_json_writes_utf8_with_standard_separators(cache_module, on, tmp_path):
    cache = cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    value = {"título": "Ação", "itens": [1, {"b": None}], "z": 1.5}
    cache.set_json("k", value)
    [(_, body, _)] = rows(tmp_path)
    assert gzip.decompress(body) == json.dumps(value, ensure_ascii=False).encode("utf-8")
    assert "Ação".encode("utf-8") in gzip.decompress(body)
    assert cache.get_json("k") == value


def test_set_json_takes_dict_subclasses_as_json_dumps_does(cache_module, on, tmp_path):
    """A dict subclass is written through its own items(), which may hand back anything or change the
    list being written: the text is json.dumps's, or its error."""

    class Pairs(dict):
        def items(self):
            return [["a", 1]]

    class Shrinking(dict):
        def items(self):
            outer.clear()
            return [("a", 1)]

    shrinking = Shrinking(x=1)
    outer = [shrinking, 1, 2]
    expected = json.dumps(outer, ensure_ascii=False)
    outer[:] = [shrinking, 1, 2]
    cache = cache_module.CatalogCache(tmp_path, policy=on, revision="rev")
    cache.set_json("k", outer)
    assert json.dumps(cache.get_json("k")) == expected == '[{"a": 1}]'
    with pytest.raises(ValueError, match="items must return 2-tuples"):
        json.dumps(Pairs(x=1))
    with pytest.raises(ValueError, match="items must return 2-tuples"):
        cache.set_json("k", Pairs(x=1))


@pytest.mark.parametrize("enabled", [True, False])
def test_set_json_fails_before_storing(cache_module, policies, tmp_path, enabled):
    cache = cache_module.CatalogCache(tmp_path, policy=policies.CachePolicy(enabled=enabled), revision="rev")
    with pytest.raises(TypeError):
        cache.set_json("k", {"x": object()})
    with pytest.raises(ValueError):
        circular = []
        circular.append(circular)
        cache.set_json("k", circular)
    with pytest.raises(UnicodeEncodeError):
        cache.set_json("k", "\ud800")
    if enabled:
        assert rows(tmp_path) == []


def test_keys_are_text(cache_module, on, tmp_path):
    for cache in (cache_module.CatalogCache(tmp_path, policy=on), cache_module.CatalogCache(policy=on)):
        with pytest.raises(TypeError):
            cache.get(b"k")
        with pytest.raises(TypeError):
            cache.set(1, b"v")


def test_set_needs_bytes_in_a_file(cache_module, on, tmp_path):
    cache = cache_module.CatalogCache(tmp_path, policy=on)
    with pytest.raises(TypeError):
        cache.set("k", "text")
    cache.set("array", bytearray(b"ab"))
    cache.set("view", memoryview(b"cd"))
    assert cache.get("array") == b"ab" and cache.get("view") == b"cd"


def test_clear(cache_module, on, tmp_path):
    cache = cache_module.CatalogCache(tmp_path / "absent", policy=on)
    os.remove(cache.path)
    cache.clear()
    assert not os.path.exists(cache.path)
    # A file without the table is left as it is.
    with sqlite3.connect(cache.path) as connection:
        connection.execute("CREATE TABLE other (x)")
        connection.execute("INSERT INTO other VALUES (1)")
    cache.clear()
    with sqlite3.connect(cache.path) as connection:
        assert connection.execute("SELECT x FROM other").fetchall() == [(1,)]
    # Every row goes, whatever its prefix or expiry.
    live = cache_module.CatalogCache(tmp_path, policy=on)
    live.set("k", b"v")
    put_row(tmp_path, "foreign key", b"x", 0)
    live.clear()
    assert rows(tmp_path) == []


def test_memory_mode(cache_module, on, clock):
    cache = cache_module.CatalogCache(None, policy=on)
    body = b"uncompressed body"
    cache.set("k", body)
    stored_key = cache._prefix + "k"
    assert cache._memory[stored_key] == (body, clock.now + 600)
    assert cache.get("k") is body
    clock.now += 599.9
    assert cache.get("k") is body
    clock.now += 0.1
    assert cache.get("k") is None
    assert stored_key not in cache._memory
    # Any object is kept as given; only bytes and text read back as JSON.
    cache.set("text", '{"a": 1}')
    cache.set("object", [1])
    cache.set_json("json", {"b": "ç"})
    assert cache.get_json("text") == {"a": 1}
    assert cache.get_json("object") is None
    assert cache._memory[cache._prefix + "json"][0] == '{"b": "ç"}'.encode("utf-8")
    assert cache.get_json("json") == {"b": "ç"}
    cache.clear()
    assert cache._memory == {}


def test_path_objects_and_missing_folders(cache_module, on, tmp_path):
    folder = tmp_path / "x" / "y" / "z"
    cache = cache_module.CatalogCache(pathlib.Path(folder), policy=on)
    assert os.path.isfile(cache.path) and cache.path == os.path.join(str(folder), "catalog.sqlite3")
    cache_module.CatalogCache(folder, policy=on)  # an existing folder is no error


def test_construction_lets_failures_through(cache_module, on, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a folder")
    with pytest.raises(OSError):
        cache_module.CatalogCache(blocker / "sub", policy=on)
    damaged = tmp_path / "damaged"
    damaged.mkdir()
    (damaged / "catalog.sqlite3").write_bytes(b"this is not a database" * 100)
    with pytest.raises(sqlite3.DatabaseError):
        cache_module.CatalogCache(damaged, policy=on)
    cache = cache_module.CatalogCache(damaged, policy=cache_module.CatalogCache().policy)
    with pytest.raises(sqlite3.DatabaseError):
        cache.clear()


def test_constructor_arguments(cache_module, on, tmp_path):
    with pytest.raises(TypeError):
        cache_module.CatalogCache(tmp_path, on)  # policy and revision are keyword-only
    with pytest.raises(TypeError):
        cache_module.CatalogCache(tmp_path, policy=on, other=1)
    assert cache_module.CatalogCache(directory=tmp_path, policy=on).enabled is True


class Locked:
    """Holds catalog.sqlite3 locked from another connection for as long as the block runs."""

    def __init__(self, path):
        self.connection = sqlite3.connect(path, isolation_level=None, check_same_thread=False)

    def __enter__(self):
        self.connection.execute("BEGIN EXCLUSIVE")
        return self

    def __exit__(self, *exc):
        self.connection.execute("ROLLBACK")
        self.connection.close()


def test_busy_database_fails_after_the_time_out(cache_module, policies, tmp_path):
    quick = policies.CachePolicy(enabled=True, database_timeout=0.05)
    cache = cache_module.CatalogCache(tmp_path, policy=quick)
    cache.set("k", b"v")
    with Locked(cache.path):
        operations = [lambda: cache.get("k"), lambda: cache.set("k", b"w"), lambda: cache.get_json("k"),
                      lambda: cache.set_json("k", 1), cache.clear,
                      lambda: cache_module.CatalogCache(tmp_path, policy=quick)]
        for operation in operations:
            started = time.monotonic()
            with pytest.raises(sqlite3.OperationalError, match="database is locked"):
                operation()
            assert time.monotonic() - started >= 0.04
    assert cache.get("k") == b"v"  # the failed writes committed nothing


def test_waits_without_holding_the_interpreter(cache_module, policies, tmp_path):
    cache = cache_module.CatalogCache(tmp_path, policy=policies.CachePolicy(enabled=True, database_timeout=5))
    cache.set("k", b"v")
    ticks = []
    locked = Locked(cache.path).__enter__()

    def unlock_later():
        for _ in range(20):
            ticks.append(1)
            time.sleep(0.01)
        locked.__exit__()

    helper = threading.Thread(target=unlock_later)
    helper.start()
    assert cache.get("k") == b"v"  # waited for the lock while the helper thread ran
    helper.join()
    assert len(ticks) == 20


def test_one_cache_serves_many_threads(cache_module, on, tmp_path):
    cache = cache_module.CatalogCache(tmp_path, policy=on)
    failures = []

    def work(number):
        try:
            for round_ in range(20):
                cache.set_json(f"k{number}", {"round": round_})
                assert cache.get_json(f"k{number}") == {"round": round_}
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=work, args=(number,)) for number in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert len(rows(tmp_path)) == 6


def test_lock_is_reentrant(cache_module, on):
    cache = cache_module.CatalogCache(policy=on)
    with cache._lock:
        cache.set("k", b"v")
        assert cache.get("k") == b"v"


def test_uninitialised_object_is_refused(cache_module, on):
    cache = cache_module.CatalogCache.__new__(cache_module.CatalogCache)
    for use in (lambda: cache.get("k"), lambda: cache.set("k", b"v"), cache.clear, lambda: cache.enabled):
        with pytest.raises(TypeError, match="not initialised"):
            use()
    # A failed __init__ leaves it refused; a later one that succeeds makes it usable.
    with pytest.raises(TypeError):
        cache.__init__(5, policy=on)
    with pytest.raises(TypeError, match="not initialised"):
        cache.get("key")
    cache.__init__(policy=on)
    cache.set("k", b"v")
    assert cache.get("k") == b"v"
