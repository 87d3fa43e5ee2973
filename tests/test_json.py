"""The JSON reader and writer behind ToolCall arguments, against Python's `json`.

Generated documents (numbers at every edge, escapes of every kind, random whitespace,
repeated keys, deep nesting) and mutations of them go through ToolCall: what the module
stores must be what thalren_reference.protocol derives from Python's `json`, and what it
refuses must be refused there. Bytes that Python cannot put into a str (invalid UTF-8)
are checked in tests/cpp/test_json.cpp.
"""
import json
import math
import os
import random
import re
import struct
import subprocess
import sys

import pytest

import thalren_native as tn
from thalren_reference import protocol as reference

INTS = [0, 1, -1, 9, 10, 99, 2**31 - 1, -2**31, 2**53, 2**53 + 1, 2**63 - 1, 2**63, -2**63, -2**63 - 1,
        2**64 - 1, 2**64, -2**64, 10**19, 10**20, 10**30, -10**30, 10**308, 17 * 10**307]
FLOATS = [0.0, -0.0, 0.1, 0.5, 1.0, -1.5, 1e-7, 1e-5, 1e-4, 1e-3, 123456789.0, 1e15, 1e16, 1e21, 1e22,
          2.0**53, 2.0**64, 1.7976931348623157e308, 2.2250738585072014e-308, 2.225073858507201e-308,
          5e-324, 1e-323, 0.30000000000000004, 9007199254740993.0, 12345678901234567890.0]
NUMBER_TEXTS = ["1e400", "-1e400", "1e-400", "1E5", "1e+5", "1e-05", "1e007", "0.0e0", "-0", "-0.0",
                "1.000000000000000000000000001", "0.1000000000000000055511151231257827",
                "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623158e308",
                "1.7976931348623159e308", "4.9406564584124654e-324", "9007199254740993",
                "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                "123456789012345678901234567890", "1" + "0" * 400, "1." + "0" * 400]
CHARS = (["a", "Z", " ", "/", '"', "\\", "\x00", "\x01", "\x1f", "\x7f", "\b", "\f", "\n", "\r", "\t",
          "\u00e9", "\u2028", "\u2029", "\ufeff", "\uffff", "\U0001F600", "\U0010FFFF", "\ud7ff", "\ue000"])
WHITE = ["", "", "", " ", "\n", "\t", "\r\n", "  "]


def random_float(rng):
    roll = rng.random()
    if roll < 0.3:
        return rng.choice(FLOATS)
    if roll < 0.6:
        x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        return x if math.isfinite(x) else 0.25
    return rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30)


def random_string(rng):
    return "".join(rng.choice(CHARS) for _ in range(rng.randint(0, 6)))


def random_value(rng, depth=0):
    roll = rng.randrange(10 if depth < 5 else 6)
    if roll == 0:
        return rng.choice([None, True, False])
    if roll == 1:
        return rng.choice(INTS) if rng.random() < 0.5 else rng.randint(-2**70, 2**70)
    if roll == 2:
        return random_float(rng)
    if roll in (3, 4, 5):
        return random_string(rng)
    if roll in (6, 7):
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    # Members as pairs, so that keys can repeat.
    return [(random_string(rng) if rng.random() < 0.7 else rng.choice(["a", "b", "\u00e9"]),
             random_value(rng, depth + 1)) for _ in range(rng.randint(0, 4))], "object"


def encode_string(rng, s):
    out = ['"']
    for ch in s:
        cp = ord(ch)
        roll = rng.random()
        if ch in '"\\' or cp < 0x20 or roll < 0.3:
            if ch in '"\\/\b\f\n\r\t' and roll < 0.5:
                out.append("\\" + {'"': '"', "\\": "\\", "/": "/", "\b": "b", "\f": "f", "\n": "n", "\r": "r",
                                   "\t": "t"}[ch])
            elif cp > 0xFFFF:
                hi, lo = 0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)
                out.append(f"\\u{hi:04x}\\u{lo:04X}" if rng.random() < 0.5 else f"\\u{hi:04X}\\u{lo:04x}")
            else:
                out.append(f"\\u{cp:04x}" if rng.random() < 0.5 else f"\\u{cp:04X}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def encode_number(rng, x):
    if isinstance(x, int):
        return str(x)
    text = repr(x) if rng.random() < 0.6 else f"{x:.17g}"
    if text in ("inf", "-inf", "nan"):
        return "0"
    if "e" in text and rng.random() < 0.5:
        text = text.replace("e", rng.choice(["E", "e"]))
    if "." not in text and "e" not in text.lower():
        text += ".0"
    return text


def encode(rng, v):
    w = lambda: rng.choice(WHITE)  # noqa: E731
    if v is None or isinstance(v, bool):
        return json.dumps(v)
    if isinstance(v, (int, float)):
        return encode_number(rng, v)
    if isinstance(v, str):
        return encode_string(rng, v)
    if isinstance(v, tuple):
        members = v[0]
        return "{" + w() + ("," + w()).join(
            encode_string(rng, k) + w() + ":" + w() + encode(rng, x) + w() for k, x in members) + "}"
    return "[" + w() + ("," + w()).join(encode(rng, x) + w() for x in v) + "]"


def document(rng):
    roll = rng.random()
    if roll < 0.1:
        return rng.choice(NUMBER_TEXTS)
    if roll < 0.15:
        depth = rng.choice([127, 128, 129, 200])
        opens = [rng.choice("[{") for _ in range(depth)]
        inner = "".join(o if o == "[" else '{"k":' for o in opens)
        return inner + "1" + "".join("]" if o == "[" else "}" for o in reversed(opens))
    return rng.choice(WHITE) + encode(rng, random_value(rng)) + rng.choice(WHITE)


def mutate(rng, text):
    i = rng.randrange(len(text) + 1)
    roll = rng.random()
    if roll < 0.3:
        return text[:i] + text[i + 1:]
    if roll < 0.6:
        return text[:i] + rng.choice(list('{}[],:"\\ 0123456789.eE+-tfnul') + ["\x00", "\u00e9", "NaN", "true"]) + text[i:]
    if roll < 0.8:
        return text[:i]
    return text + rng.choice([" ", "1", ",", "]", "}", "\x00", " x"])


NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def zero_with_huge_exponent(text):
    """True when `text` holds a zero whose exponent is beyond the double range, which the reader
    refuses before it sees that the significand is zero."""
    for m in NUMBER.finditer(text):
        significand, _, exponent = m.group(0).replace("E", "e").partition("e")
        if exponent and abs(int(exponent)) > 308 and not re.search("[1-9]", significand):
            return True
    return False


def check(text):
    try:
        expected = reference.normalize_arguments(text)
    except ValueError:
        expected = None
    try:
        got = tn.ToolCall("id", "name", text).arguments
    except ValueError as e:
        assert str(e).startswith("arguments is not valid JSON: "), text
        got = None
    assert got == expected, text


@pytest.mark.parametrize("seed", range(8))
def test_generated_documents_and_mutations_agree_with_python_json(seed):
    rng = random.Random(seed)
    for _ in range(400):
        text = document(rng)
        for t in [text] + [mutate(rng, text) for _ in range(3)]:
            if zero_with_huge_exponent(t):
                continue  # see test_zero_with_a_huge_exponent_is_zero
            check(t)


def test_doubles_round_trip_bit_for_bit():
    rng = random.Random(99)
    values = FLOATS + [random_float(rng) for _ in range(20000)]
    texts = [repr(x) for x in values]
    got = [tn.ToolCall("i", "n", f"[{t}]").arguments for t in texts]
    assert got == [f"[{reference.format_double(x)}]" for x in values]
    assert [json.loads(g)[0] for g in got] == values
    assert all(math.copysign(1, json.loads(g)[0]) == math.copysign(1, x) for g, x in zip(got, values))


@pytest.mark.parametrize("text, stored", [
    ('"\\ud83d\\ude00"', '"\U0001F600"'),
    ('"\\uD83D\\uDE00"', '"\U0001F600"'),
    ('"\\ud7ff\\ue000"', '"\ud7ff\ue000"'),
    ('"\\u0000\\u001f\\u007f\\u2028"', '"\\u0000\\u001f\x7f\u2028"'),
    ('"\\/\\b\\f\\n\\r\\t\\"\\\\"', '"/\\b\\f\\n\\r\\t\\"\\\\"'),
    ('{"a\\u0000": 1, "a": 2}', '{"a":2,"a\\u0000":1}'),
    ('{"\\u00e9": 1, "\\ud83d\\ude00": 2, "\\uffff": 3}', '{"\u00e9":1,"\uffff":3,"\U0001F600":2}'),
])
def test_escapes_and_key_order(text, stored):
    assert tn.ToolCall("i", "n", text).arguments == stored == reference.normalize_arguments(text)


@pytest.mark.parametrize("text", [
    '"\\ud800"', '"\\ud800x"', '"\\ud800\\u0041"', '"\\udbff\\udbff"',
    '"\\udc00"',
    '["x\\udfff"]',
    '{"\\ude00": 1}',
])
def test_lone_surrogate_escapes_are_refused(text):
    # Python's json reads them into a str no UTF-8 text can hold.
    with pytest.raises(ValueError, match="^arguments is not valid JSON: "):
        tn.ToolCall("i", "n", text)


@pytest.mark.parametrize("text", ["1e309", "-1e400", "1" + "0" * 400, "0.001e311", "1e-400", "-0.0e-999"])
def test_numbers_beyond_the_double_range(text):
    check(text)


@pytest.mark.parametrize("text", [
    "4E308", "-40E307", "1.7976931348623159e308", "[17976931348623159E292]", "426134229789083221E305",
    "1234567890123456789012e-345", "184467440737095516156", "18446744073709551615.5", "[184467440737095516159e-1]",
    "0.0e80", "-0.0e309",
])
def test_misread_numbers(text):
    # Refused on overflow, zero on underflow, otherwise the nearest double, like Python's float;
    # never another number, nor null.
    check(text)


@pytest.mark.parametrize("text", ["0e400", "[-0.0E99999]"])
@pytest.mark.xfail(strict=True, reason="the reader refuses an exponent above 308 before it sees a zero significand")
def test_zero_with_a_huge_exponent_is_zero(text):
    check(text)


@pytest.mark.parametrize("text", ["0." + "0" * 330 + "1", "[0." + "0" * 400 + "1]", "-0." + "0" * 360 + "5e20"])
def test_long_runs_of_zeros_after_the_point(text):
    # In a child interpreter: the fault is a segmentation fault.
    code = ("import sys, thalren_native as tn\n"
            "try:\n    print(tn.ToolCall('i', 'n', sys.stdin.read()).arguments)\n"
            "except ValueError:\n    print('refused')\n")
    env = {**os.environ, "PYTHONPATH": os.path.dirname(tn.__file__)}
    child = subprocess.run([sys.executable, "-c", code], input=text, capture_output=True, text=True, env=env,
                           timeout=60)
    assert child.returncode == 0, child.stderr[-500:]
    assert child.stdout.strip() == reference.normalize_arguments(text)


@pytest.mark.parametrize("depth", [1, 127, 128])
def test_nesting_up_to_the_limit(depth):
    text = '{"a":' * (depth - 1) + "[]" + "}" * (depth - 1)
    assert tn.ToolCall("i", "n", text).arguments == text


@pytest.mark.parametrize("text", ["[" * 129 + "]" * 129, '{"a":' * 128 + "[]" + "}" * 128, "[" * 1_000_000])
def test_nesting_beyond_the_limit(text):
    with pytest.raises(ValueError, match="nesting deeper than 128 levels"):
        tn.ToolCall("i", "n", text)
