"""YAML loader: scalar typing, documents, aliases, errors, substitution passes, files, hostile input."""
import errno
import math
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import warnings

import pytest
import yaml

import thalren_native as tn
from thalren_reference import yaml_loader as ref


def same(a, b):
    """Equality that also compares types (1 vs 1.0 vs True) and NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or a == b
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return len(a) == len(b) and all(same(k1, k2) and same(a[k1], b[k2]) for k1, k2 in zip(a, b))
    return a == b


SCALARS = [
    ("", None), ("~", None), ("null", None), ("Null", None), ("NULL", None), ("nULL", "nULL"),
    ("true", True), ("True", True), ("TRUE", True), ("false", False), ("FALSE", False), ("tRue", "tRue"),
    ("yes", "yes"), ("no", "no"), ("on", "on"), ("off", "off"),
    ("0", 0), ("-0", 0), ("+0", 0), ("7", 7), ("+7", 7), ("-7", -7), ("0755", "0755"), ("00", "00"), ("-007", "-007"),
    ("0o755", 493), ("0x1F", 31), ("0x1f", 31), ("-0x1F", -31), ("+0b101", 5), ("0X1F", "0X1F"), ("0x", "0x"),
    ("0x-1", "0x-1"), ("0b2", "0b2"), ("1_000", "1_000"),
    ("9223372036854775807", 9223372036854775807), ("9223372036854775808", 9223372036854775808.0),
    ("18446744073709551615", 1.8446744073709552e19), ("-9223372036854775808", -9223372036854775808),
    ("0xffffffffffffffff", 1.8446744073709552e19), ("1" + "0" * 40, 1e40), ("-1" + "0" * 40, -1e40),
    ("0x" + "f" * 33, "0x" + "f" * 33),
    ("1e3", 1000.0), (".5", 0.5), ("1.", 1.0), ("6.02e23", 6.02e23), ("+1.5", 1.5), ("-2.5E-3", -0.0025),
    ("1e-400", 0.0), ("0.5", 0.5), ("0e5", 0.0), ("05.5", 5.5),
    (".inf", math.inf), ("+.Inf", math.inf), ("-.INF", -math.inf), (".nan", math.nan), (".NaN", math.nan),
    ("inf", "inf"), ("nan", "nan"), ("Infinity", "Infinity"), ("1e400", "1e400"), ("-1e400", "-1e400"),
    ("1e", "1e"), (".", "."), ("+", "+"), ("1.2.3", "1.2.3"), ("2024-01-01", "2024-01-01"), ("12:30", "12:30"),
    ("'123'", "123"), ('"true"', "true"), ("!Ref name", "name"), ("!!int 42", "42"), ("! 42", "42"),
    ("é日😀", "é日😀"), ('"\\u00e9\\n"', "é\n"),
]


@pytest.mark.parametrize("text,expected", SCALARS)
def test_scalar_typing(text, expected):
    got = tn.parse_yaml(text)
    assert same(got, expected), (text, got)
    assert same(ref.parse(text), expected)


@pytest.mark.parametrize("text,expected", [
    ("a: 1", {"a": 1}), ("- x", ["x"]), ("a:", {"a": None}), ("# only a comment\n", None), ("---\n", None),
    ("--- 5\n...\n", 5), ("[]", []), ("{}", {}),
    ("1: a\ntrue: b\n~: c\n1.5: d\n'1': e\n", {1: "a", True: "b", None: "c", 1.5: "d", "1": "e"}),
    ("b: 1\na: 2\nb: 3\n", {"b": 3, "a": 2}),  # a repeated key keeps its first place and last value
    ("base: &b {x: 1}\nother:\n  <<: *b\n  y: 2\n", {"base": {"x": 1}, "other": {"<<": {"x": 1}, "y": 2}}),
    ("!Custom {a: !!str 1, b: [!T 2]}", {"a": "1", "b": ["2"]}),
    ("a: |\n  line1\n  line2\nb: >\n  folded\n  text\n", {"a": "line1\nline2\n", "b": "folded text\n"}),
])
def test_documents(text, expected):
    assert same(tn.parse_yaml(text), expected)
    assert same(ref.parse(text), expected)


WORKFLOW = """\
# A realistic workflow file.
version: 2
defaults: &defaults
  timeout: 30.5
  retries: 3
  env: {DEBUG: false, LEVEL: "info", RATE: .25}
workflows:
  build:
    <<: *defaults
    nodes:
      - id: fetch
        tool: git
        args: ["clone", "--depth", 1, 'https://example.org/repo.git']
      - id: compile
        depends_on: [fetch]
        command: >
          make -j4
          all
        cache: ~
  deploy:
    settings: *defaults
    nodes:
      - {id: push, when: "${BRANCH:-main} == main", enabled: TRUE, weight: -1.5e+2, mask: 0x1F, mode: 0o644}
"""


def test_workflow_document_matches_reference_and_pyyaml():
    ours = tn.parse_yaml(WORKFLOW)
    assert same(ours, ref.parse(WORKFLOW))
    # On this document the typing agrees with PyYAML's except for merge keys, which it applies.
    text = WORKFLOW.replace("<<: *defaults", "base: *defaults").replace("0o644", "420")
    assert same(tn.parse_yaml(text), yaml.safe_load(text))
    assert tn.extract_workflow_names(WORKFLOW) == ["build", "deploy"]


def random_document(rng, depth=0):
    atoms = [s for s, _ in SCALARS if not s.startswith(("!", "'", '"', "#")) and s not in ("", ".", "+", "1e")]
    kind = rng.randrange(5 if depth < 4 else 2)
    if kind <= 1:
        atom = rng.choice(atoms + ["plain text", "a b c", "x:y"])
        return rng.choice([atom, f"'{atom}'", f'"{atom}"', f"!Tag {atom}"]) if kind else atom
    items = [random_document(rng, depth + 1) for _ in range(rng.randrange(4))]
    if kind == 2:
        return "[" + ", ".join(items) + "]"
    keys = [rng.choice(atoms + ["k1", "k2", "'k3'"]) for _ in items]
    return "{" + ", ".join(f"{k}: {v}" for k, v in zip(keys, items)) + "}"


@pytest.mark.parametrize("seed", range(4))
def test_random_flow_documents_match_reference(seed):
    rng = random.Random(seed)
    for _ in range(300):
        text = random_document(rng)
        try:
            expected = ref.parse(text)
        except (ValueError, TypeError) as e:
            with pytest.raises(type(e)):
                tn.parse_yaml(text)
            continue
        assert same(tn.parse_yaml(text), expected), text


def test_aliases_are_independent_copies():
    doc = tn.parse_yaml("a: &x [1, {b: 2}]\nc: *x\nd: *x\n")
    assert doc == {"a": [1, {"b": 2}], "c": [1, {"b": 2}], "d": [1, {"b": 2}]}
    doc["c"][1]["b"] = 99
    assert doc["a"][1]["b"] == 2 and doc["d"][1]["b"] == 2
    # A later anchor of the same name replaces the earlier one.
    assert tn.parse_yaml("- &a 1\n- *a\n- &a 2\n- *a\n") == [1, 1, 2, 2]
    assert tn.parse_yaml("? &k key\n: *k\n") == {"key": "key"}


@pytest.mark.parametrize("text,words", [
    ("a: 1\n---\nb: 2\n", "single document"),
    ("--- 1\n--- 2\n", "single document"),
    ("a: [1, 2", "line 2 column 1"),
    ("a: b: c", "line 1 column 5"),
    ("key: *missing", "undefined alias 'missing'"),
    ("&a [1, *a]", "contains it"),
    ("&m {k: *m}", "contains it"),
    ("x: 340282366920938463463374607431768211455", "does not fit in 64 bits"),
    ("x: 18446744073709551616", "does not fit in 64 bits"),
    ("x: -9223372036854775809", "does not fit in 64 bits"),
    ("x: 0x10000000000000000", "does not fit in 64 bits"),
    ("a: \x01", "control characters"),
    ("é: \x01", "line 1 column 4"),
    ("\t- a", "line 1 column 1"),
])
def test_invalid_yaml(text, words):
    with pytest.raises(ValueError, match=r"^Invalid YAML: ") as info:
        tn.parse_yaml(text)
    assert words in str(info.value)
    assert "line" in str(info.value) and "column" in str(info.value)
    assert tn.validate_yaml(text) is False
    with pytest.raises(ValueError, match=r"^Invalid YAML: "):
        tn.extract_workflow_names(text)


def test_integers_past_128_bits_are_floats_or_strings():
    assert tn.parse_yaml("340282366920938463463374607431768211456") == 3.402823669209385e38
    assert tn.parse_yaml("-170141183460469231731687303715884105729") == -1.7014118346046923e38
    assert tn.validate_yaml("170141183460469231731687303715884105728") is False  # fits 128 unsigned bits


def test_validate_yaml():
    assert tn.validate_yaml("a: [1, 2]") is True
    assert tn.validate_yaml("") is True
    assert tn.validate_yaml("a: [1, 2") is False
    with pytest.raises(TypeError):
        tn.validate_yaml(None)


def alias_bomb(levels):
    lines = ['l0: &l0 ["lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol"]']
    for i in range(1, levels):
        lines.append(f"l{i}: &l{i} [" + ", ".join([f"*l{i - 1}"] * 9) + "]")
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("fn", [tn.parse_yaml, tn.extract_workflow_names, tn.parse_yaml_with_env])
def test_billion_laughs_is_refused(fn):
    with pytest.raises(ValueError, match=r"^Invalid YAML: aliases expand to more than"):
        fn(alias_bomb(10))
    assert tn.validate_yaml(alias_bomb(10)) is False
    # Up to the budget, aliases expand.
    doc = tn.parse_yaml(alias_bomb(4))
    assert len(doc["l3"]) == 9 and doc["l3"][8][8][8] == ["lol"] * 9


def test_large_string_repeated_by_aliases_is_bounded():
    text = "big: &b '" + "x" * 1_000_000 + "'\nrefs: [" + ", ".join(["*b"] * 100) + "]\n"
    with pytest.raises(ValueError, match="aliases expand"):
        tn.parse_yaml(text)
    assert len(tn.parse_yaml(text.replace("* 100", "")[: text.index("refs")])["big"]) == 1_000_000


@pytest.mark.parametrize("text", ["[" * 100_000, "{a: " * 100_000, "[" * 100_000 + "]" * 100_000,
                                  "".join(" " * i + "- \n" for i in range(10_000))])
def test_deep_nesting_fails_cleanly(text):
    with pytest.raises(ValueError, match=r"^Invalid YAML: "):
        tn.parse_yaml(text)
    assert tn.validate_yaml(text) is False


def test_nesting_up_to_the_limit_converts():
    doc = tn.parse_yaml("[" * 1000 + "]" * 1000)
    depth = 0
    while doc:
        doc = doc[0]
        depth += 1
    assert depth == 999
    with pytest.raises(ValueError, match="nesting deeper than 1000"):
        tn.parse_yaml("[" * 1001 + "]" * 1001)


@pytest.mark.parametrize("text", ["? [a, b]\n: 1\n", "? {a: 1}\n: 2\n", "{[1]: x}"])
def test_unhashable_keys_raise_the_dict_type_error(text):
    with pytest.raises(TypeError, match="unhashable"):
        tn.parse_yaml(text)
    assert tn.validate_yaml(text) is True


@pytest.mark.parametrize("fn,param", [(tn.parse_yaml, "yaml_content"), (tn.validate_yaml, "yaml_content"),
                                      (tn.parse_yaml_with_env, "yaml_content"), (tn.parse_yaml_file, "file_path"),
                                      (tn.parse_yaml_file_with_env, "file_path"),
                                      (tn.extract_workflow_names, "yaml_content")])
@pytest.mark.parametrize("bad,exc", [(1, TypeError), (b"a: 1", TypeError), (None, TypeError),
                                     ("a: \ud800", UnicodeEncodeError)])
def test_argument_conversion(fn, param, bad, exc):
    with pytest.raises(exc) as info:
        fn(bad)
    assert f"while processing '{param}'" in info.value.__notes__
    assert fn.__text_signature__ == f"({param})"


# ---- environment substitution ------------------------------------------------------


@pytest.fixture
def env(monkeypatch):
    monkeypatch.setenv("HOME", "/home/u")
    monkeypatch.setenv("PORT", "8080")
    monkeypatch.setenv("EMPTY", "")
    monkeypatch.setenv("HOME_DIR", "/srv")
    monkeypatch.setenv("NESTED", "${PORT}")
    monkeypatch.setenv("LOOP", "$env.HOME")
    monkeypatch.setenv("STRUCT", "x\nb: 2")
    monkeypatch.delenv("MISSING", raising=False)
    os.environb[b"BADBYTES"] = b"\xff\xfe"
    yield monkeypatch
    del os.environb[b"BADBYTES"]


@pytest.mark.parametrize("text,expected", [
    ("path: $env.HOME/x", {"path": "/home/u/x"}),
    ("a: $env.MISSING", {"a": "$env.MISSING"}),
    ("a: ${MISSING:-fallback}", {"a": "fallback"}),
    ("a: ${MISSING}", {"a": None}),
    ("port: ${PORT:-80}", {"port": 8080}),
    ("a: ${EMPTY:-x}", {"a": None}),
    ("a: $env.HOME_DIR", {"a": "/srv"}),
    ("a: $env.home", {"a": "$env.home"}),
    ("a: ${MISSING-x}", {"a": "${MISSING-x}"}),
    ("a: ${MISSING:=x}", {"a": "${MISSING:=x}"}),
    ("a: '${MISSING:-multi\nline}'", {"a": "multi line"}),
    ("a: $env.NESTED", {"a": 8080}),
    ("a: ${LOOP}", {"a": "$env.HOME"}),
    ("a: $env.STRUCT", {"a": "x", "b": 2}),
    ("a: $env.BADBYTES ${BADBYTES:-d}", {"a": "$env.BADBYTES d"}),
    ("a: $env.$env.PORT ${ ${1X} $${PORT}", {"a": "$env.8080 ${ ${1X} $8080"}),
    ("# $env.PORT\n'$env.PORT': 1", {"8080": 1}),
    ("a: ${MISSING:-}", {"a": None}),
    ("a: ${MISSING:-x", {"a": "${MISSING:-x"}),
])
def test_substitution(env, text, expected):
    assert same(tn.parse_yaml_with_env(text), expected)
    assert same(ref.parse(ref.substitute_env(text)), expected)
    assert tn.parse_yaml(text) == ref.parse(text)  # no substitution without _with_env


def test_substitution_matches_reference_on_random_text(env):
    rng = random.Random(7)
    pieces = ["$env.", "${", "}", ":-", "PORT", "HOME", "MISSING", "EMPTY", "BADBYTES", "NESTED", "_", "1", "$",
              "{", "-", "x", " ", "\n", "é"]
    for _ in range(1000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randrange(12)))
        # A literal block holds any text; the substituted document reads back as the substituted text.
        doc = "v: |2+\n  " + text.replace("\n", "\n  ")
        assert tn.parse_yaml_with_env(doc) == {"v": ref.substitute_env(text)}, text


# Openers that close late, never, or inside another opener's default; names set, set empty,
# unset and carrying openers themselves.
NESTING_PIECES = ["${", "${", "$env.", "}", "}", ":-", ":", "-", "PORT", "EMPTY", "MISSING", "NESTED", "LOOP", "A",
                  "x", " ", "\n", "$", "{", "é"]


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("via_file", [False, True])
def test_nested_and_unclosed_forms_match_reference(env, tmp_path, seed, via_file):
    rng = random.Random(seed)
    for round_ in range(150):
        text = "".join(rng.choice(NESTING_PIECES) for _ in range(rng.choice([5, 20, 60, 200])))
        doc = "v: |2+\n  " + text.replace("\n", "\n  ")
        if via_file:
            path = tmp_path / f"{round_}.yaml"
            path.write_text(doc, encoding="utf-8")
            got = tn.parse_yaml_file_with_env(str(path))
        else:
            got = tn.parse_yaml_with_env(doc)
        assert got == {"v": ref.substitute_env(text)}, text


# A flood of "${NAME:-" openers with no "}" after them once searched the rest of the text for
# each opener: 8 MB took minutes with the interpreter lock held. Run in a child so that a
# relapse fails at the timeout instead of stalling the suite.
_FLOOD = """
import sys, thalren_native as tn
opener = "${THALREN_FLOOD_UNSET:-"
text = opener * (8_000_000 // len(opener))
assert tn.parse_yaml_with_env(text) == text
closed = text + "}"  # the first opener takes everything after it as its default
assert tn.parse_yaml_with_env(closed) == text[len(opener):]
"""


def test_flood_of_unclosed_defaults_is_linear():
    env = {k: v for k, v in os.environ.items() if k != "THALREN_FLOOD_UNSET"}
    done = subprocess.run([sys.executable, "-c", _FLOOD], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_lone_surrogate_environment_value_is_unset(env):
    env.setenv("SURR", "a\udcffb")  # stored as the invalid byte 0xff
    assert tn.parse_yaml_with_env("a: $env.SURR ${SURR:-none}") == {"a": "$env.SURR none"}


# ---- files ------------------------------------------------------------------------------


def test_files(tmp_path, env):
    path = tmp_path / "wf.yaml"
    path.write_text("port: ${PORT:-80}\nhome: $env.HOME\n", encoding="utf-8")
    assert tn.parse_yaml_file(str(path)) == {"port": "${PORT:-80}", "home": "$env.HOME"}
    assert tn.parse_yaml_file_with_env(str(path)) == {"port": 8080, "home": "/home/u"}
    bom = tmp_path / "bom.yaml"
    bom.write_bytes(b"\xef\xbb\xbfa: 1\n")
    assert tn.parse_yaml_file(str(bom)) == {"a": 1}
    (tmp_path / "empty.yaml").write_bytes(b"")
    assert tn.parse_yaml_file(str(tmp_path / "empty.yaml")) is None
    bad = tmp_path / "bad.yaml"
    bad.write_text("a: [1,", encoding="utf-8")
    with pytest.raises(ValueError, match="^Invalid YAML: "):
        tn.parse_yaml_file(str(bad))


def _unreadable(tmp_path, kind):
    if kind == "latin-1":
        (tmp_path / "latin1.yaml").write_bytes("a: café\n".encode("latin-1"))
        return tmp_path / "latin1.yaml"
    if kind == "fifo":
        os.mkfifo(tmp_path / "fifo")  # opening it for reading would wait for a writer
        return tmp_path / "fifo"
    if kind == "under a file":
        (tmp_path / "plain").write_text("a: 1")
        return tmp_path / "plain" / "x.yaml"
    return {"missing": tmp_path / "missing.yaml", "directory": tmp_path, "device": "/dev/null",
            "NUL byte": str(tmp_path) + "/x\x00y", "empty": ""}[kind]


# The OSError subclass the interpreter picks for the errno, with the message as its
# only argument: str(e) is the message, strerror and filename stay unset.
@pytest.mark.parametrize("kind,cls,err,words", [
    ("missing", FileNotFoundError, errno.ENOENT, "No such file"),
    ("empty", FileNotFoundError, errno.ENOENT, "No such file"),
    ("directory", IsADirectoryError, errno.EISDIR, "Is a directory"),
    ("under a file", NotADirectoryError, errno.ENOTDIR, "Not a directory"),
    ("fifo", OSError, errno.ENODEV, "Not a regular file"),
    ("device", OSError, errno.ENODEV, "Not a regular file"),
    ("NUL byte", OSError, errno.EINVAL, "Invalid argument"),
    ("latin-1", OSError, None, "stream did not contain valid UTF-8"),
])
@pytest.mark.parametrize("fn", [tn.parse_yaml_file, tn.parse_yaml_file_with_env])
def test_unreadable_paths(tmp_path, fn, kind, cls, err, words):
    with pytest.raises(OSError) as info:
        fn(str(_unreadable(tmp_path, kind)))
    e = info.value
    assert type(e) is cls and e.errno == err and e.strerror is None and e.filename is None
    assert str(e) == e.args[0] == "Failed to read file: " + (os.strerror(err) if cls is not OSError else words)
    assert words in str(e)


def test_unreadable_file_raises_permission_error():
    # Root reads any file, so the call runs in a forked child that has become nobody.
    with tempfile.TemporaryDirectory() as d:
        os.chmod(d, 0o755)
        path = pathlib.Path(d) / "secret.yaml"
        path.write_text("a: 1\n")
        path.chmod(0)
        reader, writer = os.pipe()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # fork with the pool's threads alive
            pid = os.fork()
        if pid == 0:
            outcome = "no error"
            try:
                os.setgid(65534)
                os.setuid(65534)
                tn.parse_yaml_file(path)
            except BaseException as e:
                outcome = repr((type(e).__name__, e.errno if isinstance(e, OSError) else None, str(e)))
            os.write(writer, outcome.encode())
            os._exit(0)
        os.close(writer)
        with os.fdopen(reader) as f:
            outcome = f.read()
        os.waitpid(pid, 0)
    assert outcome == repr(("PermissionError", errno.EACCES, "Failed to read file: Permission denied"))


class FsPath:
    """A minimal os.PathLike: whatever __fspath__ returns."""

    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        if isinstance(self.value, type):
            raise self.value("boom")
        return self.value


class NoFsPath:
    __fspath__ = None


@pytest.mark.parametrize("fn", [tn.parse_yaml_file, tn.parse_yaml_file_with_env])
def test_path_objects(tmp_path, fn):
    path = tmp_path / "wf é.yaml"
    path.write_text("a: 1\n", encoding="utf-8")
    for given in (path, FsPath(str(path)), str(path)):
        assert fn(given) == {"a": 1}
    with pytest.raises(FileNotFoundError):
        fn(tmp_path / "missing.yaml")


@pytest.mark.parametrize("bad,exc,message", [
    (b"wf.yaml", TypeError, "'bytes' object is not an instance of 'str'"),
    (FsPath(b"wf.yaml"), TypeError, "expected FsPath.__fspath__() to return str, not bytes"),
    (FsPath(3), TypeError, "expected FsPath.__fspath__() to return str or bytes, not int"),
    (FsPath(KeyError), KeyError, "'boom'"),
    (FsPath("a\ud800"), UnicodeEncodeError, None),
    (NoFsPath(), TypeError, "'NoFsPath' object is not an instance of 'str'"),
    (FsPath, TypeError, "'type' object is not an instance of 'str'"),
])
@pytest.mark.parametrize("fn", [tn.parse_yaml_file, tn.parse_yaml_file_with_env])
def test_path_objects_refused(fn, bad, exc, message):
    with pytest.raises(exc) as info:
        fn(bad)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'file_path'"]


# ---- workflow names ---------------------------------------------------------------------


@pytest.mark.parametrize("text,expected", [
    ("workflows:\n  build: {}\n  deploy: {}\n", ["build", "deploy"]),
    ("main:\n  nodes: []\nsettings:\n  a: 1\n", ["main"]),
    ("- a\n- b\n", []),
    ("", []),
    ("just text", []),
    ("workflows: {}\nmain: {nodes: 1}\n", []),
    ("workflows: [a, b]\nmain: {nodes: 1}\n", ["main"]),
    ("workflows:\n  1: {}\n  'two': {}\n  ~: {}\n  three: 3\n", ["two", "three"]),
    ("a: {nodes: null}\n1: {nodes: []}\nb: {'nodes': 1}\nc: [nodes]\nd: {nodes2: 1}\n", ["a", "b"]),
    ("a: {nodes: 1}\nb: 2\na: 3\n", []),
    ("b: {nodes: 1}\na: {nodes: 1}\nb: {nodes: 2}\n", ["b", "a"]),
    ("workflows: {x: 1}\nworkflows: [1]\nm: {nodes: 1}\n", ["m"]),
    ("base: &b {nodes: [1]}\ncopy: *b\n", ["base", "copy"]),
])
def test_extract_workflow_names(text, expected):
    assert tn.extract_workflow_names(text) == expected
    assert ref.extract_workflow_names(text) == expected


def test_extract_workflow_names_skips_keys_that_a_dict_could_not_hold():
    # Names are read from the document itself, so a sequence key is skipped rather than refused.
    assert tn.extract_workflow_names("workflows:\n  [x]: {}\n  two: {}\n") == ["two"]
    assert tn.extract_workflow_names("? [x]\n: {nodes: 1}\nm: {nodes: 1}\n") == ["m"]


def test_extract_workflow_names_does_not_substitute(env):
    assert tn.extract_workflow_names("$env.HOME: {nodes: 1}\n") == ["$env.HOME"]
