"""CatalogCache.get_json of a 200-item catalogue record against the same read done with Python's sqlite3,
gzip and json modules (a new connection per read, the row's key and expiry checked in the query).
"""
import gzip
import json
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time


def _record(items=200):
    return {
        "title": "Filmes em destaque",
        "items": [
            {
                "title": f"Título do filme número {number} (Dublado)",
                "url": f"https://catalog.pelmora.example/filmes/titulo-{number}/",
                "thumbnail": f"https://catalog.pelmora.example/capas/{number}.jpg",
                "info": {"year": 2000 + number % 25, "genre": "Ação, Aventura", "plot": "Sinopse " * 12},
                "variants": [{"url": f"https://catalog.pelmora.example/player/{number}/{option}", "label":
                              f"Opção {option}", "language": "Dublado", "needs_title": option == 2}
                             for option in (1, 2)],
            }
            for number in range(items)
        ],
    }


def _python_read(path, key):
    connection = sqlite3.connect(path, timeout=10)
    try:
        row = connection.execute("SELECT body FROM cache WHERE key = ? AND expires > ?", (key, time.time())).fetchone()
    finally:
        connection.close()
    return json.loads(gzip.decompress(row[0]).decode("utf-8"))


def _median_us(function, rounds, per_round):
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(per_round):
            function()
        samples.append((time.perf_counter() - start) / per_round)
    return statistics.median(samples) * 1e6


def run(addon_dir, rounds=15, per_round=40):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    from resources.lib.sources.shared.cache import CatalogCache
    from resources.lib.sources.shared.policies import CachePolicy

    folder = tempfile.mkdtemp(prefix="cache-bench-")
    try:
        cache = CatalogCache(folder, policy=CachePolicy(enabled=True))
        record = _record()
        cache.set_json("catalog:destaques", record)
        stored_key = cache._prefix + "catalog:destaques"
        assert cache.get_json("catalog:destaques") == record == _python_read(cache.path, stored_key)
        size = len(json.dumps(record, ensure_ascii=False).encode("utf-8"))
        # Interleaved rounds, so that a slow moment of the machine weighs on both sides alike.
        native, python = [], []
        for _ in range(rounds):
            native.append(_median_us(lambda: cache.get_json("catalog:destaques"), 1, per_round))
            python.append(_median_us(lambda: _python_read(cache.path, stored_key), 1, per_round))
        native_us, python_us = statistics.median(native), statistics.median(python)
        return (f"cache: get_json of a 200-item record ({size} bytes of JSON) {native_us:.0f} us vs Python's "
                f"sqlite3+gzip+json {python_us:.0f} us, {python_us / native_us:.1f} times faster")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(repo, "build", "addon", "plugin.video.pelmora"))))
