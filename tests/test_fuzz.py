"""Random arguments for every registered callable and every class member.

What is checked: a call returns, or raises an ordinary Exception (TypeError, ValueError, ...).
It never raises the module's InternalError (a broken invariant: a BaseException, so that
`except Exception` does not swallow it), nor anything else outside Exception, and never
crashes the interpreter.

What is covered, found at run time so that families are covered as they are registered:
every name in thalren_native.__all__; for every class, its constructor, each method (on the
instances the constructors and functions produced, and unbound on a foreign object), each
attribute (read, write, delete) and the protocols an instance may have (repr, str, hash,
comparison, len, iteration, bool). Arguments follow each callable's signature, with values
suggested by parameter names and random ones of every type. Seeded; a few seconds.

The same machinery checks that the signatures tell the truth: every parameter they show is
accepted by keyword, and a left-out parameter takes the default they show.
"""
import atexit
import gzip
import inspect
import json
import math
import os
import random
import shutil
import tempfile

import pytest

import thalren_native as tn

PUBLIC = {name: getattr(tn, name) for name in tn.__all__}
CLASSES = {name: obj for name, obj in PUBLIC.items() if isinstance(obj, type)}


ENUM_MEMBERS = [v for cls in CLASSES.values() for v in vars(cls).values() if isinstance(v, cls)]
# Registered classes that no call can produce an instance of, so their members cannot be reached.
UNREACHABLE = {"PatternAnalysis"}
BIG_TEXTS = ["a" * 5000, "[" * 300, "é" * 3000]


def random_value(rng, depth=0):
    kind = rng.randrange(17 if depth < 2 else 11)
    if kind == 0:
        return rng.choice([0, 1, -1, 2, 3, 10, 2**31, 2**63, 2**64, -(2**63) - 1, 10**30])
    if kind == 1:
        return rng.choice([0.0, -0.0, 0.5, -1.5, 1e300, math.inf, -math.inf, math.nan, 1e-320])
    if kind == 2:
        return rng.choice(["", "a", "abc def", '{"a": 1}', "[1, 2", "\ud800", "é日😀", "\x00", "<think>x</think>",
                           "sk-" + "a" * 48, "```py\nprint(1)\n```", "name: x\nsteps: []", *BIG_TEXTS])
    if kind == 3:
        return None
    if kind == 4:
        return rng.choice([True, False])
    if kind == 5:
        return rng.choice([b"bytes", bytearray(b"ab"), memoryview(b"abcd")])
    if kind == 6:
        return object()
    if kind == 7:
        return rng.choice([{"a": 1}, {}, {1: [2]}])
    if kind == 8:
        return {1, 2}
    if kind == 9:
        return rng.choice(ENUM_MEMBERS) if ENUM_MEMBERS else 0
    if kind == 10:
        return [rng.random() for _ in range(rng.randrange(5))]
    if kind == 11:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    if kind == 12:
        return tuple(random_value(rng, depth + 1) for _ in range(rng.randrange(4)))
    if kind == 13:
        return [[rng.random() for _ in range(3)] for _ in range(rng.randrange(4))]
    if kind == 14:
        return ["a", "b c", "é"][: rng.randrange(4)]
    if kind == 15:
        return [[rng.choice([0.0, 1.0, -2.0, math.nan]), 1.0] for _ in range(rng.randrange(4))]
    return (x for x in range(3))


# Plausible values by parameter name, so that calls get past argument checking and reach
# the code behind it. A name not listed gets random values only.
HINTS = {
    ("text", "content", "chunk", "name", "tool_name", "id", "source", "pattern", "replacement", "mask_char",
     "encoding", "current_file", "path", "arguments", "role_str", "role", "module", "doc", "block", "input", "value",
     "sig1", "sig2"):
        lambda rng: rng.choice(["", "fix the `a.py` file", "<think>x</think>y", "Let me read it\n$ ls\n",
                                '{"a": [1, 2]}', "api_key = 'abcdefghijklmnopqrstuv'", "é" * 9, "a\nb\n\nc"]),
    ("texts", "patterns", "labels", "replacements", "contents", "names", "modules", "paths", "keywords"):
        lambda rng: [rng.choice(["a", "b", "fix", "é", "", "sk-"]) for _ in range(rng.randrange(4))],
    ("a", "b", "query", "vector", "embedding", "values", "weights"):
        lambda rng: [rng.choice([0.0, 1.0, -0.5, 2.0]) for _ in range(rng.choice([0, 2, 3]))],
    ("vectors", "corpus", "queries", "embeddings", "matrix", "rows"):
        lambda rng: [[rng.choice([0.0, 1.0, -0.5]) for _ in range(2)] for _ in range(rng.randrange(4))],
    ("data",): lambda rng: [rng.randrange(-128, 128) for _ in range(rng.randrange(4))],
    ("tool_calls",): lambda rng: [(rng.choice(["read_file", "é"]), rng.choice([{}, {"a": 1.5, "b": None}, {1: 2}]))
                                  for _ in range(rng.randrange(4))],
    ("k", "idx", "n", "dim", "seed", "target_dim", "visible", "zero_point", "max_chars", "overlap", "offset",
     "window_size", "repetition_threshold", "stalling_threshold", "negation_radius", "max_thinking_content",
     "min_block_length", "index", "token_count", "priority", "budget", "chunk_size", "max_tokens", "preserve_lines"):
        lambda rng: rng.choice([0, 1, 2, 5, -1, 2**64]),
    ("scale", "threshold", "position_weight", "similarity_threshold", "recency"):
        lambda rng: rng.choice([0.0, 0.5, 1.0, -1.0, math.nan]),
    ("case_insensitive", "normalize", "suppress_thinking", "is_final"): lambda rng: rng.choice([True, False]),
}


def _sample_files():
    """Files for the parameters that name files: a usage log (plain and gzip) with sessions
    to report, a workflow YAML file, a directory and a path that does not exist."""
    root = tempfile.mkdtemp(prefix="thalren-fuzz-")
    atexit.register(shutil.rmtree, root, True)
    records = [{"session_id": "s", "event_type": "tool_call"}] * 2 + [
        {"session_id": "s", "event_type": "tool_result", "data": {"success": False}}]
    text = "".join(json.dumps(r) + "\n" for r in records)
    paths = [os.path.join(root, name) for name in ("usage.jsonl", "usage.jsonl.gz", "flow.yaml")]
    with open(paths[0], "w") as f:
        f.write(text)
    with gzip.open(paths[1], "wt") as f:
        f.write(text)
    with open(paths[2], "w") as f:
        f.write("workflows:\n  a: {nodes: [x]}\nport: ${PORT:-80}\n")
    return paths + [root, os.path.join(root, "missing")]


SAMPLE_FILES = _sample_files()
HINTS[("file_path",)] = lambda rng: rng.choice(SAMPLE_FILES)
HINTS[("file_paths",)] = lambda rng: [rng.choice(SAMPLE_FILES) for _ in range(rng.randrange(4))]
HINTS[("ranks_data",)] = lambda rng: [(b"ab", 300), (bytearray(b" t"), 2**32 - 1), ([104, 105], 0)]
HINTS[("special_tokens",)] = lambda rng: [("<s>", 7), ("", 0)]
HINT = {name: gen for names, gen in HINTS.items() for name in names}


def argument(rng, name, objects):
    """A value for parameter `name`: suggested by its name, one of `objects` (instances of the
    module's classes, the likeliest first), or random."""
    gen = HINT.get(name)
    if gen is not None and rng.random() < 0.7:
        return gen(rng)
    roll = rng.random()
    if objects and roll < 0.2:
        return rng.choice(objects[:10] if roll < 0.1 else objects)
    return random_value(rng)


_PARAMETERS = {}


def parameters(fn):
    """The parameters of a function, class or unbound method (without self); None if unknown."""
    if fn not in _PARAMETERS:
        try:
            params = list(inspect.signature(fn).parameters.values())
        except (TypeError, ValueError):
            params = None
        if params and inspect.ismethoddescriptor(fn) and params[0].name in ("self", "$self"):
            params = params[1:]
        _PARAMETERS[fn] = params
    return _PARAMETERS[fn]


def random_call_arguments(rng, fn, objects=()):
    params = parameters(fn)
    if params is None or rng.random() < 0.1:
        return [random_value(rng) for _ in range(rng.randrange(5))], {}
    required = sum(p.default is inspect.Parameter.empty for p in params)
    count = rng.randint(required, len(params)) if rng.random() < 0.9 else rng.randrange(len(params) + 2)
    args, kwargs = [], {}
    for i, p in enumerate(params[:count]):
        value = argument(rng, p.name, objects)
        if rng.random() < 0.3 and p.kind is not inspect.Parameter.POSITIONAL_ONLY:
            kwargs[p.name] = value
        elif kwargs:
            kwargs[p.name] = value
        else:
            args.append(value)
    if rng.random() < 0.05:
        kwargs[rng.choice(["x", "text", "k"])] = random_value(rng)
    return args, kwargs


class Fuzzer:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.instances = {cls: [] for cls in CLASSES.values()}
        for member in ENUM_MEMBERS:
            self.instances[type(member)].append(member)
        self.reached = set()  # (qualified name) of callables that returned at least once

    def call(self, where, fn, args=(), kwargs=None):
        kwargs = kwargs or {}
        try:
            result = fn(*args, **kwargs)
        except Exception:
            return None
        except KeyboardInterrupt:
            raise
        except BaseException as e:  # InternalError, or anything else outside Exception
            pytest.fail(f"{where}(*{args!r:.300}, **{kwargs!r:.300}) raised "
                        f"{type(e).__module__}.{type(e).__qualname__}: {e}", pytrace=False)
        self.reached.add(where)
        self.collect(result)
        return result

    def collect(self, value, depth=0):
        """Keeps instances of the module's classes found in a result, for their members."""
        if type(value) in self.instances:
            pool = self.instances[type(value)]
            if len(pool) < 30:
                pool.append(value)
        elif depth < 2 and isinstance(value, (list, tuple)):
            for item in value[:10]:
                self.collect(item, depth + 1)
        elif depth < 2 and isinstance(value, dict):
            for item in list(value.values())[:10]:
                self.collect(item, depth + 1)

    def objects(self, first=None):
        """Collected instances, those of class `first` ahead of the others."""
        ahead = self.instances.get(first, [])
        return ahead + [o for cls, pool in self.instances.items() if cls is not first for o in pool]

    def callables(self, rounds):
        objects = self.objects()
        for name, obj in PUBLIC.items():
            if callable(obj):
                for _ in range(rounds):
                    self.call(name, obj, *random_call_arguments(self.rng, obj, objects))

    def members(self, rounds):
        for cls_name, cls in CLASSES.items():
            for attr, member in vars(cls).items():
                if attr.startswith("__") or isinstance(member, cls):
                    continue
                where = f"{cls_name}.{attr}"
                if inspect.isdatadescriptor(member):
                    for obj in self.instances[cls][:10]:
                        self.call(where, getattr, (obj, attr))
                        self.call(where + " (set)", setattr, (obj, attr, random_value(self.rng)))
                        self.call(where + " (delete)", delattr, (obj, attr))
                    continue
                bound_to_class = getattr(cls, attr)
                if getattr(bound_to_class, "__self__", None) is cls:  # a static or class method
                    for _ in range(rounds):
                        self.call(where, bound_to_class,
                                  *random_call_arguments(self.rng, bound_to_class, self.objects(first=cls)))
                    continue
                self.call(where + " (foreign self)", member, (object(),))
                objects = self.objects(first=cls)
                for obj in self.instances[cls][:10]:
                    method = getattr(obj, attr)
                    for _ in range(max(1, rounds // 10)):
                        self.call(where, method, *random_call_arguments(self.rng, member, objects))

    def protocols(self):
        other = random_value(self.rng)
        for cls, pool in self.instances.items():
            for obj in pool[:10]:
                name = cls.__name__
                for label, fn in (("repr", repr), ("str", str), ("hash", hash), ("bool", bool), ("len", len),
                                  ("iter", lambda o: list(iter(o))), ("eq", lambda o: o == other),
                                  ("ne", lambda o: o != obj), ("lt", lambda o: o < other),
                                  ("eq self", lambda o: o == o), ("getitem", lambda o: o[0])):
                    self.call(f"{name} {label}", fn, (obj,))


@pytest.mark.parametrize("seed", range(3))
def test_random_arguments_raise_only_ordinary_exceptions(seed):
    fuzz = Fuzzer(seed)
    fuzz.callables(rounds=250)
    fuzz.callables(rounds=80)  # again, with instances from the first pass available as arguments
    fuzz.members(rounds=100)
    fuzz.protocols()


def test_every_class_member_is_reached():
    # A class none of whose instances could be made or found leaves its members untested:
    # give the constructor's parameters names that HINTS knows, or extend HINTS.
    # More rounds until every member has returned once (or the budget is spent), so that a
    # new family shifting the random sequence does not decide the outcome.
    fuzz = Fuzzer(1234)
    fuzz.callables(rounds=120)
    for _ in range(8):
        fuzz.members(rounds=60)
        missing = [f"{cls_name}.{attr}" for cls_name, cls in CLASSES.items() if cls_name not in UNREACHABLE
                   for attr, member in vars(cls).items()
                   if not attr.startswith("__") and not isinstance(member, cls)
                   and f"{cls_name}.{attr}" not in fuzz.reached]
        if not missing:
            break
        fuzz.callables(rounds=40)
    assert not missing
    for cls_name in UNREACHABLE:
        assert not fuzz.instances[CLASSES[cls_name]], f"{cls_name} is reachable now: drop it from UNREACHABLE"


def snapshot(value, depth=0):
    """A form of a result that compares by value (NaN included; instances by their attributes)."""
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (list, tuple)):
        return type(value).__name__, tuple(snapshot(v, depth) for v in value)
    if isinstance(value, dict):
        return "dict", tuple((k, snapshot(v, depth)) for k, v in value.items())
    if type(value).__name__ in CLASSES and depth < 3:
        fields = []
        for attr, member in vars(type(value)).items():
            if inspect.isdatadescriptor(member) and not attr.startswith("__"):
                try:
                    fields.append((attr, snapshot(getattr(value, attr), depth + 1)))
                except Exception as e:
                    fields.append((attr, type(e).__name__))
        text = repr(value)
        return type(value).__name__, tuple(fields), None if " at 0x" in text else text
    return value


KEYWORD_KINDS = (inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.KEYWORD_ONLY)


def test_signatures_tell_the_truth():
    fuzz = Fuzzer(7)
    rng = fuzz.rng
    fuzz.callables(rounds=20)  # instances for the methods below
    targets = [(name, fn, fn) for name, fn in PUBLIC.items() if callable(fn)]
    targets += [(f"{cls_name}.{attr}", getattr(obj, attr), member)
                for cls_name, cls in CLASSES.items() for attr, member in vars(cls).items()
                if callable(member) and not attr.startswith("__") and not isinstance(member, cls)
                for obj in fuzz.instances[cls][:1]]
    wrong_names, wrong_defaults = [], []
    for name, fn, described in targets:
        params = parameters(described) or []
        keywords = [p for p in params if p.kind in KEYWORD_KINDS]
        for _ in range(30):
            kwargs = {p.name: argument(rng, p.name, ()) for p in keywords}
            try:
                fn(**kwargs)
            except TypeError as e:
                if "keyword argument" in str(e) or "positional-only" in str(e):
                    wrong_names.append(f"{name}: {e}")
                    break
            except Exception:
                pass
        if fn is not described:
            continue  # a method: calls change its object, so results are not compared
        required = [p for p in params if p.default is inspect.Parameter.empty]
        defaulted = [p for p in keywords if p.default is not inspect.Parameter.empty and p.default is not ...]
        successes = 0
        for _ in range(300 if defaulted else 0):
            args = [argument(rng, p.name, ()) for p in required]
            try:
                implicit = snapshot(fn(*args))
            except Exception:
                continue
            for p in defaulted:
                try:
                    explicit = snapshot(fn(*args, **{p.name: p.default}))
                except Exception as e:
                    explicit = f"raised {type(e).__name__}: {e}"
                if explicit != implicit:
                    wrong_defaults.append(f"{name}: {p.name}={p.default!r} on {args!r:.200}")
            successes += 1
            if successes == 8:
                break
    assert not wrong_names
    assert not wrong_defaults
