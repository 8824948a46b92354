"""The catalogue fixture pages of tests/html/fixtures, with their links moved from the pages' placeholder hosts
onto the add-on's own site addresses (so that the site-link rules accept them)."""
import os

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "html", "fixtures")


def site_page(name, vod_home, tv_home):
    """The text of fixture page `name`, its links on vod_home and tv_home."""
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as page:
        text = page.read()
    return text.replace("https://tv.site.example/", tv_home).replace("https://site.example/", vod_home)
