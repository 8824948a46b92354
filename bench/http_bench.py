"""Fetching site pages through HttpClient against the same with python3-requests, side by side in one run.

Each sample is a fresh interpreter (Kodi starts one for every click), so the import of the HTTP code is part
of the time: one 200 kB page, and 50 pages in a row on one client. Both go through the local fake server's
proxy over HTTPS, with the same CA bundle. Then the load of a cookie file of 40,000 cookies by HttpClient
against http.cookiejar's MozillaCookieJar.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

PYTHON = "/usr/bin/python3"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = "https://site.example/page"
PAGE_SIZE = 200_000


def _ours(addon_dir, pages):
    return (
        "import sys\n"
        f"sys.path.insert(0, {addon_dir!r})\n"
        "import native_import\n"
        "native_import.install()\n"
        "from resources.lib.sources.shared.http import HttpClient\n"
        "client = HttpClient(url_resolver=lambda link, base: link, default_referer='https://site.example/',\n"
        "                    headers={'User-Agent': 'bench'})\n"
        f"for _ in range({pages}):\n"
        f"    assert len(client.get({PAGE!r})) == {PAGE_SIZE}\n"
        "client.close()\n"
    )


def _requests(pages):
    return (
        "import requests\n"
        "session = requests.Session()\n"
        f"for _ in range({pages}):\n"
        f"    response = session.get({PAGE!r}, headers={{'User-Agent': 'bench', 'Referer': 'https://site.example/',\n"
        "                           'Accept-Encoding': 'identity'}, timeout=(10, 25), allow_redirects=False)\n"
        f"    assert len(response.content) == {PAGE_SIZE}\n"
        "session.close()\n"
    )


def _time(code, environment, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([PYTHON, "-c", code], check=True, env=environment)
        samples.append(time.perf_counter() - start)
    return samples


def run(addon_dir, runs=12):
    sys.path.insert(0, os.path.join(REPO, "tests"))
    from servers.fakeweb import FakeWeb, Reply

    lines = []
    with FakeWeb() as web:
        web.route("site.example", "/page", Reply.sized(PAGE_SIZE, headers=[("Content-Type", "text/html")]))
        environment = dict(os.environ, **web.env)
        for pages in (1, 50):
            ours_code, requests_code = _ours(addon_dir, pages), _requests(pages)
            _time(ours_code, environment, 1)  # warm the page cache and the server's certificates
            _time(requests_code, environment, 1)
            # Interleaved rounds, so that a slow moment of the machine weighs on both sides alike.
            ours, theirs = [], []
            for _ in range(runs // 2):
                ours += _time(ours_code, environment, 2)
                theirs += _time(requests_code, environment, 2)
            ours_ms, theirs_ms = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
            what = "one 200 kB page" if pages == 1 else f"{pages} pages of 200 kB on one client"
            lines.append(f"http: {what}, fresh interpreter: HttpClient {ours_ms:.1f} ms vs requests {theirs_ms:.1f} ms, "
                         f"ratio {ours_ms / theirs_ms:.2f}")
    lines.append(_cookie_file(addon_dir))
    return "\n".join(lines)


_COOKIES = 40_000


def _cookie_file(addon_dir):
    import tempfile
    from http.cookiejar import Cookie, MozillaCookieJar

    folder = tempfile.mkdtemp(prefix="cookie-bench-")
    path = os.path.join(folder, "cookies.txt")
    jar = MozillaCookieJar(path)
    for i in range(_COOKIES):
        jar.set_cookie(Cookie(0, f"c{i}", "v", None, False, "site.example", False, False, "/", True, False,
                              2_000_000_000, False, None, None, {}))
    jar.save(ignore_discard=True)
    ours = (
        "import sys, time\n"
        f"sys.path.insert(0, {addon_dir!r})\n"
        "import native_import\n"
        "native_import.install()\n"
        "from resources.lib.sources.shared.http import HttpClient\n"
        "start = time.perf_counter()\n"
        f"client = HttpClient(profile_path={folder!r}, url_resolver=lambda link, base: link,\n"
        "                    default_referer='https://site.example/', headers={})\n"
        "print(time.perf_counter() - start)\n"
    )
    theirs = (
        "import time\n"
        "from http.cookiejar import MozillaCookieJar\n"
        "start = time.perf_counter()\n"
        f"MozillaCookieJar({path!r}).load(ignore_discard=True)\n"
        "print(time.perf_counter() - start)\n"
    )

    def sample(code):
        return float(subprocess.run([PYTHON, "-c", code], check=True, capture_output=True, text=True).stdout)

    ours_ms = statistics.median(sample(ours) for _ in range(5)) * 1000
    theirs_ms = statistics.median(sample(theirs) for _ in range(5)) * 1000
    shutil.rmtree(folder, ignore_errors=True)
    return (f"http: cookie file of {_COOKIES} cookies: HttpClient {ours_ms:.1f} ms vs MozillaCookieJar "
            f"{theirs_ms:.1f} ms, ratio {ours_ms / theirs_ms:.2f}")


if __name__ == "__main__":
    print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(REPO, "build", "addon", "plugin.video.pelmora"))))
