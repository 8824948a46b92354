"""The catalogue fixture pages of tests/html/fixtures, with their links moved from the pages' placeholder hosts
onto the add-on's own site addresses (so that the site-link rules accept them), and a fake catalogue site made
of them on the tests' fake web: its pages, a player page and a stream that answers ranged requests."""
import os
import re
import urllib.parse

from servers.fakeweb import Reply

PLAYER_PATH = "/player3/server.php"
STREAM_PATH = "/media/filme-b.mp4"
STREAM = bytes(range(256)) * 4096  # 1 MiB
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "html", "fixtures")


def site_page(name, vod_home, tv_home):
    """The text of fixture page `name`, its links on vod_home and tv_home."""
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as page:
        text = page.read()
    return text.replace("https://tv.site.example/", tv_home).replace("https://site.example/", vod_home)


class Site:
    """The fake catalogue site on the add-on's configured hosts."""

    def __init__(self, web, vod_home, tv_home):
        self.web, self.vod_home, self.tv_home = web, vod_home, tv_home
        self.vod_host, self.tv_host = (urllib.parse.urlsplit(home).hostname for home in (vod_home, tv_home))

    def page(self, name):
        return site_page(name, self.vod_home, self.tv_home).replace("/player/embed.php", PLAYER_PATH)

    def route(self):
        web, vod, tv = self.web, self.vod_host, self.tv_host
        listing, title = self.page("listing_page.html"), self.page("title_page.html")
        web.route(vod, "/browse.html", Reply(body=self.page("category_page.html")))
        web.route(vod, "/browse-*", Reply(body=listing))
        # Every other page of the site is a title page (titles, episodes, related titles).
        web.route(vod, "/*", Reply(body=title))
        web.route(vod, "/search.php", Reply(body=self.page("search_page.html")))
        web.route(vod, "/busca/*", Reply(body="".join(
            f"{name} <a href='{link}'>x</a>\n" for name, link in
            [("Filme A", "/video-a.html"), ("Filme Z", "/video-z.html"), ("Outro", "/video-c.html")])))
        web.route(vod, PLAYER_PATH, Reply(body=f'<video src="{STREAM_PATH}" type="video/mp4"></video>'))
        web.route(vod, STREAM_PATH, ranged_stream)
        web.route(tv, "/", Reply(body=self.page("live_page.html")))
        web.route(tv, "/canal/*", Reply(body=f'<video src="https://{vod}{STREAM_PATH}"></video>'))

    def requests(self, path):
        return [request for request in self.web.log if request.host == self.vod_host and
                urllib.parse.urlsplit(request.path).path == path]


def ranged_stream(request):
    """The stream: a ranged request gets 206 with its bytes, any other the whole body."""
    match = re.fullmatch(r"bytes=(\d+)-(\d*)", request.header("Range", "") or "")
    headers = [("Content-Type", "video/mp4"), ("Accept-Ranges", "bytes")]
    if not match:
        return Reply(body=STREAM, headers=headers)
    first = int(match.group(1))
    last = min(int(match.group(2)) if match.group(2) else len(STREAM) - 1, len(STREAM) - 1)
    return Reply(status=206, body=STREAM[first:last + 1],
                 headers=[*headers, ("Content-Range", f"bytes {first}-{last}/{len(STREAM)}")])
