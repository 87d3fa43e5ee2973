"""JSON repair, extraction and argument normalisation against the reference model."""
import json
import random

import pytest

from thalren_reference import json_repair as ref


# ---- repair_json ------------------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("{'key': 'value', 'nested': {'a': True}}", '{"key": "value", "nested": {"a": true}}'),
    ("'say \"hi\"'", '"say \\"hi\\""'),
    ("'a\\nb'", '"a\\nb"'),                       # backslash-n stays one string
    ("'it\\'s'", '"it\'s"'),                      # \' loses its backslash
    ("[None, False]", "[null, false]"),
    ("Nonesuch", "nullsuch"),                     # no word boundaries
    ("xTrue", "xtrue"),
    ("true TRUE True", "true TRUE true"),         # case-sensitive
    ('{"a": "True"}', '{"a": "True"}'),           # double-quoted strings are copied
    ('"a\\"True"', '"a\\"True"'),                 # an escaped quote does not close the string
    ("{'a': 'unterminated", '{"a": "unterminated'),
    ("'ends with \\", '"ends with \\'),           # a trailing backslash is written
    ('"ends with \\', '"ends with \\'),
    ("'", '"'),
    ("", ""),
    ("{'é': '日本', 'x': '😀'}", '{"é": "日本", "x": "😀"}'),
])
def test_repair_json_cases(tn, text, expected):
    assert tn.repair_json(text) == expected
    assert ref.repair_json(text) == expected


def test_repair_json_valid_text_unchanged(tn):
    text = '{"a": [1, 2.5, null, true], "b": "x"}'
    assert tn.repair_json(text) == text
    assert tn.repair_json('{"k": "True"}') == '{"k": "True"}'  # rebuilt, same text


# ---- extract_json_objects -----------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ('Use {"a": 1} and [1, 2]', [(4, 12, '{"a": 1}'), (17, 23, "[1, 2]")]),
    ('éé Use {"a": 1} and [1, 2]', [(9, 17, '{"a": 1}'), (22, 28, "[1, 2]")]),
    ("{'a': True}", [(0, 11, '{"a": true}')]),
    ('{"a": "}"} x', [(0, 10, '{"a": "}"}')]),       # brace inside a double-quoted string
    ("{'a': '}'}", []),                               # ... but not inside a single-quoted one
    ('{"a": {"b": 1}}', [(0, 15, '{"a": {"b": 1}}')]),  # nested objects are not repeated
    ("{bad {\"b\": 1} }", [(5, 13, '{"b": 1}')]),      # found inside a broken candidate
    ('"x" 12 {', []),                                  # no strings or numbers; unmatched opener
    ('[{"a": 1]', []),                                 # a closer of the other kind closes nothing
    ("", []),
])
def test_extract_json_objects_cases(tn, text, expected):
    assert tn.extract_json_objects(text) == expected
    assert ref.extract_json_objects(text) == expected


PIECES = ["{", "}", "[", "]", '"', "\\", "'", ":", ",", " ", "a", "1", "True", "None", "é", "\n", '{"k": 1}',
          "[1, 2]", "{'a': False}"]


@pytest.mark.parametrize("seed", range(4))
def test_extract_and_repair_match_reference_on_random_text(tn, seed):
    rng = random.Random(seed)
    for _ in range(400):
        text = "".join(rng.choice(PIECES) for _ in range(rng.randrange(40)))
        assert tn.extract_json_objects(text) == ref.extract_json_objects(text), text
        assert tn.repair_json(text) == ref.repair_json(text), text
        assert tn.normalize_json_string(text) == ref.normalize_json_string(text), text
        assert tn.repair_quotes(text) == ref.repair_quotes(text), text


@pytest.mark.parametrize("seed", range(3))
def test_extract_matches_reference_on_bracket_and_quote_soup(tn, seed):
    # Dense quotes and backslashes: scans from different openers disagree on
    # what is inside a string and rejoin often.
    rng = random.Random(100 + seed)
    alphabet = ["{", "}", "[", "]", '"', "\\", " ", "1", ",", ":"]
    for _ in range(3000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 30)))
        assert tn.extract_json_objects(text) == ref.extract_json_objects(text), text


def test_extract_matches_reference_when_string_scans_disagree(tn):
    # Openers inside strings start their own scan outside strings; escapes make
    # such a scan rejoin the one from the start of the text.
    texts = [
        '"{\\"a\\": 1}"',
        '" {"a": [1]} "',
        '"x [\\"] [1] "] [2]',
        '"' + '{\\"' * 50 + '}' * 60,
        '{"a": "\\"{}"}',
        '[ "] [1, [2]] ',
    ]
    for text in texts:
        assert tn.extract_json_objects(text) == ref.extract_json_objects(text), text


def test_extract_hostile_inputs_terminate(tn):
    assert tn.extract_json_objects("{" * 100_000) == []
    assert tn.extract_json_objects("[" * 100_000 + "]" * 100_000) == [
        (100_000 - 128, 100_000 + 128, "[" * 128 + "]" * 128)]
    assert tn.extract_json_objects("{" * 20_000 + "x" + "}" * 20_000) == []
    assert tn.extract_json_objects('"' + '{\\"' * 20_000) == []
    big = "x" * 1_000_000 + '{"a": 1}'
    assert tn.extract_json_objects(big) == [(1_000_000, 1_000_008, '{"a": 1}')]


# ---- validity and types ----------------------------------------------------------------

@pytest.mark.parametrize("text, kind", [
    ("1", "int"), ("-0", "int"), ("1.0", "float"), ("1e2", "float"), ('"x"', "string"), ("[]", "list"),
    ("{}", "dict"), ("null", "null"), ("true", "bool"), (" \n[1]\t", "list"),
    ("9223372036854775807", "int"), ("-9223372036854775808", "int"), ("18446744073709551615", "int"),
    ("18446744073709551616", "float"), ("-9223372036854775809", "float"),
    ("nope", None), ("", None), ("NaN", None), ("Infinity", None), ("[1,]", None), ("{'a': 1}", None),
    ("1 2", None), ('"\\ud800"', None), ('"a\x00"', None), ("[1]\x00", None), ("[" * 128 + "]" * 128, "list"),
    ("[" * 129 + "]" * 129, None), ("[" * 100_000, None), ('"unterminated', None), ("\\", None),
])
def test_is_valid_json_and_get_json_type(tn, text, kind):
    assert tn.get_json_type(text) == kind
    assert tn.is_valid_json(text) is (kind is not None)
    assert ref.get_json_type(text) == kind


# ---- repair_quotes and normalize_json_string ---------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("{'a': \"b\"}", '{"a": "b"}'),
    ("it's", 'it"s'),
    ('no quotes', 'no quotes'),
    ("'x \\' y' \"z\"", "\"x \\' y\" \"z\""),     # escaped apostrophe keeps its backslash
    ("\"it's\"", "\"it's\""),                     # apostrophe inside a double-quoted string
    ("'say \"hi\"'", '"say \\"hi\\""'),
])
def test_repair_quotes(tn, text, expected):
    assert tn.repair_quotes(text) == expected
    assert ref.repair_quotes(text) == expected


@pytest.mark.parametrize("text, expected", [
    ('{"a": 1,}', ('{"a": 1}', True)),
    ("not json", ("not json", False)),
    ("{'a': [1, 2,\n ], }", ('{"a": [1, 2\n ] }', True)),         # whitespace after the comma stays
    ("[1,\u00a0]", ("[1,\u00a0]", False)),                      # skipped as White_Space, kept, not JSON
    ('[1, 2,', ('[1, 2,', False)),                                  # comma before the end is kept
    ('{"a": ",}"}', ('{"a": ",}"}', True)),
    ("{'a': None}", ('{"a": null}', True)),
])
def test_normalize_json_string(tn, text, expected):
    assert tn.normalize_json_string(text) == expected
    assert ref.normalize_json_string(text) == expected


def test_batch_normalize_equals_single(tn):
    values = ['{"a": 1,}', "x", "{'b': True}", "", "[1,\n]"]
    assert tn.batch_normalize_json_strings(values) == [tn.normalize_json_string(v) for v in values]
    assert tn.batch_normalize_json_strings(tuple(values)) == tn.batch_normalize_json_strings(values)
    assert tn.batch_normalize_json_strings([]) == []


# ---- coerce_string_type ----------------------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    (" None ", ("null", "null", 1.0)), ("nil", ("null", "null", 1.0)), ("NULL", ("null", "null", 1.0)),
    ("TRUE", ("bool", "true", 1.0)), ("False", ("bool", "false", 1.0)),
    ("42", ("int", "42", 1.0)), ("+007", ("int", "7", 1.0)), ("-0", ("int", "0", 1.0)),
    ("-9223372036854775808", ("int", "-9223372036854775808", 1.0)),
    ("9223372036854775808", ("float", "9223372036854776000", 1.0)),  # shortest digits, not 2**63
    ("99999999999999999999", ("float", "100000000000000000000", 1.0)),
    ("3.0", ("float", "3", 1.0)), ("1e3", ("float", "1000", 1.0)), ("2.50", ("float", "2.5", 1.0)),
    ("1e23", ("float", "100000000000000000000000", 1.0)), ("-1.5e-3", ("float", "-0.0015", 1.0)),
    (".5", ("float", "0.5", 1.0)), ("5.", ("float", "5", 1.0)), ("-0.0", ("float", "-0", 1.0)),
    ("NaN", ("float", "NaN", 1.0)), ("-nan", ("float", "NaN", 1.0)), ("-inf", ("float", "-inf", 1.0)),
    ("Infinity", ("float", "inf", 1.0)), ("1e400", ("float", "inf", 1.0)), ("-1e-400", ("float", "-0", 1.0)),
    ("[1, 2]", ("list", "[1, 2]", 1.0)), ('{"a": 1}', ("dict", '{"a": 1}', 1.0)),
    ("[1, 2", ("string", "[1, 2", 1.0)), ("", ("string", "", 1.0)), ("\u3000 \n", ("string", "", 1.0)),
    ("nan(1)", ("string", "nan(1)", 1.0)), ("+-5", ("string", "+-5", 1.0)), ("1_000", ("string", "1_000", 1.0)),
    ("0x10", ("string", "0x10", 1.0)), ("١٢", ("string", "١٢", 1.0)), ("1e", ("string", "1e", 1.0)),
    ("\u00a0hi there\u2003", ("string", "hi there", 1.0)), ("[" * 200 + "]" * 200, ("string", "[" * 200 + "]" * 200, 1.0)),
])
def test_coerce_string_type(tn, text, expected):
    assert tn.coerce_string_type(text) == expected
    assert ref.coerce_string_type(text) == expected


def test_coerce_floats_round_trip(tn):
    rng = random.Random(5)
    for _ in range(3000):
        x = rng.choice([rng.uniform(-1e6, 1e6), rng.random() * 10 ** rng.randrange(-320, 308),
                        float(rng.getrandbits(70))])
        kind, text, _ = tn.coerce_string_type(repr(x))
        assert (kind, text) == ref.coerce_string_type(repr(x))[:2]
        if kind == "float":
            assert float(text) == x and "e" not in text and not text.endswith(".0")


def test_batch_coerce_equals_single(tn):
    values = ["1", " x ", "2.0", "none", "[]"]
    assert tn.batch_coerce_string_types(values) == [tn.coerce_string_type(v) for v in values]


# ---- bad arguments -------------------------------------------------------------------------------

@pytest.mark.parametrize("name, param", [
    ("repair_json", "input"), ("extract_json_objects", "text"), ("is_valid_json", "value"),
    ("get_json_type", "value"), ("repair_quotes", "value"), ("normalize_json_string", "value"),
    ("coerce_string_type", "value"),
])
def test_single_value_functions_refuse_non_str(tn, name, param):
    fn = getattr(tn, name)
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'") as info:
        fn(1)
    assert info.value.__notes__ == [f"while processing '{param}'"]
    with pytest.raises(UnicodeEncodeError):
        fn("{'a': '\ud800'}")
    assert fn(**{param: "[1]"}) == fn("[1]")


@pytest.mark.parametrize("name", ["batch_normalize_json_strings", "batch_coerce_string_types"])
def test_batch_functions_refuse_bad_lists(tn, name):
    fn = getattr(tn, name)
    with pytest.raises(TypeError, match="str") as info:
        fn("abc")
    assert info.value.__notes__ == ["while processing 'values'"]
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        fn(["a", 1])
    with pytest.raises(TypeError, match="Sequence"):
        fn({"a"})
    with pytest.raises(UnicodeEncodeError):
        fn(["\udc80"])


def test_docstrings_carry_signatures(tn):
    assert tn.repair_json.__text_signature__ == "(input)"
    assert tn.extract_json_objects.__text_signature__ == "(text)"
    assert tn.batch_coerce_string_types.__text_signature__ == "(values)"
    with pytest.raises(TypeError, match=r"repair_json\(\) missing 1 required positional argument: 'input'"):
        tn.repair_json()


def test_results_are_python_json(tn):
    text = "prefix {'a': [1, 'b', None]} suffix"
    ((start, end, found),) = tn.extract_json_objects(text)
    assert json.loads(found) == {"a": [1, "b", None]}
    assert text.encode()[start:end] == b"{'a': [1, 'b', None]}"
