"""A listing page read through the add-on's HTML face against Beautiful Soup with html.parser.

Both sides parse the same 150 kB listing page from bytes and read its cards the way the catalogue does:
every "#pm-grid .thumbnail", its ".caption h3 a[href]" (address, title, text) and its first picture.
`python3 bench/html_bench.py --write-fixture` makes the page again (deterministic).
"""
import os
import random
import statistics
import sys
import time
import warnings

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "listing_page_150k.html")
GENRES = ["Ação", "Comédia", "Drama", "Terror", "Animação", "Documentário", "Romance", "Suspense"]
TAGS = ["Dublado", "Legendado", "Nacional", "Dublado 1080p", "Legendado 720p", "(Dublado / Legendado)"]


def make_listing_page(cards=122, seed=7):
    """A category page as the content site serves it: menu, grid of cards, pagination, scripts."""
    rng = random.Random(seed)
    menu = "\n".join(
        f'<li class="dropdown"><a href="/browse-{g.lower()}-videos-1-date.html" class="dropdown-toggle">{g}</a>'
        f'<ul class="dropdown-menu">' + "".join(
            f'<li><a href="/browse-{g.lower()}-{t.split()[0].lower()}-videos-1-date.html">{g} {t}</a></li>'
            for t in TAGS[:3]) + "</ul></li>" for g in GENRES)
    items = []
    for k in range(cards):
        slug = f"filme-{k}-{rng.choice(GENRES).lower()}_{rng.getrandbits(40):010x}"
        title = f"Filme {k} &amp; Cia ({rng.randint(1980, 2024)}) {rng.choice(TAGS)}"
        lazy = 'src="/templates/echo-lzld.gif" ' if k % 3 == 0 else ""
        items.append(f"""<li class="col-xs-6 col-sm-4 col-md-3">
<div class="thumbnail">
<div class="pm-video-thumb">
<span class="pm-label-duration">{rng.randint(0, 2):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}</span>
<a href="https://site.example/{slug}.html" title="{title}"><div class="pm-video-rating"><span class="glyphicon glyphicon-star"></span> {rng.randint(1, 99)}%</div>
<img {lazy}data-echo="https://site.example/uploads/thumbs/{slug}-1.jpg" alt="{title}" width="145" class="img-responsive"></a>
</div>
<div class="caption">
<h3><a href="https://site.example/{slug}.html" title="{title}" class="ellipsis">{title}</a></h3>
<div class="pm-video-meta"><span class="pm-video-attr-since"><small>Adicionado <time datetime="2023-0{rng.randint(1, 9)}-1{rng.randint(0, 9)}T10:00:00-0300">há {rng.randint(2, 30)} dias</time></small></span>
<span class="pm-video-attr-numbers"><small>{rng.randint(100, 99999)} Visualizações</small></span></div>
<p class="pm-video-description hidden-xs">{" ".join(rng.choice(GENRES) for _ in range(rng.randint(8, 20)))}&hellip;</p>
</div>
</div>
</li>""")
    pages = "".join(f'<li><a href="/browse-acao-videos-{n}-date.html">{n}</a></li>' for n in range(1, 12))
    script = "\n".join(f"var slot{k} = {{id: {k}, html: '<div class=\"ad\">{k}</div>'}};" for k in range(60))
    return f"""<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="UTF-8"><title>Ação - Página 3</title>
<meta name="description" content="Filmes de ação dublados e legendados">
<link rel="stylesheet" href="/templates/css/bootstrap.min.css">
<script type="text/javascript">{script}</script>
</head>
<body class="video-category">
<header class="header-bg"><div class="container"><nav class="navbar"><ul class="nav navbar-nav">{menu}</ul>
<form class="navbar-form" action="/search.php" method="get"><input type="text" name="keywords" class="form-control"><button type="submit">Buscar</button></form>
</nav></div></header>
<div id="content" class="container-fluid">
<div id="category-header"><h1>Ação <small>(dublado &amp; legendado)</small></h1></div>
<ul class="row pm-ul-browse-videos list-unstyled" id="pm-grid">
{chr(10).join(items)}
</ul>
<div class="clearfix"></div>
<ul class="pagination pagination-sm">{pages}<li><a href="/browse-acao-videos-4-date.html" rel="next">Próxima &raquo;</a></li></ul>
</div>
<footer><div class="container"><p>&copy; 2024 &middot; todos os direitos reservados</p></div></footer>
<!-- rendered in 0.0123s -->
</body>
</html>
""".encode("utf-8")


def read_cards(document):
    """What the catalogue reads of each card: address, title or text, and the picture's address."""
    cards = []
    for card in document.select("#pm-grid .thumbnail"):
        link = card.select_one(".caption h3 a[href]")
        picture = card.select_one("img")
        cards.append((link.get("href"), link.get("title") or link.get_text(" ", strip=True),
                      picture.get("data-echo") or picture.get("src") if picture is not None else "",
                      card.get_text(" ", strip=True)))
    return cards


def _best(work, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        samples.append(time.perf_counter() - start)
    return min(samples), statistics.median(samples)


def run(addon_dir, runs=30):
    if addon_dir not in sys.path:
        sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    from resources.lib.sources.shared.content import _HtmlDocument
    from bs4 import BeautifulSoup

    with open(FIXTURE, "rb") as page:
        markup = page.read()

    def ours():
        return read_cards(_HtmlDocument(markup))

    def theirs():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return read_cards(BeautifulSoup(markup, "html.parser", from_encoding="utf-8"))

    cards = ours()
    assert cards == theirs(), "the face and Beautiful Soup read different cards"
    # Alternating rounds, so that a slow moment of the machine weighs on both sides alike.
    our_times, their_times = [], []
    for _ in range(3):
        our_times.append(_best(ours, runs)[0])
        their_times.append(_best(theirs, max(3, runs // 6))[0])
    our_ms, their_ms = min(our_times) * 1000, min(their_times) * 1000
    return (f"html: {len(markup) / 1024:.0f} kB listing, {len(cards)} cards parsed and read: face {our_ms:.2f} ms vs "
            f"Beautiful Soup html.parser {their_ms:.1f} ms, {their_ms / our_ms:.0f} times faster")


if __name__ == "__main__":
    if sys.argv[1:] == ["--write-fixture"]:
        os.makedirs(os.path.dirname(FIXTURE), exist_ok=True)
        with open(FIXTURE, "wb") as out:
            out.write(make_listing_page())
    else:
        repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        print(run(os.environ.get("PELMORA_ADDON_DIR", os.path.join(repo, "build", "addon", "plugin.video.pelmora"))))
