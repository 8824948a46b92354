"""The catalogue parser's rules read literally, in plain Python over Beautiful Soup trees: the test oracle of
test_catalog.py. The site-link rule, the adult test and the text helpers are the add-on's own (they have
tests of their own); the description parser is the add-on's, run on the add-on's tree of the same page."""
import html
import json
import re
from urllib.parse import urlsplit

import bs4

from resources.lib.sources.providers.primary.policy import (LIVE_PLAYER_PATH, PLAYER_PATHS, TV_HOME, VOD_HOME,
                                                             is_adult, normalized, site_url)
from resources.lib.sources.shared.content import ContentParser, _HtmlDocument
from resources.lib.sources.shared.text import clean_text, content_name


def allowed_link(value, base):
    try:
        return site_url(value, base)
    except ValueError:
        return None


def title_info(title):
    title = clean_text(title)
    info = {"title": title, "originaltitle": title}
    year = re.search(r"(?:^|\s-\s)((?:19|20)\d{2})(?:\s-\s|$)", title)
    if year:
        info["year"] = int(year.group(1))
    episode = re.search(r"(?:epis[oó]dio|cap[ií]tulo)\s*(\d+)", title, re.I)
    season = re.search(r"(\d+)\s*[ªa]?\s*temporada|(?:temporada|parte)\s*(\d+)", title, re.I)
    if episode:
        info["episode"] = int(episode.group(1))
        info["mediatype"] = "episode"
    elif re.search(r"lista(?: completa)? de (?:episodios|capitulos)", normalized(title)):
        info["mediatype"] = "tvshow"
    else:
        info["mediatype"] = "movie"
    if season:
        info["season"] = int(season.group(1) if season.group(1) is not None else season.group(2))
    return info


def collection_title(title):
    return content_name(re.split(r"\s*[-–]\s*Lista (?:Completa )?de\s+", title, flags=re.I)[0])


def content_sequence(title):
    match = re.search(r"(?:epis[oó]dio|cap[ií]tulo)\s*(\d+(?:\s*(?:[/–&-]|até|a|e)\s*\d+)*)", title, re.I)
    if not match:
        return None
    run = match.group(1)
    numbers = tuple(int(value) for value in re.findall(r"\d+", run))
    separators = tuple(normalized(piece).replace("–", "-") for piece in re.split(r"\d+", run)[1:-1])
    part = re.search(r"\bparte\s*(\d+)", title[match.end():], re.I)
    return numbers, separators, int(part.group(1)) if part else None


def soup(content):
    if isinstance(content, bs4.BeautifulSoup):
        return content
    if isinstance(content, bytes):
        return bs4.BeautifulSoup(content, "html.parser", from_encoding="utf-8")
    return bs4.BeautifulSoup(content, "html.parser")


def image(node, base):
    if node is None:
        return ""
    picture = node if node.name == "img" else node.find("img")
    if picture is None:
        return ""
    address = ""
    for name in ("data-echo", "data-src", "data-original", "src"):
        address = picture.get(name) or ""
        if address:
            break
    if not address or "echo-lzld" in address:
        return ""
    return allowed_link(address, base) or ""


def item(title, url, thumb="", action=None):
    name = clean_text(title)
    if not name or is_adult(name) or allowed_link(url, url) is None:
        return None
    if not action:
        action = "browse" if urlsplit(url).path.startswith("/browse-") else "details"
    quality = re.search(r"\b(2160p|1080p|720p|480p|4K)\b", name, re.I)
    key = normalized(name)
    language = " / ".join(word for word in ("Dublado", "Legendado", "Nacional") if normalized(word) in key)
    return {"name": name, "url": url, "action": action, "thumb": thumb,
            "art": {"thumb": thumb, "poster": thumb} if thumb else {}, "info": title_info(name),
            "quality": quality.group(1) if quality else "", "language": language}


def text_of(node):
    return node.get_text(" ", strip=True)


def categories(content, base=VOD_HOME):
    page = soup(content)
    cards = page.select(".pm-li-category")
    covers = {}
    for card in cards:
        link = card.find("a", href=True)
        if link is None:
            continue
        url = allowed_link(link.get("href"), base)
        if url is None:
            continue
        covers[url] = image(card, base)
    items, seen = [], set()
    for menu in page.select(".navslide-wrap > ul"):
        for entry in menu.find_all("li", recursive=False):
            link = entry.find("a", recursive=False)
            if link is None or link.get("href") is None:
                continue
            url = allowed_link(link.get("href"), base)
            if url is None:
                continue
            path = urlsplit(url).path
            if not (path.startswith("/browse-") or path in ("/topvideos.html", "/newvideos.html")) or url in seen:
                continue
            category = item(text_of(link), url, covers.get(url, ""), "browse")
            if category is None:
                continue
            category["kind"] = "category"
            category["info"]["plot"] = f"Explore os títulos e as categorias disponíveis em {category['name']}."
            items.append(category)
            seen.add(url)
    for url, picture in covers.items():
        if url in seen:
            continue
        card = next(card for card in cards if card.find("a", href=True) is not None and
                    allowed_link(card.find("a", href=True).get("href"), base) == url)
        category = item(text_of(card), url, picture, "browse")
        if category is None:
            continue
        category["kind"] = "category"
        items.append(category)
    return items


def subcategories(page, base):
    items, seen = [], set()
    for link in page.select(".pm-category-subcats a[href]"):
        url = allowed_link(link.get("href"), base)
        if not url or url in seen:
            continue
        category = item(text_of(link), url, action="browse")
        if category is None:
            continue
        category["kind"] = "category"
        items.append(category)
        seen.add(url)
    return items


def listings(content, base):
    page = soup(content)
    cards = page.select("#pm-grid .thumbnail") or page.select(".thumbnail")
    items, seen = [], set()
    for card in cards:
        link = card.select_one(".caption h3 a[href], h3 a[href]")
        if link is None:
            continue
        url = allowed_link(link.get("href"), base)
        if not url or url in seen:
            continue
        entry = item(link.get("title") or text_of(link), url, image(card, base))
        if entry is None:
            continue
        items.append(entry)
        seen.add(url)
    number = 1
    active = page.select_one(".pagination li.active")
    if active is not None:
        digits = active.get_text("", strip=True)
        if digits and digits.isdecimal():
            number = int(digits)
    next_url = None
    for link in page.select('.pagination a[href], a[rel="next"][href]'):
        text = text_of(link)
        url = allowed_link(link.get("href"), base)
        if not url:
            continue
        rel = link.get("rel") or []
        if isinstance(rel, str):
            rel = rel.split()
        if "next" in rel or text in ("»", "›", "Próxima", "Próximo") or (text.isdecimal() and int(text) == number + 1):
            next_url = url
            break
    heading = page.select_one("#category-header h1, h1")
    return {"title": clean_text(text_of(heading)) if heading is not None else "Destaques",
            "items": merge_series(items), "categories": subcategories(page, base) if number == 1 else [],
            "next_url": next_url, "page": number, "content": "videos"}


def merge_series(items):
    result, groups = [], {}
    for entry in items:
        if (entry.get("info") or {}).get("mediatype") != "tvshow":
            result.append(entry)
            continue
        series = collection_title(entry["name"])
        key = normalized(series)
        if key not in groups:
            entry["name"] = series
            entry["info"]["title"] = series
            own = entry.get("catalog_urls")
            entry["catalog_urls"] = list(own) if isinstance(own, list) and own else [entry["url"]]
            groups[key] = entry
            result.append(entry)
            continue
        group = groups[key]
        urls = group["catalog_urls"] + (entry["catalog_urls"] if "catalog_urls" in entry else [entry["url"]])
        group["catalog_urls"] = list(dict.fromkeys(urls))
        parts = (group.get("language", "") + " / " + entry.get("language", "")).split(" / ")
        group["language"] = " / ".join(dict.fromkeys(part for part in parts if part))
    return result


def channels(content, base=TV_HOME):
    page = soup(content)
    descriptions = {}
    portal = page.select_one("script#rctv-portal-data")
    if portal is not None:
        try:
            data = json.loads(portal.get_text())
        except ValueError:
            data = {}
        records = data.get("channels", []) if isinstance(data, dict) else []
        if isinstance(records, list):
            for record in records:
                if not isinstance(record, dict):
                    continue
                href, description = record.get("href"), record.get("description")
                if not isinstance(href, str) or not isinstance(description, str):
                    continue
                url = allowed_link(href, base)
                if url is not None:
                    descriptions[url] = clean_text(description)
    items, seen, groups = [], set(), {}
    cards = page.select(".catalog-row a.channel-card[href]") or page.select(".channel")
    for node in cards:
        anchor = node if node.name == "a" and node.has_attr("href") else node.find("a", href=True)
        name = node.select_one(".card-label, .name")
        if anchor is None or name is None:
            continue
        url = allowed_link(anchor.get("href"), base)
        if url is None:
            continue
        title = re.sub(r"^Assistindo\s*", "", text_of(name), flags=re.I)
        section = node.find_parent("section", class_="catalog-row")
        heading = section.find("h2") if section is not None else None
        group = re.sub(r"^\s*★?\s*RC\s*\|\s*", "", text_of(heading), flags=re.I) if heading is not None else ""
        if group and is_adult(group):
            continue
        if url in seen:
            if group:
                listed = groups.setdefault(group, [])
                if url not in listed:
                    listed.append(url)
            continue
        entry = item(title, url, image(node, base), "details")
        if entry is None:
            continue
        number = node.select_one(".card-number, .number")
        entry["is_live"] = True
        entry["kind"] = "channel"
        entry["language"] = "Ao vivo"
        entry["info"]["mediatype"] = "video"
        entry["info"]["plot"] = descriptions.get(url, "")
        entry["info"]["genre"] = ["TV ao vivo"]
        if number is not None:
            digits = re.fullmatch(r"(?:CANAL\s+)?(\d+)", text_of(number), re.I)
            if digits:
                entry["channel_number"] = int(digits.group(1))
                entry["info"]["sorttitle"] = f"{digits.group(1)} {title}"
        items.append(entry)
        seen.add(url)
        if group:
            groups.setdefault(group, []).append(url)
    return {"title": "Canais de TV ao vivo", "items": items, "categories": [], "groups": groups, "next_url": None,
            "content": "videos"}


def content_items(description, base, title, cover):
    items = []
    parent_info = title_info(title)
    for entry in ContentParser(site_url).parse(description, base, title):
        made = item(entry.name, entry.options[0].url, cover, "play")
        if not made:
            continue
        group = entry.group or "Conteúdo"
        group_info = title_info(group)
        season = group_info.get("season", parent_info.get("season"))
        if season is not None and "temporada" in normalized(group):
            group = f"{season}ª Temporada"
        made.update(identity=entry.identity, group=group, variants=[option.to_dict() for option in entry.options],
                    is_video=True, kind="content")
        made["info"]["mediatype"] = "video"
        if "episode" in made["info"]:
            made["kind"] = "episode"
            made["info"]["mediatype"] = "episode"
            made["info"]["tvshowtitle"] = collection_title(title)
            if season is not None:
                made["info"]["season"] = season
            else:
                made["info"].pop("season", None)
        items.append(made)
    return merge_content_items(items)


def merge_content_items(items):
    result = {}
    for entry in items:
        identity = entry["identity"]
        sequence = content_sequence(entry["name"])
        if sequence is not None:
            identity = ("sequence", entry["info"].get("season"), sequence)
        key = (normalized(entry["group"]), identity)
        if key in result and entry["identity"] != result[key]["identity"]:
            previous = result[key]
            previous_languages = {v.get("language") for v in previous["variants"] if v.get("language")}
            current_languages = {v.get("language") for v in entry["variants"] if v.get("language")}
            same_link = bool({v["url"] for v in previous["variants"]} & {v["url"] for v in entry["variants"]})
            complementary = bool(previous_languages and current_languages and
                                 not previous_languages & current_languages)
            if not same_link and not complementary:
                key = (key, entry["identity"])
        if key not in result:
            result[key] = entry
        else:
            result[key]["variants"].extend(entry["variants"])
    for holder in result.values():
        unique = list({variant["url"]: None for variant in holder["variants"]})
        firsts = {}
        for variant in holder["variants"]:
            firsts.setdefault(variant["url"], variant)
        variants = sorted((firsts[url] for url in unique), key=lambda variant: variant.get("language") != "Dublado")
        holder["variants"] = variants
        holder["url"] = variants[0]["url"]
        holder["language"] = " / ".join(dict.fromkeys(v.get("language") for v in variants if v.get("language")))
    return list(result.values())


def details(content, base, markup=None):
    """markup: the page, for the add-on's tree that the description parser reads."""
    page = soup(content)
    heading = page.select_one('h1[itemprop="name"], h1')
    meta = {}
    for element in page.select("meta[property], meta[name]"):
        meta[element.get("property") or element.get("name")] = element.get("content", "")
    if heading is not None:
        title = clean_text(heading.get_text(" ", strip=True))
    else:
        title = clean_text(meta["og:title"]) if "og:title" in meta else "Vídeo"
    cover = allowed_link(meta.get("og:image", ""), base) or ""
    selector = '[itemprop="description"], .watch-channel-description'
    description = page.select_one(selector)
    categories, tags = [], []
    for term in page.select("dl dt"):
        values = term.find_next_sibling("dd")
        if values is None:
            continue
        key = normalized(term.get_text())
        target = categories if key == "categoria" else tags if key == "tags" else None
        if target is None:
            continue
        for link in values.find_all("a"):
            target.append(clean_text(link.get_text(" ", strip=True)))
    if is_adult(title) or any(is_adult(category) for category in categories):
        raise ValueError("Adult content is not enabled")
    own = _HtmlDocument(markup if markup is not None else content).select_one(selector)
    items = content_items(own, base, title, cover)
    if description is not None and not items:
        plot = clean_text(description.get_text(" ", strip=True))
    else:
        plot = clean_text(meta.get("og:description") or meta.get("description") or "")
    if items:
        plot = f"{len(items)} opções disponíveis no conteúdo."
    info = title_info(title)
    info["plot"] = plot
    if categories:
        info["genre"] = categories
    if tags:
        info["tag"] = tags
    upload = page.select_one('meta[itemprop="uploadDate"]')
    if upload is not None:
        stamp = upload.get("content", "")
        if re.match(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}", stamp):
            info["dateadded"] = stamp[:19].replace("T", " ")
    players = []
    for element in page.select("iframe[src], iframe[data-src], a[href]"):
        value = element.get("src") or element.get("data-src") or element.get("href")
        url = allowed_link(value, base)
        if url is not None and urlsplit(url).path in PLAYER_PATHS and url not in players:
            players.append(url)
    live = any(urlsplit(url).path == LIVE_PLAYER_PATH for url in players)
    if live:
        info["mediatype"] = "video"
        info["genre"] = ["TV ao vivo"]
    poster = cover
    if items:
        info["mediatype"] = "tvshow" if any(i["info"].get("mediatype") == "episode" for i in items) else "video"
        found = description.find("img")
        poster = image(found, base) if found is not None else cover
    return {"title": title, "url": base, "info": info, "thumb": cover, "art": {"thumb": cover, "poster": poster or cover},
            "players": players, "items": items, "is_live": live, "categories": categories,
            "related": listings(page, base)["items"]}


MAP_PATTERN = re.compile(r"^(.*?)<a\s+[^>]*href=[\"\']([^\"\']+)[\"\']", re.I | re.M)


def map_text(content):
    return content.decode("utf-8-sig", errors="replace") if isinstance(content, bytes) else content


def search_sources(content, base):
    paths = []
    for node in soup(content).find_all("script"):
        for match in re.finditer(r"\bnome\s*:\s*[\"\']([^\"\']+\.txt)[\"\']", node.get_text()):
            url = allowed_link(match.group(1), base)
            if url and url not in paths:
                paths.append(url)
    return paths


def search_records(content):
    return MAP_PATTERN.findall(map_text(content).replace("\0", ""))


def search_entries(content, base=VOD_HOME):
    seen = set()
    for match in MAP_PATTERN.finditer(map_text(content)):
        title = clean_text(re.sub(r"<[^>]*>", "", match.group(1))).rstrip(" -")
        url = allowed_link(html.unescape(match.group(2)), base)
        if not title or url is None or url in seen or is_adult(title):
            continue
        seen.add(url)
        yield title, url


def search_index(content, base=VOD_HOME):
    return [entry for entry in (item(title, url) for title, url in search_entries(content, base)) if entry]
