"""CatalogParser.listings on the 150 kB listing page against the same rules in plain Python over Beautiful
Soup with html.parser (tests/modules/catalog_oracle.py), side by side: both parse the bytes and make the
listing record. The page's cards link "https://site.example/"; both sides read it with the catalogue's own
base address in its place, so that the site-link rule accepts the cards.
"""
import os
import sys
import time
import warnings

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(REPO, "bench", "fixtures", "listing_page_150k.html")


def _best(work, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def run(addon_dir, runs=20):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    sys.path.insert(0, os.path.join(REPO, "tests"))
    import native_import

    native_import.install()
    from modules import catalog_oracle
    from resources.lib.sources.providers.primary.catalog import VOD_HOME, CatalogParser

    with open(FIXTURE, "rb") as page:
        markup = page.read().replace(b"https://site.example/", VOD_HOME.encode())
    base = VOD_HOME + "browse-acao-videos-3-date.html"
    parser = CatalogParser()

    def ours():
        return parser.listings(markup, base)

    def theirs():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return catalog_oracle.listings(markup, base)

    record = ours()
    assert record == theirs(), "the parser and the plain reading give different records"
    our_times, their_times = [], []
    for _ in range(3):
        our_times.append(_best(ours, runs))
        their_times.append(_best(theirs, max(3, runs // 5)))
    our_ms, their_ms = min(our_times) * 1000, min(their_times) * 1000
    return (f"catalog: {len(markup) / 1024:.0f} kB listing, {len(record['items'])} items: listings {our_ms:.2f} ms vs "
            f"plain Python over Beautiful Soup {their_ms:.1f} ms, {their_ms / our_ms:.0f} times faster")


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
