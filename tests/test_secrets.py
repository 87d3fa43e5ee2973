"""Secret scanner: the 20 detection rows, offsets and line numbers, masking, summary, hostile input."""
import random

import pytest

import thalren_native as tn
from thalren_reference import secrets as reference

NAMES = reference.NAMES
SEVERITY = reference.SEVERITY


AWS_ID = "AKIAIOSFODNN7EXAMPLE"
ANTHROPIC = "sk-ant-api03-" + "Q" * 30

SAMPLES = [
    ("aws_access_key", f"id={AWS_ID};", AWS_ID),
    ("aws_access_key", "id=akiaiosfodnn7example", "akiaiosfodnn7example"),
    ("aws_secret_key", 'aws_secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"',
     'aws_secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"'),
    ("openai_api_key", "key sk-" + "a" * 20 + "T3BlbkFJ" + "b" * 20 + " end",
     "sk-" + "a" * 20 + "T3BlbkFJ" + "b" * 20),
    ("openai_api_key_v2", "sk-proj-" + "x_-" * 30, "sk-proj-" + "x_-" * 30),
    ("anthropic_api_key", f"k={ANTHROPIC}", ANTHROPIC),
    ("google_api_key", "AIza" + "S" * 35, "AIza" + "S" * 35),
    ("github_token", "ghp_" + "A" * 40, "ghp_" + "A" * 40),
    ("github_token", "ghs_" + "a_" * 18, "ghs_" + "a_" * 18),
    ("github_oauth", "gho_" + "B" * 36, "gho_" + "B" * 36),
    ("slack_token", "xoxb-1234567890-1234567890123-abcDEF x", "xoxb-1234567890-1234567890123-abcDEF"),
    ("slack_webhook", "POST https://hooks.slack.com/services/T0ABC123/B0XYZ789/abcDEF123 ok",
     "https://hooks.slack.com/services/T0ABC123/B0XYZ789/abcDEF123"),
    ("discord_token", "M" + "A1" * 12 + ".abc-_1." + "z" * 27, "M" + "A1" * 12 + ".abc-_1." + "z" * 27),
    ("private_key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", "-----BEGIN RSA PRIVATE KEY-----"),
    ("private_key", "-----BEGIN PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----"),
    ("private_key", "-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----"),
    ("database_url", "url: postgres://admin:s3cret@db.local:5432/app next",
     "postgres://admin:s3cret@db.local:5432/app"),
    ("generic_api_key", 'api_key: "abcdefghijklmnopqrstuvwx"', 'api_key: "abcdefghijklmnopqrstuvwx"'),
    ("generic_password", 'password = "hunter2hunter2"', 'password = "hunter2hunter2"'),
    ("jwt_token", "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nature-1",
     "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nature-1"),
    ("stripe_key", "sk_live_" + "a" * 24, "sk_live_" + "a" * 24),
    ("stripe_key", "pk_test_" + "Z9" * 12, "pk_test_" + "Z9" * 12),
    ("twilio_sid", "sid AC" + "0123456789abcdef" * 2, "AC" + "0123456789abcdef" * 2),
    ("sendgrid_key", "SG." + "a" * 22 + "." + "b" * 43, "SG." + "a" * 22 + "." + "b" * 43),
    ("heroku_api_key", 'HEROKU_KEY = "01234567-89ab-cdef-0123-456789abcdef"',
     'HEROKU_KEY = "01234567-89ab-cdef-0123-456789abcdef"'),
]


@pytest.mark.parametrize("name,text,secret", SAMPLES)
def test_each_row_finds_its_secret(name, text, secret):
    found = [(m.secret_type, m.matched_text, m.severity) for m in tn.scan_secrets(text)]
    assert (name, secret, SEVERITY.get(name, "high")) in found
    assert name in tn.get_secret_types(text)
    assert tn.has_secrets(text)
    assert secret not in tn.mask_secrets(text)


@pytest.mark.parametrize("text", [
    "AKIA" + "a" * 15,                                  # one character short
    "-----BEGIN PUBLIC KEY-----",
    "-----BEGIN rsa PRIVATE KEY-----",                 # row 12 is case-sensitive
    "https://HOOKS.SLACK.COM/services/T0/B0/abc",       # row 10 has no (?i)
    "ghx_" + "A" * 40,                                  # not a documented token type
    "sk_prod_" + "a" * 30,
    "AC" + "0123456789ABCDEF" * 2,                      # upper-case hex is not a Twilio SID
    "postgres://host/db",                               # no password
    "password: short",
])
def test_near_misses_are_not_secrets(text):
    assert tn.scan_secrets(text) == []
    assert not tn.has_secrets(text)
    assert tn.mask_secrets(text) == text


def test_pattern_list_and_severities():
    assert tn.list_secret_patterns() == NAMES
    text = "\n".join(t for _, t, _ in SAMPLES)
    summary = tn.scan_secrets_summary(text)
    assert list(summary) == ["total_matches", "has_secrets", "by_type", "by_severity"]
    assert summary["has_secrets"] is True and summary["total_matches"] == len(tn.scan_secrets(text))
    by_type = summary["by_type"]
    assert set(by_type) == set(NAMES)
    assert set(summary["by_severity"]) == {"critical", "high", "medium"}


def test_empty_text():
    assert tn.scan_secrets("") == []
    assert tn.get_secret_types("") == []
    assert tn.has_secrets("") is False
    assert tn.mask_secrets("") == ""
    assert tn.scan_secrets_summary("") == {
        "total_matches": 0, "has_secrets": False, "by_type": {}, "by_severity": {}}


def test_secret_match_object():
    (m,) = tn.scan_secrets("é " + AWS_ID)
    assert (m.secret_type, m.matched_text, m.severity) == ("aws_access_key", AWS_ID, "high")
    assert (m.start, m.end, m.line_number) == (3, 23, 1)  # byte offsets: é is two bytes
    assert repr(m) == "SecretMatch(type='aws_access_key', severity='high', line=1)"
    assert type(m).__module__ == "builtins"
    with pytest.raises(TypeError):
        tn.SecretMatch()
    with pytest.raises(AttributeError):
        m.start = 0


@pytest.mark.parametrize("prefix,line", [
    ("", 1), ("a\nb\n", 3), ("a\r\nb\r\n", 3), ("a\rb\r", 1), ("\n\n\n\n", 5), ("x" * 5 + "\n", 2),
])
def test_line_numbers(prefix, line):
    (m,) = tn.scan_secrets(prefix + AWS_ID)
    assert m.line_number == line
    assert m.start == len(prefix.encode())


def test_order_is_row_then_text_and_overlaps_are_kept():
    token = "gho_" + "C" * 36
    text = f"{token} {AWS_ID} {token}"
    got = [(m.secret_type, m.start) for m in tn.scan_secrets(text)]
    assert got == [("aws_access_key", 41), ("github_token", 0), ("github_token", 62),
                   ("github_oauth", 0), ("github_oauth", 62)]
    assert tn.get_secret_types(text) == ["aws_access_key", "github_token", "github_oauth"]
    assert tn.scan_secrets_summary(text) == {
        "total_matches": 5, "has_secrets": True,
        "by_type": {"aws_access_key": 1, "github_token": 2, "github_oauth": 2},
        "by_severity": {"high": 5},
    }


def test_types_listed_once():
    jwt = "eyJa.eyJb.c"
    assert tn.get_secret_types(f"{jwt} {jwt} {jwt}") == ["jwt_token"]


# ---- masking -------------------------------------------------------------------------------------

def test_mask_defaults_keep_four_each_end():
    assert tn.mask_secrets(f"key {AWS_ID}.") == "key AKIA************MPLE."


@pytest.mark.parametrize("visible", [0, 10, 11, 2**63, 2**64 - 1])
def test_mask_everything_when_visible_covers_half(visible):
    assert tn.mask_secrets(AWS_ID, "#", visible) == "#" * 20


def test_mask_nine_visible_keeps_nine_each_end():
    assert tn.mask_secrets(AWS_ID, visible_chars=9) == "AKIAIOSFO**N7EXAMPLE"


def test_mask_all_occurrences_and_scan_twice():
    text = f"{AWS_ID} and again {AWS_ID}"
    assert tn.mask_secrets(text) == "AKIA************MPLE and again AKIA************MPLE"
    assert [m.start for m in tn.scan_secrets(text)] == [0, 31]


def test_mask_earlier_row_wins_over_overlapping_later_row():
    text = f'api_key = "{ANTHROPIC}"'
    masked = tn.mask_secrets(text)
    assert masked == 'api_key = "sk-a' + "*" * (len(ANTHROPIC) - 8) + ANTHROPIC[-4:] + '"'
    assert [m.secret_type for m in tn.scan_secrets(text)] == ["anthropic_api_key", "generic_api_key"]


@pytest.mark.parametrize("mask", ["é", "€", "😀", "\0"])
def test_multibyte_mask_char_repeats_per_byte(mask):
    masked = tn.mask_secrets(AWS_ID, mask, 4)
    assert masked == "AKIA" + mask * 12 + "MPLE"


@pytest.mark.parametrize("mask", ["", "**", "ab", "😀😀"])
def test_mask_char_must_be_one_character(mask):
    with pytest.raises(ValueError, match="expected a string of length 1") as info:
        tn.mask_secrets(AWS_ID, mask)
    assert "while processing 'mask_char'" in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize("kwargs,exc", [
    ({"mask_char": 42}, TypeError),
    ({"visible_chars": -1}, OverflowError),
    ({"visible_chars": 2**64}, OverflowError),
    ({"visible_chars": 1.5}, TypeError),
])
def test_mask_argument_errors(kwargs, exc):
    with pytest.raises(exc):
        tn.mask_secrets(AWS_ID, **kwargs)


def test_cut_inside_multibyte_character_hides_more():
    # Row 15 admits any non-space character; "é" (2 bytes) makes cuts fall inside characters.
    text = "password=éééééééé"  # 25 bytes
    raw = text.encode()
    (m,) = tn.scan_secrets(text)
    assert (m.matched_text, m.end) == (text, 25)
    for visible in range(0, 14):
        masked = tn.mask_secrets(text, "*", visible)
        masked.encode("utf-8")  # always valid text
        kept_head, kept_tail = masked.split("*")[0].encode(), masked.split("*")[-1].encode()
        assert raw.startswith(kept_head) and raw.endswith(kept_tail)
        assert len(kept_head) <= visible and len(kept_tail) <= visible
        assert masked.count("*") == len(raw) - len(kept_head) - len(kept_tail)  # one per hidden byte


@pytest.mark.parametrize("visible,expected", [
    (10, "password=" + "*" * 6 + "é" * 5),    # head cut 10 -> 9, tail cut at 15 is a boundary
    (11, "password=é" + "*" * 4 + "é" * 5),   # head cut 11 is a boundary, tail cut 14 -> 15
    (12, "password=é" + "*" * 2 + "é" * 6),   # head 12 -> 11, tail cut 13 is a boundary
])
def test_mask_cut_positions(visible, expected):
    assert tn.mask_secrets("password=éééééééé", "*", visible) == expected


# ---- agreement with the same rows run by Python's re ---------------------------------------------

def _random_text(rng, n_lines):
    pieces = [AWS_ID, AWS_ID.lower(), ANTHROPIC, "ghp_" + "k" * 36, "gho_" + "m" * 36,
              'password: "abc defghij"', "pwd=12345678", "api-key=" + "z" * 25, "eyJx.eyJy.z",
              "secret=" + "AKIA" + "Q" * 16, "postgres://u:p@h", "AC" + "ab12" * 8, "aws" + "'" * 3,
              "https://hooks.slack.com/services/T1/B2/c3", "sk_test_" + "r" * 30, "-----BEGIN EC PRIVATE KEY-----",
              "-----END EC PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----"]
    words = ["info", "GET", "/api", "status=200", "user", "=", ":", "'", '"', "x" * 9]
    lines = []
    for _ in range(n_lines):
        line = [rng.choice(pieces) if rng.random() < 0.2 else rng.choice(words) for _ in range(rng.randint(0, 8))]
        lines.append(rng.choice([" ", "", "  "]).join(line))
    return "\n".join(lines)


@pytest.mark.parametrize("seed", range(12))
def test_agrees_with_python_re_on_ascii_text(seed):
    rng = random.Random(seed)
    text = _random_text(rng, 40)
    got = [(m.secret_type, m.matched_text, m.severity, m.start, m.end, m.line_number) for m in tn.scan_secrets(text)]
    assert got == reference.scan_secrets(text)
    assert tn.get_secret_types(text) == reference.get_secret_types(text)
    assert tn.get_secret_types(text) == list(dict.fromkeys(t for t, *_ in got))
    assert tn.has_secrets(text) == bool(got)
    for visible in (0, 3, 4, 20):
        assert tn.mask_secrets(text, "*", visible) == reference.mask_secrets(text, "*", visible)
    for mask in ("a", "=", "k", "Q"):  # mask characters that also occur inside secrets
        assert tn.mask_secrets(text, mask, 2) == reference.mask_secrets(text, mask, 2)
    summary = tn.scan_secrets_summary(text)
    assert summary["total_matches"] == len(got)
    assert summary["by_type"] == {t: sum(1 for g in got if g[0] == t) for t in {g[0] for g in got}}


def test_unicode_aware_classes():
    # \s in row 15 is White_Space: an ideographic space ends the password, as in Python's re.
    text = "password=abcdefgh\u3000tail"
    (m,) = tn.scan_secrets(text)
    assert m.matched_text == "password=abcdefgh"
    # \d and \w in row 11 accept non-ASCII digits and letters.
    token = "N" + "\u0663" * 23 + ".ab\u00e9-_1." + "\u00e9" * 27
    assert [m.matched_text for m in tn.scan_secrets(token)] == [token]


# ---- hostile input ------------------------------------------------------------------------------

@pytest.mark.parametrize("fn", [tn.scan_secrets, tn.has_secrets, tn.get_secret_types, tn.mask_secrets,
                                tn.scan_secrets_summary])
def test_lone_surrogate_and_wrong_types(fn):
    with pytest.raises(UnicodeEncodeError):
        fn("abc\ud800")
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'") as info:
        fn(5)
    assert "while processing 'text'" in info.value.__notes__


def test_lone_surrogate_mask_char():
    with pytest.raises(UnicodeEncodeError):
        tn.mask_secrets(AWS_ID, "\udc80")


def test_nul_bytes_are_ordinary_characters():
    text = "\0" * 3 + AWS_ID + "\0pwd=\0\0\0\0\0\0\0\0"
    got = [(m.secret_type, m.start) for m in tn.scan_secrets(text)]
    assert got == [("aws_access_key", 3), ("generic_password", 24)]
    assert tn.mask_secrets(text, "*", 0) == "\0" * 3 + "*" * 20 + "\0" + "*" * 12


def test_mask_results_are_valid_text_for_every_visible_and_mask():
    text = "secret: \u00e9\u20ac\U0001F600\u00e9\u20ac\U0001F600x " + AWS_ID.lower()
    for mask in ("*", "\u00e9", "\u20ac", "\U0001F600"):
        for visible in list(range(0, 30)) + [2**64 - 1]:
            tn.mask_secrets(text, mask, visible).encode("utf-8")


def test_large_text_100mb():
    chunk = "2024-01-01 INFO request ok user=alice took=12ms\n" * 1000
    text = chunk * (100_000_000 // len(chunk)) + AWS_ID
    assert tn.has_secrets(text)
    matches = tn.scan_secrets(text)
    assert [m.secret_type for m in matches] == ["aws_access_key"]
    assert matches[0].line_number == text.count("\n") + 1
    masked = tn.mask_secrets(text)
    assert len(masked) == len(text) and masked.endswith("AKIA************MPLE")


def test_many_repeated_and_distinct_secrets_finish():
    text = (AWS_ID + " ") * 50_000 + " ".join(f"AKIA{i:016d}" for i in range(5000))
    masked = tn.mask_secrets(text)
    assert "AKIAIOSFODNN7EXAMPLE" not in masked
    assert masked.count("************") == 55_000


def test_keyword_arguments():
    assert tn.mask_secrets(text=AWS_ID) == tn.mask_secrets(AWS_ID, "*", 4) == "AKIA" + "*" * 12 + "MPLE"
    assert tn.mask_secrets(text=AWS_ID, visible_chars=0, mask_char="x") == "x" * 20


def test_concurrent_calls_agree():
    from concurrent.futures import ThreadPoolExecutor
    text = "\n".join(t for _, t, _ in SAMPLES) * 20
    expected = ([(m.secret_type, m.start) for m in tn.scan_secrets(text)], tn.mask_secrets(text),
                tn.get_secret_types(text))

    def work(_):
        return ([(m.secret_type, m.start) for m in tn.scan_secrets(text)], tn.mask_secrets(text),
                tn.get_secret_types(text))

    with ThreadPoolExecutor(8) as pool:
        assert all(r == expected for r in pool.map(work, range(32)))


def test_case_folding_admits_non_ascii_and_masking_stays_on_boundaries():
    # Under (?i) the KELVIN SIGN (3 bytes) folds to "k", so row 1 matches it.
    key = "A\u212aIA" + "\u017f" * 16  # LATIN SMALL LETTER LONG S folds to "s"
    (m,) = tn.scan_secrets(key)
    assert (m.secret_type, m.start, m.end) == ("aws_access_key", 0, 3 + 3 + 32)
    assert tn.mask_secrets(key, "*", 2) == "A" + "*" * 35 + "\u017f"
    assert tn.mask_secrets(key, "*", 4) == "A\u212a" + "*" * 30 + "\u017f" * 2


@pytest.mark.parametrize("text", [
    "pwd=abababab" * 3,
    "secret=secret=secret=secret= x secret=secret=",
    "password=aaaaaaaaaaaaaaaaaaaaaaaaa password=aaaaaaaa",
    "pwd=" + "pwd=" * 10,
    ("AKIA" + "A" * 16) * 4,
])
@pytest.mark.parametrize("mask,visible", [("*", 4), ("a", 1), ("=", 3), ("A", 2), ("*", 0)])
def test_repeated_and_self_overlapping_secrets_mask_like_the_reference(text, mask, visible):
    assert tn.mask_secrets(text, mask, visible) == reference.mask_secrets(text, mask, visible)


def _many_secrets_text(rng, n):
    alphabet = "ab"
    parts = []
    for _ in range(n):
        kind = rng.randrange(6)
        if kind == 0:
            parts.append("AKIA" + "".join(rng.choice("AB12") for _ in range(16)))
        elif kind == 1:
            parts.append("pwd=" + "".join(rng.choice(alphabet) for _ in range(rng.randint(8, 14))))
        elif kind == 2:
            parts.append("secret=" + "secret=" * rng.randint(0, 2) + "ab" * rng.randint(4, 6))
        elif kind == 3:
            parts.append("ghp_" + "".join(rng.choice("xy_") for _ in range(36)))
        elif kind == 4:
            parts.append(rng.choice(["pwd=", "AKIA", "secret", "=", "ab", "x"]))
        else:
            parts.append("eyJ" + rng.choice(alphabet) + ".eyJ" + rng.choice(alphabet) + "." + rng.choice(alphabet))
    return rng.choice(["", " ", "\n"]).join(parts)


@pytest.mark.parametrize("seed", range(16))
def test_many_distinct_secrets_mask_like_the_reference(seed):
    rng = random.Random(seed)
    text = _many_secrets_text(rng, rng.randint(20, 120))
    for mask, visible in (("*", 4), ("#", 0), ("\u00e9", 3), ("\U0001F600", 5), ("*", 2**64 - 1)):
        ref_visible = min(visible, len(text))
        assert tn.mask_secrets(text, mask, visible) == reference.mask_secrets(text, mask, ref_visible)


# ---- private keys ----------------------------------------------------------------------

_RSA_BLOCK = ("-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAx4\nQ2hlY2sgdGhpcw==\n"
              "-----END RSA PRIVATE KEY-----")


@pytest.mark.parametrize("text, masked_span", [
    # the whole block, header through its END line, line breaks included
    (f"key:\n{_RSA_BLOCK}\nnext", _RSA_BLOCK),
    # an END line of another kind does not close it: the header alone
    ("-----BEGIN EC PRIVATE KEY-----\nbody\n-----END RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----"),
    # no END line: the header alone
    ("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg", "-----BEGIN PRIVATE KEY-----"),
    ("x -----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY----- y",
     "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----"),
])
@pytest.mark.parametrize("visible", [0, 4, 40])
def test_a_private_key_is_masked_through_its_end_line(text, masked_span, visible):
    n = len(masked_span)
    replacement = (masked_span[:visible] + "*" * (n - 2 * visible) + masked_span[n - visible:]
                   if n > 2 * visible else "*" * n)
    assert tn.mask_secrets(text, "*", visible) == text.replace(masked_span, replacement)
    assert tn.mask_secrets(text, "*", visible) == reference.mask_secrets(text, "*", visible)
    # Scanning still reports the header.
    header = masked_span.split("\n")[0]
    assert [(m.secret_type, m.matched_text) for m in tn.scan_secrets(text)] == [("private_key", header)]
    assert tn.scan_secrets_summary(text)["by_type"] == {"private_key": 1}


def test_two_private_keys_of_one_kind_are_masked_each_through_its_own_end_line():
    text = f"{_RSA_BLOCK}\nbetween\n{_RSA_BLOCK.replace('x4', 'y5')}\n-----BEGIN RSA PRIVATE KEY-----\ntail"
    masked = tn.mask_secrets(text)
    assert masked == reference.mask_secrets(text)
    assert "MIIE" not in masked and "\nbetween\n" in masked and masked.endswith("----\ntail")


# ---- secrets holding the mask character ------------------------------------------------

def _keys(n):
    return [f"AKIA{i:016d}" for i in range(n)]


@pytest.mark.parametrize("text", [
    # one secret holding the mask among many distinct ones
    "password=ab*cdefgh\n" + " ".join(_keys(400)),
    # many distinct secrets holding the mask, some repeated, some overlapping after masking
    " ".join(f"pwd=ab*{i:08d} secret=*{i % 7}*{i % 5}******" for i in range(300)) + " pwd=ab*00000001",
    # secrets made of the mask, whose masking forms new occurrences
    "pwd=******** " * 50 + "secret=a*a*a*a*a " * 20 + "api_key=" + "*" * 22 + " AKIA" + "*" * 16,
])
@pytest.mark.parametrize("mask, visible", [("*", 4), ("*", 0), ("*", 3), ("a", 2), ("0", 4)])
def test_masking_with_the_mask_inside_secrets_is_the_sequential_replace_all(text, mask, visible):
    assert tn.mask_secrets(text, mask, visible) == reference.mask_secrets(text, mask, visible)


# ---- lines, anchors and the prefilter ---------------------------------------------------------------

def _ref_scan(text):
    return reference.scan_secrets(text)


def _scan(text):
    return [(m.secret_type, m.matched_text, m.severity, m.start, m.end, m.line_number) for m in tn.scan_secrets(text)]


def _agrees(text):
    got = _scan(text)
    assert got == _ref_scan(text)
    assert tn.get_secret_types(text) == reference.get_secret_types(text)
    assert tn.has_secrets(text) == bool(got)
    assert tn.mask_secrets(text) == reference.mask_secrets(text)


@pytest.mark.parametrize("text", [
    # rows 14 and 15 run over line breaks between the keyword and the value
    'api_key:\n\n   "abcdefghijklmnopqrstuvwx"',
    "password=\r\n  hunter2hunter2",
    "SECRET\n=\n'abcdefgh'\nnext",
    "pwd\n\n\n\n12345678",
    # a keyword at the end of one line, its value on the next; and a keyword alone
    "x api-secret\n" + "z" * 25 + "\n" + "password",
    # single-line rows never run over a break, even where the pieces would fit
    "AKIA\n" + "B" * 16,
    "AKIA" + "B" * 8 + "\n" + "B" * 8,
    "aws'\n" + "a" * 40 + "'",
    "postgres://u:p\n@h",
    "eyJa.eyJb\n.c",
])
def test_matches_across_and_near_line_breaks(text):
    _agrees(text)


@pytest.mark.parametrize("before,after", [
    ("", ""), ("", "\n"), ("\n", ""), ("x\n", "\ny"), ("\r\n", "\r\n"), ("\r", "\r"), ("a\rb ", " c\rd"),
    ("\n\n", "\r\n\r\n"), ("=", "="), ("\t", "\t"),
])
@pytest.mark.parametrize("secret", sorted({s for _, _, s in SAMPLES if s.isascii()}))
def test_secrets_at_text_and_line_edges(before, after, secret):
    _agrees(before + secret + after)


@pytest.mark.parametrize("text", [
    AWS_ID * 3,
    f"{AWS_ID}{AWS_ID.lower()} {AWS_ID}",
    "gho_" + "A" * 36 + "gho_" + "B" * 36,   # row 7 takes both as one token, row 8 finds each
    "sk_live_" + "a" * 24 + "pk_test_" + "b" * 24,
    "xoxb-1234567890-1234567890xoxp-1234567890-1234567890",
    "eyJa.eyJb.c eyJd.eyJe.f" * 3,
    "AC" + "0123456789abcdef" * 4,
    "pwd=12345678 pwd=abcdefgh secret=xyzxyzxyz",
])
def test_secrets_adjacent_on_one_line(text):
    _agrees(text)


@pytest.mark.parametrize("text", [
    f'api_key = "{ANTHROPIC}"',                      # rows 5 and 14 over the same bytes
    f"secret={AWS_ID}",                              # rows 1 and 15
    f"password: 'postgres://u:{AWS_ID}@host'",       # rows 1, 13 and 15
    "aws_secret='" + "A" * 40 + "' heroku 'x'",
    'heroku_key = "01234567-89ab-cdef-0123-456789abcdef" pwd=' + "gho_" + "C" * 36,
    "-----BEGIN RSA PRIVATE KEY-----\npassword=abcdefgh\n-----END RSA PRIVATE KEY-----",
])
def test_overlapping_secrets_of_different_rows(text):
    _agrees(text)


def _sample_text(rng, n):
    secrets = [s for _, _, s in SAMPLES if s.isascii()]
    fillers = ["info", "the api", "key", "M" * 30, "secret", "aws", "AKIA", "sk-", "gh", "-----", "x.y", "eyJ",
               "pass", "heroku", "postgres://", "AC", "SG.", "_live_", ".", "'", '"', "=", ":"]
    seps = [" ", "", "\n", "\r\n", "\r", "\n\n", "=", ": ", "\t"]
    return "".join(rng.choice(secrets if rng.random() < 0.3 else fillers) + rng.choice(seps) for _ in range(n))


@pytest.mark.parametrize("seed", range(20))
def test_random_texts_of_sample_secrets_agree_with_the_reference(seed):
    rng = random.Random(seed)
    # up to a few thousand pieces: long enough for the vector search and its tail
    text = _sample_text(rng, rng.choice([5, 40, 300, 3000]))
    _agrees(text)
    assert tn.mask_secrets(text, "#", 0) == reference.mask_secrets(text, "#", 0)


@pytest.mark.parametrize("secret", [AWS_ID, "gho_" + "B" * 36, "M" + "A1" * 12 + ".abc-_1." + "z" * 27,
                                    'password = "hunter2hunter2"', "SG." + "a" * 22 + "." + "b" * 43])
def test_secrets_at_every_offset_around_search_blocks(secret):
    # The prefilter reads the text in blocks of 2048 bytes, 32 positions at a time.
    for shift in list(range(0, 40)) + list(range(2000, 2070)):
        text = "y" * shift + secret + " z" * 40
        assert _scan(text) == _ref_scan(text), shift
        assert tn.has_secrets(text) and tn.mask_secrets(text) == reference.mask_secrets(text)


def test_early_near_misses_do_not_end_the_search():
    text = ("AKIA" + "a" * 15 + "! api_key pwd= secret: x\n") * 1000 + "x" * 3000 + " gho_" + "D" * 36
    assert tn.has_secrets(text)
    assert tn.get_secret_types(text) == ["github_token", "github_oauth"]
    _agrees(text)


@pytest.mark.parametrize("tail", ["", " " + AWS_ID, " eyJa.eyJb.c", " A\u212aIA" + "B" * 16])
def test_one_long_line_of_near_misses(tail):
    # Lines too long to search one by one send the rows to a search of the whole text.
    unit = "akia000000000000000! aws' sk-ant-short AIza- ghp_x xoxb-1- api_key: 'ab' pwd= eyJa. AC12 SG. heroku' "
    text = unit * 3000 + tail
    expected = reference.get_secret_types(text)
    assert tn.get_secret_types(text) == expected
    assert tn.has_secrets(text) == bool(expected) == bool(tail)


def test_discord_tokens_after_long_runs_and_non_ascii_digits():
    token = "N" + "\u0663" * 23 + ".ab\u00e9-_1." + "\u00e9" * 27
    for text in ["x" * 3000 + token, "Q" * 100 + "M" + "A1" * 12 + ".abc-_1." + "z" * 27, token + "\n" + token]:
        got = [m.matched_text for m in tn.scan_secrets(text)]
        assert got and all(t.startswith(("M", "N")) for t in got)
        assert tn.has_secrets(text)


@pytest.mark.parametrize("outsider", ["\u212a", "\u017f"])
def test_case_folded_keys_with_non_ascii_letters_in_long_texts(outsider):
    # KELVIN SIGN folds to "k", LONG S to "s": matches the ASCII anchors cannot see.
    key = "A\u212aIA" + "B" * 16 if outsider == "\u212a" else "pa\u017f\u017fword=hunter2hunter2"
    row = "aws_access_key" if outsider == "\u212a" else "generic_password"
    text = ("lorem ipsum api path /api/v1 " * 200) + key + (" gho_" + "E" * 36) + " tail" * 100
    expected = sorted([row, "github_token", "github_oauth"], key=NAMES.index)
    assert [m.secret_type for m in tn.scan_secrets(text)] == expected
    assert tn.get_secret_types(text) == expected
    assert tn.has_secrets("x " * 3000 + key)
    assert key not in tn.mask_secrets(text)


# ---- a mask character of several bytes inside secrets ------------------------------------------------

def _bullet_text(rng, mask):
    parts = []
    for _ in range(rng.randint(1, 40)):
        kind = rng.randrange(6)
        if kind == 0:
            parts.append("pwd=" + "".join(rng.choice(["a", "b", mask, mask * 2, "\u00e9"]) for _ in range(rng.randint(3, 10)))
                         + rng.choice("ab"))
        elif kind == 1:
            parts.append("secret=a" + mask * rng.randint(0, 9) + "b")
        elif kind == 2:
            parts.append(rng.choice([mask, mask * 3, "a", "pwd=", "=", "b", " ", "\n"]))
        elif kind == 3:
            parts.append("password=x" + "".join(rng.choice("ab" + mask) for _ in range(rng.randint(6, 12))) + "y")
        elif kind == 4:
            parts.append("AKIA" + "".join(rng.choice("AB") for _ in range(16)))
        else:
            parts.append(rng.choice(["pwd=ab" + mask + "cdefgh", "pwd=a" + mask * 8 + "b", "pwd=" + mask * 9]))
    return rng.choice(["", " ", "\n"]).join(parts)


@pytest.mark.parametrize("seed", range(40))
@pytest.mark.parametrize("mask", ["\u2022", "\u00e9", "\U0001F600"])
def test_multibyte_mask_inside_secrets_is_the_sequential_replace_all(seed, mask):
    rng = random.Random(seed)
    text = _bullet_text(rng, mask)
    for visible in (0, 1, 2, 4, 5, 8):
        assert tn.mask_secrets(text, mask, visible) == reference.mask_secrets_utf8(text, mask, visible)


@pytest.mark.parametrize("mask", ["\u2022", "*"])
@pytest.mark.parametrize("template", [
    "pwd=aaaa{m}aaap\npwd=aaaa{m}aaapwd=aaaa{m}aaap",  # two occurrences sharing one byte: the left one wins
    "pwd=a{m}aaaaapw\npwd=a{m}aaaaapwd=a{m}aaaaapw",  # and sharing two
    "secret=x{m}x{m}x{m}x{m}x pwd=x{m}x{m}x{m}x",
])
def test_overlapping_occurrences_of_a_secret_holding_the_mask(template, mask):
    text = template.format(m=mask)
    for visible in range(0, 6):
        assert tn.mask_secrets(text, mask, visible) == reference.mask_secrets_utf8(text, mask, visible), visible


def test_multibyte_mask_inside_many_distinct_secrets():
    text = " ".join(f"pwd=ab\u2022{i:08d}" for i in range(3000)) + " pwd=ab\u202200000007\n"
    masked = tn.mask_secrets(text, "\u2022")
    assert masked == reference.mask_secrets_utf8(text, "\u2022")
    assert "pwd=" + "\u2022" * 9 + "0007" in masked  # 17 bytes, nine hidden


@pytest.mark.parametrize("mask", ["\u2022", "\U0001F600"])
def test_a_mask_character_masked_over_and_over(mask):
    # Each line is the masked form of the line before, so each secret in turn
    # also occurs in every earlier line as masked so far: the first line's own
    # mask character ends up shown as thousands of them.
    lines = ["pwd=" + mask + "bbbbbbbb"]
    for _ in range(6):
        lines.append(reference.mask_secrets_utf8(lines[-1], mask))
    masked = tn.mask_secrets("\n".join(lines), mask)
    assert masked == reference.mask_secrets_utf8("\n".join(lines), mask)
    final = reference.mask_secrets_utf8(lines[-1], mask)
    assert masked.split("\n") == [final] * len(lines) and final.count(mask) > 1000


@pytest.mark.parametrize("mask", ["\u2022", "\U0001F600"])
def test_a_repeated_secret_is_not_masked_again_over_its_own_mask(mask):
    # Masked longer than itself, the secret still holds itself: replacing it
    # once per repeat lengthened every occurrence once per repeat (1,000
    # repeats of 13 characters made 14 MB and took over a minute).
    unit = "pwd=" + mask * 8 + " "
    one = tn.mask_secrets(unit, mask)
    for n in (2, 3, 1000, 20_000):
        assert tn.mask_secrets(unit * n, mask) == one * n
    assert tn.mask_secrets(unit * 3, mask) == reference.mask_secrets_utf8(unit * 3, mask)
