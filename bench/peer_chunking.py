"""Pure-Python text chunking, as a Python user would write it (str methods, re, bisect)."""
from __future__ import annotations

import bisect
import dataclasses
import re

# The Unicode White_Space characters (str.strip() alone would also strip U+001C..U+001F).
WS = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a" \
     "\u2028\u2029\u202f\u205f\u3000"

ABBREVIATIONS = ("Mr.", "Mrs.", "Ms.", "Dr.", "Prof.", "Sr.", "Jr.", "vs.", "etc.", "i.e.", "e.g.", "cf.", "viz.",
                 "Inc.", "Corp.", "Ltd.", "Co.", "No.", "Vol.", "Jan.", "Feb.", "Mar.", "Apr.", "Jun.", "Jul.",
                 "Aug.", "Sep.", "Oct.", "Nov.", "Dec.")

_TERMINATOR = re.compile(r"[.!?](?=[ \n]|\Z)")
_LINE_FEED = re.compile("\n")


def _check(chunk_size, overlap):
    if chunk_size == 0:
        raise ValueError("chunk_size must be positive")
    if overlap >= chunk_size:
        raise ValueError("overlap must be less than chunk_size")


def chunk_by_chars(text, chunk_size=1344, overlap=128):
    _check(chunk_size, overlap)
    chunks = []
    n = len(text)
    start = 0
    while start < n:
        end = min(start + chunk_size, n)
        chunk = text[start:end].strip(WS)
        if chunk:
            chunks.append(chunk)
        if end >= n:
            break
        start = end - overlap
    return chunks


def _sentence_ends(text):
    n = len(text)
    ends = [0]
    for m in _TERMINATOR.finditer(text):
        i = m.start()
        if text[i] == "." and text.endswith(ABBREVIATIONS, 0, i + 1):
            continue
        if i + 1 < n:
            following = text[i + 2:i + 4].lstrip(WS)[:1]
            if following and following.isalpha() and not following.isupper():
                continue
        ends.append(i + 1)
    if ends[-1] != n:
        ends.append(n)
    return ends


def chunk_by_sentences(text, chunk_size=1344, overlap=128):
    _check(chunk_size, overlap)
    if not text:
        return []
    ends = _sentence_ends(text)
    chunks = []
    start = end = 0
    for e in ends:
        if end <= start or e - start < chunk_size:
            end = e
            continue
        chunk = text[start:end].strip(WS)
        if chunk:
            chunks.append(chunk)
        if overlap:
            target = max(end - overlap, 0)
            b = ends[bisect.bisect_left(ends, target)]
            start = b if b < end else target
        else:
            start = end
        end = e
    if start < end:
        chunk = text[start:end].strip(WS)
        if chunk:
            chunks.append(chunk)
    return chunks


def chunk_by_paragraphs(text, chunk_size=1344, overlap=128):
    _check(chunk_size, overlap)
    chunks = []
    buffer = ""
    for paragraph in text.split("\n\n"):
        paragraph = paragraph.strip(WS)
        if not paragraph:
            continue
        if buffer and len(buffer) + len(paragraph) + 2 > chunk_size:
            chunks.append(buffer.strip(WS))
            buffer = buffer[-overlap:] if overlap else ""
        buffer = f"{buffer}\n\n{paragraph}" if buffer else paragraph
    buffer = buffer.strip(WS)
    if buffer:
        chunks.append(buffer)
    return chunks


@dataclasses.dataclass(slots=True)
class ChunkInfo:
    text: str
    start_line: int
    end_line: int
    start_offset: int
    end_offset: int
    overlap_prev: int
    chunk_index: int


def chunk_with_overlap(text, chunk_size=1344, overlap=128):
    _check(chunk_size, overlap)
    if not text:
        return []
    n = len(text)
    line_starts = [0] + [m.end() for m in _LINE_FEED.finditer(text, 0, n - 1)]
    chunks = []
    start = previous_end = 0
    while True:
        end = min(start + chunk_size, n)
        if start + chunk_size < n:
            cut = text.rfind("\n", start, end)
            if cut > start:
                end = cut + 1
        chunks.append(ChunkInfo(text[start:end], bisect.bisect_right(line_starts, start),
                                bisect.bisect_right(line_starts, end - 1), start, end,
                                max(previous_end - start, 0), len(chunks)))
        if end == n:
            return chunks
        previous_end = end
        start = max(end - overlap, start + 1)
