"""The shared text rules written with Python's own unicodedata, html and re modules, on text: the reference
that both the text engine's tests and the text module's tests compare with."""
import html
import re
import unicodedata

EDGE = " -\u2013:/\u2022"
LANGUAGES = ("Dublado", "Legendado", "Nacional")
OPTION_WORDS = ("assistir", "assistir agora", "acessar", "ver", "clique aqui", "dublado", "legendado", "nacional")
LABEL_TAG = re.compile(r"\[/?(?:B|I|COLOR(?:\s+[^]]*)?|CR|UPPERCASE|LOWERCASE)\]", re.IGNORECASE)
BRACKETED = re.compile(r"\s*\((?:Dublado|Legendado|Nacional)(?:\s*[/,]\s*(?:Dublado|Legendado|Nacional))*\)",
                       re.IGNORECASE)
TRAILING = re.compile(r"\s+[-–]\s*(?:Dublado|Legendado|Nacional)\s*$", re.IGNORECASE)
OPTION_NUMBER = re.compile(r"(?:opcao|servidor|player)\s*\d*|\d{3,4}p|4k")


def normalized(text):
    text = unicodedata.normalize("NFKD", text)
    text = "".join(c for c in text if not unicodedata.combining(c))
    return " ".join(text.casefold().split())


def clean_text(text):
    return " ".join(LABEL_TAG.sub("", html.unescape(text)).split())


def language_label(text):
    key = normalized(text)
    compact = re.sub(r"\s+", "", key)
    for word in LANGUAGES:
        if compact == word.lower():
            return word
    found = [word for word in LANGUAGES if word.lower() in key]
    return found[0] if len(found) == 1 else ""


def content_name(text):
    return TRAILING.sub("", BRACKETED.sub("", clean_text(text))).strip(EDGE)


def is_option_label(text):
    key = normalized(text)
    if re.sub(r"\s+", "", key) in ("dublado", "legendado", "nacional"):
        return True
    label = key.strip(EDGE)
    return not label or label in OPTION_WORDS or OPTION_NUMBER.fullmatch(label) is not None
