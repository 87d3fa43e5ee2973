"""Reference model of text chunking and the line utilities: the rules written out directly in Python.

Positions count characters (code points), which is how Python indexes a str.

Character properties come from the shared `unicode` model: uppercase is ``str.isupper`` on
one character (the Uppercase property); alphabetic is exact except for marks, whose
Other_Alphabetic property Python does not expose (they count as not alphabetic here), so
tests that compare against this model keep combining marks out of their text.
"""
import bisect
import unicodedata

from . import unicode as uni
from .unicode import WHITE_SPACE, trim

ABBREVIATIONS = ("Mr.", "Mrs.", "Ms.", "Dr.", "Prof.", "Sr.", "Jr.", "vs.", "etc.", "i.e.", "e.g.", "cf.", "viz.",
                 "Inc.", "Corp.", "Ltd.", "Co.", "No.", "Vol.", "Jan.", "Feb.", "Mar.", "Apr.", "Jun.", "Jul.",
                 "Aug.", "Sep.", "Oct.", "Nov.", "Dec.")

DOC_TYPES = ((".html", "html"), (".htm", "html"), (".xhtml", "html"), (".md", "markdown"),
             (".markdown", "markdown"), (".rst", "markdown"), (".py", "code"), (".js", "code"), (".ts", "code"),
             (".java", "code"), (".go", "code"), (".rs", "code"), (".c", "code"), (".cpp", "code"),
             (".json", "json"), (".yaml", "yaml"), (".yml", "yaml"), (".xml", "xml"), (".csv", "csv"),
             (".txt", "text"))

ASCII_PUNCTUATION = frozenset(chr(c) for c in (*range(33, 48), *range(58, 65), *range(91, 97), *range(123, 127)))


def is_alphabetic(ch):
    return bool(uni.is_alphabetic(ch))


def is_numeric(ch):
    return unicodedata.category(ch) in ("Nd", "Nl", "No")


def check(chunk_size, overlap):
    if chunk_size == 0:
        raise ValueError("chunk_size must be positive")
    if overlap >= chunk_size:
        raise ValueError("overlap must be less than chunk_size")


def chunk_by_chars(text, chunk_size=1344, overlap=128):
    check(chunk_size, overlap)
    out = []
    n = len(text)
    start = 0
    while start < n:
        end = min(start + chunk_size, n)
        piece = trim(text[start:end])
        if piece:
            out.append(piece)
        if start + chunk_size >= n:
            break
        start = max(end - overlap, 0)
    return out


def sentence_ends(text):
    n = len(text)
    ends = [0]
    for i, ch in enumerate(text):
        if ch not in ".!?":
            continue
        if any(text.endswith(a, 0, i + 1) for a in ABBREVIATIONS):
            continue
        if i == n - 1:
            ends.append(i + 1)
            continue
        if text[i + 1] not in " \n":
            continue
        end = True
        for c in text[i + 2:i + 4]:
            if uni.is_white_space(c):
                continue
            end = not is_alphabetic(c) or c.isupper()
            break
        if end:
            ends.append(i + 1)
    if ends[-1] != n:
        ends.append(n)
    return ends


def chunk_by_sentences(text, chunk_size=1344, overlap=128):
    check(chunk_size, overlap)
    if not text:
        return []
    ends = sentence_ends(text)
    out = []
    s = t = 0
    for e in ends:
        if t <= s or e - s < chunk_size:
            t = e
            continue
        piece = trim(text[s:t])
        if piece:
            out.append(piece)
        if overlap > 0:
            target = max(t - overlap, 0)
            b = next(x for x in ends if x >= target)
            s = b if b < t else target
        else:
            s = t
        t = e
    if s < t:
        piece = trim(text[s:t])
        if piece:
            out.append(piece)
    return out


def chunk_by_paragraphs(text, chunk_size=1344, overlap=128):
    check(chunk_size, overlap)
    out = []
    buffer = ""
    for p in (trim(piece) for piece in text.split("\n\n")):
        if not p:
            continue
        if buffer and len(buffer) + len(p) + 2 > chunk_size:
            out.append(trim(buffer))
            buffer = buffer[-overlap:] if overlap else ""
        if buffer:
            buffer += "\n\n"
        buffer += p
    if trim(buffer):
        out.append(trim(buffer))
    return out


def find_line_boundaries(text):
    if not text:
        return []
    return [0] + [i + 1 for i, ch in enumerate(text) if ch == "\n" and i != len(text) - 1]


def chunk_with_overlap(text, chunk_size=1344, overlap=128):
    """(text, start_line, end_line, start_offset, end_offset, overlap_prev, chunk_index) tuples."""
    check(chunk_size, overlap)
    if not text:
        return []
    n = len(text)
    starts = find_line_boundaries(text)
    out = []
    start = previous_end = k = 0
    while True:
        end = min(start + chunk_size, n)
        if start + chunk_size < n:
            q = text.rfind("\n", start, end)
            if q > start:
                end = q + 1
        out.append((text[start:end], bisect.bisect_right(starts, start), bisect.bisect_right(starts, end - 1),
                    start, end, max(previous_end - start, 0), k))
        if end == n:
            return out
        previous_end = end
        k += 1
        start = max(end - overlap, 0, start + 1)


def count_lines(text):
    return text.count("\n") + 1 if text else 0


def count_tokens_approx(text):
    count = 0
    in_run = False
    for ch in text:
        if is_alphabetic(ch) or is_numeric(ch):
            count += not in_run
            in_run = True
        else:
            count += ch in ASCII_PUNCTUATION
            in_run = False
    return count


def line_at_offset(text, offset):
    if not text or offset == 0:
        return 1
    return 1 + text[:min(offset, len(text) - 1)].count("\n")


def detect_doc_type(source):
    lower = source.lower()
    for suffix, kind in DOC_TYPES:
        if lower.endswith(suffix):
            return kind
    return "text"
