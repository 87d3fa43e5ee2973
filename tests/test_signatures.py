"""Tool-call signatures against the reference model and the xxhash package."""
import decimal
import fractions
import math

import numpy as np
import pytest
import xxhash

from thalren_reference import hashing as ref


# The library's hashes, seed 0 and the default secret: a wrong seed, secret or
# half of the 128-bit hash cannot pass these.
@pytest.mark.parametrize("data", [b"", b"a", b"read_file:", b'read_file:path="a.py"', bytes(range(128)),
                                  "é日😀".encode() * 50, b"x" * 240, b"y" * 241, b"z" * 4097])
def test_hashes_are_xxh3(tn, data):
    expected = "%016x" % (xxhash.xxh3_128_intdigest(data) & (2**64 - 1))
    assert expected == xxhash.xxh3_128(data).hexdigest()[16:]
    text = data.decode()
    if text.startswith("read_file:"):
        assert tn.compute_signature("read_file", {"path": "a.py"} if "path" in text else {}) == expected
    else:
        assert tn.compute_signature(text, {}) == "%016x" % (xxhash.xxh3_128_intdigest(data + b":") & (2**64 - 1))


@pytest.mark.parametrize("arguments, canonical", [
    ({}, ""),
    ({"path": "a.py"}, 'path="a.py"'),
    ({"n": 1}, "n=1"),
    ({"n": 1.0}, "n=1.000000"),
    ({"n": 1.0000001}, "n=1.000000"),
    ({"n": 1.5}, "n=1.500000"),
    ({"n": 0.0000005}, "n=0.000000"),          # correctly rounded: 5e-7 is just below the half
    ({"n": -0.0}, "n=-0.000000"),
    ({"n": 1e300}, "n=" + "%.6f" % 1e300),
    ({"flag": True, "off": False}, "flag=true,off=false"),
    ({"v": None}, "v=null"),
    ({"p": [1, 2]}, "p=[1, 2]"),
    ({"t": (1, "a")}, "t=(1, 'a')"),
    ({"q": 'a"b'}, 'q="a\\"b"'),
    ({"s": "back\\slash\nnew"}, 's="back\\slash\nnew"'),   # only double quotes are escaped
    ({"b": 1, "B": 2, "a": 3}, "B=2,a=3,b=1"),
    ({"ab": 1, "a": 2, "é": 3, "z": 4}, "a=2,ab=1,z=4,é=3"),
    ({"nan": math.nan, "inf": math.inf, "ninf": -math.inf}, "inf=inf,nan=NaN,ninf=-inf"),
    ({"big": 2**63 - 1, "small": -(2**63)}, "big=9223372036854775807,small=-9223372036854775808"),
    ({"over": 2**63}, "over=9223372036854775808.000000"),
    ({"huge": 10**400}, "huge=" + "1" + "0" * 400),       # beyond the double range: its repr
    ({"d": decimal.Decimal("2.5"), "f": fractions.Fraction(1, 3)}, "d=2.500000,f=0.333333"),
    ({"i": np.int64(7), "x": np.float32(0.5), "b": np.True_}, "b=1.000000,i=7,x=0.500000"),
    ({"c": 1 + 2j, "o": {"z": 1, "a": 2}}, "c=(1+2j),o={'z': 1, 'a': 2}"),
    ({"s": "\ud800"[:0] + "日本"}, 's="日本"'),
])
def test_canonical_text(tn, arguments, canonical):
    assert ref.serialize_dict_stable(arguments) == canonical
    expected = "%016x" % (xxhash.xxh3_128_intdigest(("tool:" + canonical).encode()) & (2**64 - 1))
    assert tn.compute_signature("tool", arguments) == expected
    assert ref.compute_signature("tool", arguments) == expected


def test_order_independence_and_nested_dicts(tn):
    a = {"x": 1, "y": "two", "z": [3]}
    b = {"z": [3], "y": "two", "x": 1}
    assert tn.compute_signature("t", a) == tn.compute_signature("t", b)
    assert tn.compute_signature("t", {"o": {"a": 1, "b": 2}}) != tn.compute_signature("t", {"o": {"b": 2, "a": 1}})
    assert tn.compute_signature("t", {"n": 1}) != tn.compute_signature("t", {"n": 1.0})
    assert tn.compute_signature("t", {"n": 1.0}) == tn.compute_signature("t", {"n": 1.0000001})
    assert tn.compute_signature("t", {}) != tn.compute_signature("u", {})


def test_signature_form(tn):
    for i in range(200):
        sig = tn.compute_signature("tool%d" % i, {"i": i})
        assert len(sig) == 16 and sig == sig.lower() and int(sig, 16) >= 0


class Weird:
    def __repr__(self):
        raise ValueError("no repr")


class BadIndex:
    def __index__(self):
        raise RuntimeError("no index")


class BadFloat:
    def __float__(self):
        raise ZeroDivisionError("no float")


class StrSub(str):
    pass


@pytest.mark.parametrize("arguments, error, message", [
    ({1: "a"}, TypeError, "'int' object is not an instance of 'str'"),
    ({"a": 1, None: 2}, TypeError, "'NoneType' object is not an instance of 'str'"),
    ({(1, 2): 1}, TypeError, "'tuple' object is not an instance of 'str'"),
    ({"a": Weird()}, ValueError, "no repr"),
    ({"a": BadIndex()}, RuntimeError, "no index"),
    ({"a": BadFloat()}, ZeroDivisionError, "no float"),
    ({"\udc80": 1}, UnicodeEncodeError, None),
    ({"a": "\ud800"}, UnicodeEncodeError, None),
])
def test_bad_contents_raise_without_note(tn, arguments, error, message):
    with pytest.raises(error, match=message) as info:
        tn.compute_signature("t", arguments)
    assert not getattr(info.value, "__notes__", None)
    with pytest.raises(error):
        tn.compute_batch_signatures([("ok", {}), ("t", arguments)])


def test_str_subclass_keys_and_values(tn):
    assert tn.compute_signature("t", {StrSub("k"): StrSub("v")}) == tn.compute_signature("t", {"k": "v"})


def test_dict_changed_by_repr_is_safe(tn):
    d = {}

    class Mutator:
        def __repr__(self):
            d.clear()
            d.update({str(i): i for i in range(100)})
            return "M"

    d.update({"a": Mutator(), "b": "x"})
    assert tn.compute_signature("t", d) == ref.compute_signature("t", {"a": Mutator(), "b": "x"})


@pytest.mark.parametrize("name, args, error, message, param", [
    ("compute_signature", ("t", [("a", 1)]), TypeError, "'list' object is not an instance of 'dict'", "arguments"),
    ("compute_signature", ("t", None), TypeError, "'NoneType' object is not an instance of 'dict'", "arguments"),
    ("compute_signature", (1, {}), TypeError, "'int' object is not an instance of 'str'", "tool_name"),
    ("compute_batch_signatures", ("abc",), TypeError, "str", "tool_calls"),
    ("compute_batch_signatures", ({("a", 1)},), TypeError, "Sequence", "tool_calls"),
    ("compute_batch_signatures", ([["a", {}]],), TypeError, "'list' object is not an instance of 'tuple'",
     "tool_calls"),
    ("compute_batch_signatures", ([("a", {}, 1)],), TypeError, "tuple of 2 items", "tool_calls"),
    ("compute_batch_signatures", ([("a",)],), TypeError, "tuple of 2 items", "tool_calls"),
    ("compute_batch_signatures", ([(1, {})],), TypeError, "'int' object is not an instance of 'str'", "tool_calls"),
    ("compute_batch_signatures", ([("a", [])],), TypeError, "'list' object is not an instance of 'dict'",
     "tool_calls"),
    ("signature_similarity", ("a", 2), TypeError, "'int' object is not an instance of 'str'", "sig2"),
])
def test_conversion_errors(tn, name, args, error, message, param):
    with pytest.raises(error, match=message) as info:
        getattr(tn, name)(*args)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_batch_equals_single(tn):
    calls = [("read_file", {"path": "a.py"}), ("shell", {"cmd": "ls", "timeout": 3.5}), ("x", {})]
    assert tn.compute_batch_signatures(calls) == [tn.compute_signature(n, a) for n, a in calls]
    assert tn.compute_batch_signatures(tuple(calls)) == tn.compute_batch_signatures(calls)
    assert tn.compute_batch_signatures([]) == []
    assert tn.compute_batch_signatures(calls) == ref.compute_batch_signatures(calls)


@pytest.mark.parametrize("a, b, expected", [
    ("abcd", "abcd", 1.0), ("", "", 1.0), ("a" * 16, "a" * 15, 0.0),
    ("0123456789abcdef", "0123456789abffff", 0.8125), ("0123456789abcdef", "x123y567z9a?cdef", 0.75),
    ("éa", "éb", 1 / 3), ("éa", "aaa", 1 / 3), ("ab", "AB", 0.0),
])
def test_signature_similarity(tn, a, b, expected):
    assert tn.signature_similarity(a, b) == pytest.approx(expected)
    assert ref.signature_similarity(a, b) == pytest.approx(expected)
