"""Text chunking and line utilities: the four chunkers, ChunkInfoRust and the line facts."""
import random

import pytest

import thalren_native as tn
from thalren_reference import chunking as ref

CHUNKERS = ["chunk_by_chars", "chunk_by_sentences", "chunk_by_paragraphs", "chunk_with_overlap"]
TEXT_FUNCTIONS = CHUNKERS + ["count_lines", "count_tokens_approx", "find_line_boundaries"]


def info_tuple(c):
    return (c.text, c.start_line, c.end_line, c.start_offset, c.end_offset, c.overlap_prev, c.chunk_index)


def ours(name, *args):
    result = getattr(tn, name)(*args)
    return [info_tuple(c) for c in result] if name == "chunk_with_overlap" else result


# ---- the documented examples ---------------------------------------------------------------------

def test_chunk_by_chars_examples():
    assert tn.chunk_by_chars("abcdefghij", 4, 1) == ["abcd", "defg", "ghij"]
    assert tn.chunk_by_chars("", 4, 1) == []
    assert tn.chunk_by_chars("  ab  ", 3, 0) == ["a", "b"]
    assert tn.chunk_by_chars("  ab  ", 6, 0) == ["ab"]
    assert tn.chunk_by_chars("ab    cd", 3, 0) == ["ab", "cd"]  # the all-space middle window is dropped


@pytest.mark.parametrize("text, size, overlap, expected", [
    ("Dr. Smith arrived. He sat.", 10, 0, ["Dr. Smith arrived.", "He sat."]),
    ("It works. then it stops.", 5, 0, ["It works. then it stops."]),
    ("Wait... What?", 5, 0, ["Wait...", "What?"]),
    ("Total 5. 6 items", 5, 0, ["Total 5.", "6 items"]),
    ("IMr. Big came. Go.", 5, 0, ["IMr. Big came.", "Go."]),   # a word ending in an abbreviation blocks
    ("One.\tTwo. Three.", 5, 0, ["One.\tTwo.", "Three."]),     # a tab after the terminator does not end
    ("One.\r\nTwo.", 3, 0, ["One.\r\nTwo."]),
    ("One.\nTwo.", 3, 0, ["One.", "Two."]),
    ("Hi. ß. Ok.", 2, 0, ["Hi. ß.", "Ok."]),                   # ß is a lowercase letter
    ("Hi. ª. Ok.", 2, 0, ["Hi. ª.", "Ok."]),                   # ª is a letter without case
    ("Hi. 中文. Ok.", 2, 0, ["Hi. 中文.", "Ok."]),               # so are CJK ideographs
    ("Hi. Ω. Ok.", 2, 0, ["Hi.", "Ω.", "Ok."]),
    ("Hi. Ⅻ. Ok.", 2, 0, ["Hi.", "Ⅻ.", "Ok."]),                # a Roman numeral is an uppercase letter number
    ("Hi. Ⓐ. Ok.", 2, 0, ["Hi.", "Ⓐ.", "Ok."]),                # circled capitals: Alphabetic and Uppercase
    ("Hi. ⓐ. Ok.", 2, 0, ["Hi. ⓐ.", "Ok."]),                   # circled small letters: Alphabetic, not Uppercase
    ("Hi. \u0345x. Ok.", 2, 0, ["Hi. \u0345x.", "Ok."]),       # an Other_Alphabetic lowercase mark
    ("Hi. \u0301x. Ok.", 2, 0, ["Hi.", "\u0301x.", "Ok."]),     # a mark that is not alphabetic
    ("Hi. (yes). Ok.", 2, 0, ["Hi.", "(yes).", "Ok."]),
    ("Hi. \nlow", 2, 0, ["Hi. \nlow"]),                         # the first non-space after the blank decides
    ("Hi.   low", 2, 0, ["Hi.", "low"]),                         # two blanks then nothing decides: an end
    ("e.g. Yes. No.", 3, 0, ["e.g. Yes.", "No."]),
    ("   ", 5, 0, []),
    ("", 5, 0, []),
])
def test_chunk_by_sentences_cases(text, size, overlap, expected):
    assert tn.chunk_by_sentences(text, size, overlap) == expected


def test_sentence_overlap_restarts_at_a_sentence_end_or_a_character():
    text = "Aaaa. Bbbb. Cccc. Dddd."
    assert tn.chunk_by_sentences(text, 12, 7) == ["Aaaa. Bbbb.", "Bbbb. Cccc.", "Cccc. Dddd."]
    assert tn.chunk_by_sentences(text, 12, 3) == ["Aaaa. Bbbb.", "bb. Cccc.", "cc. Dddd."]
    assert tn.chunk_by_sentences(text, 12, 3) == ref.chunk_by_sentences(text, 12, 3)


@pytest.mark.parametrize("text, size, overlap, expected", [
    ("A\n\nB\n\nC", 3, 0, ["A", "B", "C"]),
    ("A\n\nB\n\nC", 1344, 128, ["A\n\nB\n\nC"]),
    ("A\r\n\r\nB", 3, 0, ["A\r\n\r\nB"]),
    ("A\n\n\nB", 3, 0, ["A", "B"]),
    ("alpha\n\nbeta\n\ngamma", 12, 3, ["alpha\n\nbeta", "eta\n\ngamma"]),
    ("alpha\n\nbeta", 5, 4, ["alpha", "lpha\n\nbeta"]),
    ("a very long paragraph\n\nb", 4, 0, ["a very long paragraph", "b"]),
    (" \n\n \n\n", 4, 0, []),
])
def test_chunk_by_paragraphs_cases(text, size, overlap, expected):
    assert tn.chunk_by_paragraphs(text, size, overlap) == expected
    assert ref.chunk_by_paragraphs(text, size, overlap) == expected


def test_chunk_with_overlap_example():
    text = "".join(f"{i:09d}\n" for i in range(30))
    chunks = tn.chunk_with_overlap(text, 100, 20)
    first, second = chunks[0], chunks[1]
    assert (first.start_offset, first.end_offset, first.start_line, first.end_line) == (0, 100, 1, 10)
    assert (second.start_offset, second.overlap_prev, second.start_line) == (80, 20, 9)
    assert first.text == text[:100] and first.overlap_prev == 0 and first.chunk_index == 0
    assert [c.chunk_index for c in chunks] == list(range(len(chunks)))
    assert chunks[-1].end_offset == 300


def test_chunk_with_overlap_cuts_after_line_feeds_and_always_progresses():
    text = "ab\ncd\nef\ngh"
    assert [info_tuple(c) for c in tn.chunk_with_overlap(text, 5, 4)] == ref.chunk_with_overlap(text, 5, 4)
    starts = [c.start_offset for c in tn.chunk_with_overlap("\n" * 50, 10, 9)]
    assert starts == sorted(set(starts))
    assert tn.chunk_with_overlap("", 5, 1) == []


@pytest.mark.parametrize("text, lines, boundaries", [
    ("", 0, []),
    ("a", 1, [0]),
    ("a\nb", 2, [0, 2]),
    ("\n", 2, [0]),
    ("a\n", 2, [0]),
    ("\n\n", 3, [0, 1]),
    ("é\r\n日\n😀x", 3, [0, 3, 5]),
])
def test_line_counts_and_boundaries(text, lines, boundaries):
    assert tn.count_lines(text) == lines
    assert tn.find_line_boundaries(text) == boundaries


@pytest.mark.parametrize("text, offset, line", [
    ("a\nb", 0, 1), ("a\nb", 1, 1), ("a\nb", 2, 2), ("a\nb", 99, 2), ("a\nb", 2**64 - 1, 2),
    ("", 5, 1), ("\n", 1, 1), ("\n\n", 5, 2), ("😀\n😀\n", 2, 2), ("😀\n😀\n", 1, 1),
])
def test_line_at_offset(text, offset, line):
    assert tn.line_at_offset(text, offset) == line


@pytest.mark.parametrize("text, count", [
    ("Hello, world!", 4), ("foo_bar", 3), ("café au lait", 3), ("", 0),
    ("x1y2 3", 2), ("½ ①② Ⅻ", 3), ("ⓐⓑ", 1),      # numbers of every kind and circled letters count
    ("—«»…", 0), ("😀🎉", 0), ("日本語のテキスト", 1), ("a\u0301b", 2),
    ("नमस्ते", 2),                                 # the virama ends a run; the vowel sign continues one
])
def test_count_tokens_approx(text, count):
    assert tn.count_tokens_approx(text) == count


@pytest.mark.parametrize("source, kind", [
    ("README.MD", "markdown"), ("main.C", "code"), ("archive.tar.gz", "text"), ("page.xhtml", "html"),
    (".md", "markdown"), ("", "text"), ("x.HTM", "html"), ("a.cpp", "code"), ("a.c", "code"), ("notes.TXT", "text"),
    ("data.YML", "yaml"), ("x.rst", "markdown"), ("dir.py/file", "text"), ("İ.JSON", "json"), ("x.Jsonl", "text"),
])
def test_detect_doc_type(source, kind):
    assert tn.detect_doc_type(source) == kind


# ---- parameters and hostile input -------------------------------------------------------------------------

@pytest.mark.parametrize("name", CHUNKERS)
@pytest.mark.parametrize("size, overlap, message", [
    (0, 0, "chunk_size must be positive"),
    (0, 5, "chunk_size must be positive"),
    (4, 4, "overlap must be less than chunk_size"),
    (4, 100, "overlap must be less than chunk_size"),
    (1, 2**64 - 1, "overlap must be less than chunk_size"),
])
def test_parameter_checks(name, size, overlap, message):
    for text in ("", "some text"):
        with pytest.raises(ValueError) as info:
            getattr(tn, name)(text, size, overlap)
        assert str(info.value) == message


@pytest.mark.parametrize("name", CHUNKERS)
def test_extreme_sizes(name):
    text = "Line one.\nLine two! Третья строка?\n\n😀 end."
    for size, overlap in ((1, 0), (2, 1), (2**63, 0), (2**63, 2**63 - 1), (2**64 - 1, 2**64 - 2), (3, 2)):
        assert ours(name, text, size, overlap) == getattr(ref, name)(text, size, overlap)
    with pytest.raises(OverflowError):
        getattr(tn, name)(text, -1)
    with pytest.raises(OverflowError):
        getattr(tn, name)(text, 2**64)
    with pytest.raises(TypeError):
        getattr(tn, name)(text, 10.0)


@pytest.mark.parametrize("name", TEXT_FUNCTIONS)
@pytest.mark.parametrize("bad", ["a\ud800b", "\udfff", "😀\udc00"])
def test_lone_surrogates_are_refused(name, bad):
    with pytest.raises(UnicodeEncodeError) as info:
        getattr(tn, name)(bad)
    assert info.value.__notes__ == ["while processing 'text'"]


@pytest.mark.parametrize("name", TEXT_FUNCTIONS)
@pytest.mark.parametrize("bad", [b"abc", 12, None, ["a"]])
def test_non_str_is_refused(name, bad):
    with pytest.raises(TypeError) as info:
        getattr(tn, name)(bad)
    assert info.value.__notes__ == ["while processing 'text'"]


def test_surrogates_elsewhere():
    with pytest.raises(UnicodeEncodeError):
        tn.line_at_offset("\ud800", 0)
    with pytest.raises(UnicodeEncodeError):
        tn.detect_doc_type("x\ud800.md")
    with pytest.raises(UnicodeEncodeError):
        tn.ChunkInfoRust("\ud800", 1, 1, 0, 1, 0, 0)


def test_small_chunks_of_a_large_text():
    text = ("Ab. Cd!\nef 😀\n\n" * 20_000)[:200_001]
    chunks = tn.chunk_by_chars(text, 1, 0)
    assert len(chunks) == sum(1 for ch in text if ch not in ref.WHITE_SPACE)
    infos = tn.chunk_with_overlap(text, 2, 1)
    assert len(infos) == len(text) - 1
    assert all(text[c.start_offset:c.end_offset] == c.text for c in infos[:1000])
    assert tn.chunk_by_sentences(text, 2**63, 2**63 - 1) == [text.strip()]
    assert tn.count_lines(text) == text.count("\n") + 1


# A result too large for memory is refused before anything is built; its size is counted
# exactly, so windows that trim to nothing cost nothing.
BIG = 2_000_000
TOO_LARGE = r"^the result of {} needs \d+ bytes, more than the \d+ bytes this process may use$"


@pytest.mark.parametrize("name, text", [
    ("chunk_by_chars", "a" * 2 * BIG),  # 2e6 windows of 2e6 characters
    ("chunk_by_sentences", "A. " * (4 * BIG // 3)),  # a chunk of about 2e6 characters per sentence
    ("chunk_by_paragraphs", "a\n\n" * (4 * BIG // 3)),  # the same per paragraph
    ("chunk_with_overlap", " " * 2 * BIG),  # untrimmed: spaces count
])
def test_results_too_large_for_memory_raise_memory_error(name, text):
    with pytest.raises(MemoryError, match=TOO_LARGE.format(name)):
        getattr(tn, name)(text, BIG, BIG - 1)


@pytest.mark.parametrize("name", ["chunk_by_chars", "chunk_by_sentences", "chunk_by_paragraphs"])
def test_windows_that_trim_to_nothing_count_nothing(name):
    assert getattr(tn, name)(" " * 2 * BIG, BIG, BIG - 1) == []
    assert getattr(tn, name)("\n\n \n" * BIG, BIG, BIG - 1) == []


def test_overlapping_windows_share_a_whitespace_run_once():
    # Every window holds the one letter; each is trimmed to it without rescanning the spaces.
    text = " " * BIG + "a" + " " * BIG
    chunks = tn.chunk_by_chars(text, BIG, BIG - 1)
    assert len(chunks) == BIG and set(chunks) == {"a"}


WHITESPACE_ATOMS = [" ", "   ", "\n", "\n\n", "\u3000", "a", "Bc", ". ", "A. ", "x!\n", "\n\n\n"]


@pytest.mark.parametrize("seed", range(8))
def test_whitespace_heavy_text_with_deep_overlap_matches_reference(seed):
    rng = random.Random(seed)
    for _ in range(30):
        text = random_text(rng, rng.choice([10, 80, 300]), WHITESPACE_ATOMS)
        size = rng.choice([2, 5, 17, 60, 400])
        for overlap in (size - 1, size // 2, 0):
            for name in CHUNKERS:
                assert ours(name, text, size, overlap) == getattr(ref, name)(text, size, overlap), (name, size, overlap)


# ---- ChunkInfoRust --------------------------------------------------------------------------------------

def test_chunk_info_stores_values_as_given():
    c = tn.ChunkInfoRust("hé", 9, 1, 100, 3, 2**64 - 1, 7)
    assert info_tuple(c) == ("hé", 9, 1, 100, 3, 2**64 - 1, 7)
    with pytest.raises(AttributeError):
        c.text = "x"
    with pytest.raises(OverflowError) as info:
        tn.ChunkInfoRust("x", 1, 1, -1, 0, 0, 0)
    assert info.value.__notes__ == ["while processing 'start_offset'"]
    c = tn.ChunkInfoRust(chunk_index=1, overlap_prev=2, end_offset=3, start_offset=4, end_line=5, start_line=6,
                         text="t")
    assert info_tuple(c) == ("t", 6, 5, 4, 3, 2, 1)


def test_chunk_info_text_is_an_exact_str():
    class S(str):
        pass

    c = tn.ChunkInfoRust(S("abc"), 1, 1, 0, 3, 0, 0)
    assert type(c.text) is str and c.text == "abc"
    assert type(tn.chunk_by_chars(S("abc"), 10, 0)[0]) is str
    assert [type(x) for x in tn.chunk_by_paragraphs(S("a\n\nb"), 10, 0)] == [str]


def test_results_are_in_the_narrowest_form():
    # A chunk of a wide str that holds only ASCII compares and hashes like a literal.
    text = "😀 ascii only here. Ünï. 😀"
    for chunk in tn.chunk_by_chars(text, 8, 0) + tn.chunk_by_paragraphs(text.replace(" ", "\n\n"), 4, 0):
        assert chunk == "".join(chunk) and hash(chunk) == hash(str(chunk.encode().decode()))
    assert "ascii" in tn.chunk_by_chars(text, 8, 0)[0]


# ---- comparison with the reference on seeded random text -------------------------------------------------

ATOMS = [
    "word", "Word", "x", "the", "Dr.", "e.g.", "IMr.", "etc.", "No.", "Sep.", "vs.", "i.e.", ".", ".", "!", "?", "...",
    " ", " ", " ", "  ", "\n", "\n", "\n\n", "\n\n\n", "\r\n", "\r\n\r\n", "\t", "\u00a0", "\u3000", "\u2028", "\x1c",
    "5", "42", "٣", "½", "Ⅻ", "Ⓐ", "ⓐ", "ß", "ª", "é", "É", "Ωμέγα", "Привет", "привет", "日本語", "テキスト", "한국어", "عربي",
    "😀", "🎉👍", "—", "«", "»", "_", "(", ")", "def f(x):", "    return x", "{}", "[1, 2]", "#",
]


def random_text(rng, size, atoms=ATOMS):
    return "".join(rng.choice(atoms) for _ in range(size))


LATIN1_ATOMS = [a for a in ATOMS if all(ord(ch) < 256 for ch in a)]
BMP_ATOMS = [a for a in ATOMS if all(ord(ch) < 0x10000 for ch in a)]


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("atoms", [ATOMS, LATIN1_ATOMS, BMP_ATOMS], ids=["astral", "latin1", "bmp"])
def test_chunkers_match_reference(seed, atoms):
    rng = random.Random(seed)
    for _ in range(25):
        text = random_text(rng, rng.choice([0, 1, 5, 40, 200, 600]), atoms)
        size = rng.choice([1, 2, 3, 7, 16, 50, 100, 1344, 2**63])
        overlap = min(rng.choice([0, 0, 1, size // 2, size - 1, rng.randrange(size)]), size - 1)
        for name in CHUNKERS:
            assert ours(name, text, size, overlap) == getattr(ref, name)(text, size, overlap), (name, size, overlap)


@pytest.mark.parametrize("seed", range(6))
def test_utilities_match_reference(seed):
    rng = random.Random(seed)
    for _ in range(40):
        text = random_text(rng, rng.choice([0, 1, 3, 30, 300]))
        assert tn.count_lines(text) == ref.count_lines(text)
        assert tn.count_tokens_approx(text) == ref.count_tokens_approx(text)
        assert tn.find_line_boundaries(text) == ref.find_line_boundaries(text)
        for offset in (0, 1, len(text) // 2, len(text) - 1, len(text), len(text) + 5, rng.randrange(len(text) + 1)):
            offset = max(offset, 0)
            assert tn.line_at_offset(text, offset) == ref.line_at_offset(text, offset)


@pytest.mark.parametrize("seed", range(4))
def test_chunk_with_overlap_offsets_are_exact(seed):
    # Offsets come from the split itself: every chunk is exactly the text between its offsets,
    # also when the same text repeats (searching for it would find the first copy).
    rng = random.Random(seed)
    text = ("Same line.\n" * 50 + random_text(rng, 300)) * 3
    for size, overlap in ((20, 5), (50, 30), (7, 6), (200, 100)):
        infos = tn.chunk_with_overlap(text, size, overlap)
        previous_end = 0
        for k, c in enumerate(infos):
            assert c.text == text[c.start_offset:c.end_offset] and c.chunk_index == k
            assert c.overlap_prev == max(previous_end - c.start_offset, 0)
            assert c.start_line == text.count("\n", 0, c.start_offset) + 1
            assert c.end_line == text.count("\n", 0, c.end_offset - 1) + 1
            previous_end = c.end_offset
        assert infos[-1].end_offset == len(text)


def test_doc_type_matches_reference():
    rng = random.Random(3)
    parts = ["a", "B", ".", "MD", "md", "Py", "json", "/", "ΣΣ", "İ", "x.tar", ".C", "PP", "yml", "HTML", "ß"]
    for _ in range(500):
        source = "".join(rng.choice(parts) for _ in range(rng.randrange(5)))
        assert tn.detect_doc_type(source) == ref.detect_doc_type(source)
