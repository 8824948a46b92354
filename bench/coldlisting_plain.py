"""A category listing request in plain Python, run as Kodi runs main.py (tests/support/kodi_launch.py, the
same arguments): the page fetched with requests through the proxy and CA of the environment, the listing read
by the catalogue rules over Beautiful Soup (tests/modules/catalog_oracle.py), then the same browse window,
page completion, source stamps and directory calls as the add-on's (its navigation, page presenter, API and
GUI, handed the record read here in place of the repository's). No catalogue cache is written.

The oracle (which imports bs4) takes the site-link rule, the adult test and the text helpers from the add-on,
so the add-on's import hook is installed here too.
"""
import os
import sys
import urllib.parse
import warnings

import requests
import requests.cookies

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")
sys.path.insert(0, TESTS)

import native_import  # noqa: E402

native_import.install()

from modules import catalog_oracle  # noqa: E402
from resources.lib.gui import PelmoraGUI  # noqa: E402
from resources.lib.sources.application.service import PelmoraAPI  # noqa: E402
from resources.lib.sources.providers.primary import config, policy  # noqa: E402
from resources.lib.sources.providers.primary.navigation import SiteNavigation  # noqa: E402
from resources.lib.sources.providers.primary.presentation import PagePresenter  # noqa: E402


class Cookies:
    """The cookie header of a requests session's jar for one address, as the page presenter asks for it."""

    def __init__(self, jar):
        self.jar = jar

    def cookie_header(self, url):
        return requests.cookies.get_cookie_header(self.jar, requests.Request("GET", url).prepare()) or ""


class Session:
    def __init__(self, session):
        self.cookies = Cookies(session.cookies)


class Listings:
    """The listing of one category page, fetched with requests and read over Beautiful Soup."""

    def __init__(self, session):
        self.session = session
        self.base_url = policy.VOD_HOME

    def listing(self, url, referer):
        transport = config.TRANSPORT
        response = self.session.get(url, headers={"Referer": referer}, timeout=transport.timeout)
        response.raise_for_status()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return catalog_oracle.listings(response.content, url)


def main():
    base_url, handle, query = sys.argv[0], int(sys.argv[1]), sys.argv[2]
    params = dict(urllib.parse.parse_qsl(query.lstrip("?")))
    session = requests.Session()
    session.max_redirects = config.TRANSPORT.max_redirects
    session.headers.update({"User-Agent": policy.USER_AGENT, "Accept": policy.HTML_ACCEPT,
                            "Accept-Language": policy.LANGUAGE})
    navigation = SiteNavigation(Listings(session), PagePresenter(Session(session), verify_ssl=config.TRANSPORT.verify_ssl))
    page = navigation.browse(params["url"], int(params.get("offset", 0)), params.get("referer") or policy.VOD_HOME)
    source = params.get("source", "primary")
    # The entries stamped with their source's id, as the add-on's API stamps every page a source gives.
    page = PelmoraAPI(source_id=source)._page(page, source)
    PelmoraGUI(handle, base_url, source_id=source).render_menu(page)


main()
