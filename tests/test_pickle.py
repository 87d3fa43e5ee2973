"""Pickling and copying of every class, and objects travelling to other processes.

Each case builds an object and observes it: its attributes, repr where the class
has its own, and what its methods return. A round trip (pickle protocols 2 to 5,
copy.copy, copy.deepcopy) must give an object of the same type that observes the
same. States are checked on the way back in: truncated, tampered or mismatched
states raise ValueError (or TypeError for a wrong argument type), never crash.
"""

import concurrent.futures
import copy
import gzip
import json
import multiprocessing
import pickle
import random
import struct
import threading

import pytest

import pickle_workers
import thalren_native as tn

MAGIC = b"TNS\x01"


def text_field(s):
    data = s.encode() if isinstance(s, str) else s
    assert len(data) < 128
    return bytes([len(data)]) + data


def pattern_analysis_state(is_loop=True, loop_type="stalling", score=0.5, matching=2, guidance="STOP", category="search"):
    # No function returns a PatternAnalysis; its state is built here by hand.
    return (MAGIC + struct.pack("<H", 1) + bytes([is_loop]) + text_field(loop_type) + struct.pack("<d", score)
            + struct.pack("<Q", matching) + text_field(guidance) + text_field(category))


def state_of(obj):
    fn, args = obj.__reduce_ex__(2)
    assert fn is tn._restore
    return args


# ---- objects and what is observed of them ------------------------------------------------

def small_ranks():
    ranks = [(bytes([b]), b) for b in range(256)]
    words = [b"he", b"ll", b"hell", b"hello", b"wo", b"rl", b"world", b" w", b" world", b"ab", b"\xc3\xa9"]
    return ranks + [(w, 300 + i) for i, w in enumerate(words)]


SAMPLE_TEXTS = ["hello world", "abab <|endoftext|> hello", "caf\u00e9 \u00e9t\u00e9", "", "  x  y\n\nz"]


def tokenizer():
    return tn.BpeTokenizer("pickle-test", small_ranks(), [("<|endoftext|>", 100257), ("<|fim|>", 100258)])


def index():
    rng = random.Random(7)
    vectors = [[rng.uniform(-1, 1) for _ in range(12)] for _ in range(40)]
    return tn.EmbeddingIndex(vectors, [f"doc{i % 30}" for i in range(40)])


QUERIES = [[((i * 7 + j * 3) % 11) - 5.0 for j in range(12)] for i in range(4)]


def observe_index(ix):
    return ix.len(), ix.dim(), [ix.query(q, 5, -1.0) for q in QUERIES], [ix.similarities(q) for q in QUERIES[:2]]


def filter_mid_stream():
    f = tn.StreamingFilter(suppress_thinking=False, max_thinking_content=5)
    f.process_chunk("Hello <think>long thinking</think> again <thi")
    return f


FILTER_REST = ["nk>more", " text</thi", "nk> done <|begin_of", "_thinking|>tail<"]


def observe_filter(f):
    f = copy.copy(f)  # observing goes on with the stream: keep the observed object as it is
    before = (f.get_state(), f.should_abort(), f.get_abort_reason(), f.get_thinking_length())
    steps = []
    for chunk in FILTER_REST:
        r = f.process_chunk(chunk)
        steps.append((r.content, r.is_thinking, r.state_changed, r.entering_thinking, r.exiting_thinking))
    r = f.flush()
    steps.append((r.content, r.is_thinking, r.state_changed))
    return before, steps, f.get_state(), f.should_abort(), f.get_abort_reason(), f.get_thinking_length()


BLOCKS = [
    "Let me read the configuration file to understand the settings.",
    "Let me read the configuration file again.",
    "The parser handles nested structures; checking recursion limits carefully.",
    "The parser handles nested structures; checking recursion limits carefully.",
    "Parser handles nested structures and recursion limits, carefully checking.",
]


def detector():
    d = tn.ThinkingDetector(repetition_threshold=3, similarity_threshold=0.5, window_size=3, stalling_threshold=3)
    for block in BLOCKS:
        d.record_thinking(block)
    return d


def observe_detector(d):
    d = copy.copy(d)
    before = d.get_stats()
    verdicts = [d.record_thinking(b) for b in BLOCKS + BLOCKS[::-1]]
    return before, verdicts, d.get_stats()


def observe_attrs(*names, own_repr=False, extra=None):
    def observe(obj):
        values = [getattr(obj, n) for n in names]
        out = [v if not isinstance(v, list) else list(v) for v in values]
        if own_repr:
            out.append(repr(obj))
        if extra:
            out.append(extra(obj))
        return out
    return observe


def tool_calls_of(calls):
    return None if calls is None else [(c.id, c.name, c.arguments, repr(c)) for c in calls]


def observe_message(m):
    return m.role, m.content, tool_calls_of(m.tool_calls), m.tool_call_id, repr(m)


def observe_chunk(c):
    u = c.usage
    return c.content, tool_calls_of(c.tool_calls), c.is_final, None if u is None else (
        u.prompt_tokens, u.completion_tokens, u.total_tokens)


def usage_log(tmp_dir):
    path = tmp_dir / "usage.jsonl"
    lines = [{"session_id": "s1", "event_type": "tool_call"}] * 3 + [
        {"session_id": "s1", "event_type": "tool_result", "data": {"success": False}},
        {"session_id": "s1", "event_type": "task_classification", "data": {"task_type": "edit"}},
    ]
    path.write_text("\n".join(json.dumps(x) for x in lines) + "\n")
    return str(path)


def session_stats(tmp_path_factory):
    return tn.scan_usage_file(usage_log(tmp_path_factory.mktemp("usage")))[0]


ARGS = '{"path": "a.py", "n": [1, 2.5, -3, true, null], "s": "caf\\u00e9 \\ud83d\\ude00"}'

# name -> (make(tmp_path_factory), observe)
CASES = {
    "Role": (lambda f: tn.Role.Assistant, lambda r: (int(r), str(r), repr(r))),
    "ToolCall": (lambda f: tn.ToolCall("call_1", "read_file", ARGS),
                 observe_attrs("id", "name", "arguments", own_repr=True)),
    "Usage": (lambda f: tn.Usage(10, 5, 2**64 - 1), observe_attrs("prompt_tokens", "completion_tokens", "total_tokens")),
    "Message": (lambda f: tn.Message(tn.Role.Tool, "r\u00e9sult\n", [tn.ToolCall("a", "b"), tn.ToolCall("c", "d", "[1]")],
                                     "call_1"), observe_message),
    "StreamChunk": (lambda f: tn.StreamChunk("partial", [], True, tn.Usage(1, 2, 3)), observe_chunk),
    "EmbeddingIndex": (lambda f: index(), observe_index),
    "StreamingFilter": (lambda f: filter_mid_stream(), observe_filter),
    "StreamingChunkResult": (lambda f: tn.StreamingFilter().process_chunk("a<think>b\u00e9</think>c"),
                             observe_attrs("content", "is_thinking", "state_changed", "entering_thinking",
                                           "exiting_thinking", own_repr=True)),
    "ThinkingDetector": (lambda f: detector(), observe_detector),
    "PatternAnalysis": (lambda f: tn._restore("PatternAnalysis", pattern_analysis_state()),
                        observe_attrs("is_loop", "loop_type", "similarity_score", "matching_patterns", "guidance",
                                      "category")),
    "TaskClassifier": (lambda f: tn.TaskClassifier(0.3, 4),
                       lambda c: [repr(c.classify(t)) for t in ["don't fix the bug", "explain then fix", "run it"]]),
    "ClassificationResult": (lambda f: tn.classify_task("explain the code, then fix it"),
                             observe_attrs("task_type", "confidence", "is_action_task", "is_analysis_task",
                                           "is_generation_task", "needs_execution", "matched_count", "negated_count",
                                           "recommended_tool_budget", own_repr=True,
                                           extra=lambda r: r.to_legacy_dict())),
    "TaskType": (lambda f: tn.TaskType.Search, lambda t: (int(t), str(t), repr(t))),
    "ChunkInfoRust": (lambda f: tn.chunk_with_overlap("line one\nline two \u00e9\n" * 20, 50, 10)[2],
                      observe_attrs("text", "start_line", "end_line", "start_offset", "end_offset", "overlap_prev",
                                    "chunk_index")),
    "SecretMatch": (lambda f: tn.scan_secrets("x\npassword = 'hunter2hunter2'\n")[0],
                    observe_attrs("secret_type", "matched_text", "severity", "start", "end", "line_number",
                                  own_repr=True)),
    "PatternMatcher": (lambda f: tn.PatternMatcher(["he", "hello", "w\u00f6rld", ""], False),
                       lambda m: (m.pattern_count(), m.case_insensitive, [m.get_pattern(i) for i in range(5)],
                                  [(x.pattern_idx, x.start, x.end) for x in m.find_all("hello W\u00f6rld w\u00f6rld")],
                                  m.replace_all("hello", "_"))),
    "PatternMatch": (lambda f: tn.find_all_patterns("\u00e9 hello", ["hello"])[0],
                     observe_attrs("pattern_idx", "matched_text", "start", "end", own_repr=True)),
    "QuantizedEmbedding": (lambda f: tn.QuantizedEmbedding([1, -128, 127, 0], 0.5, -3),
                           observe_attrs("data", "scale", "zero_point",
                                         extra=lambda q: (q.dim(), q.dequantize(), q.dot(q)))),
    "BpeTokenizer": (lambda f: tokenizer(), lambda t: (t.name, [t.encode(x) for x in SAMPLE_TEXTS],
                                                       t.count_tokens_batch(SAMPLE_TEXTS))),
    "MessageSlot": (lambda f: tn.MessageSlot(3, 120, 255, "system", 0.1),
                    observe_attrs("index", "token_count", "priority", "role", "recency")),
    "FitResult": (lambda f: tn.fit_context([tn.MessageSlot(i, 40, 10 * i, "user", i / 10) for i in range(6)], 100),
                  observe_attrs("kept_indices", "total_tokens", "dropped_count", "freed_tokens")),
    "SessionStats": (session_stats, observe_attrs("session_id", "tool_calls", "tool_failures", "task_type", "tokens",
                                                  "completion_score")),
}

CLONERS = {
    "protocol2": lambda o: pickle.loads(pickle.dumps(o, protocol=2)),
    "protocol3": lambda o: pickle.loads(pickle.dumps(o, protocol=3)),
    "protocol4": lambda o: pickle.loads(pickle.dumps(o, protocol=4)),
    "protocol5": lambda o: pickle.loads(pickle.dumps(o, protocol=5)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}


@pytest.fixture(params=sorted(CASES))
def case(request, tmp_path_factory):
    make, observe = CASES[request.param]
    return request.param, make(tmp_path_factory), observe


def test_every_class_has_a_case():
    classes = {n for n in tn.__all__ if isinstance(getattr(tn, n), type)}
    assert classes == set(CASES)


@pytest.mark.parametrize("cloner", sorted(CLONERS))
def test_round_trip_keeps_type_attributes_and_behaviour(case, cloner):
    name, obj, observe = case
    clone = CLONERS[cloner](obj)
    assert type(clone) is type(obj)
    assert type(clone).__name__ == name
    assert observe(clone) == observe(obj)
    if name in ("Role", "TaskType"):
        assert clone is obj
    else:
        assert clone is not obj


def test_contract_is_unchanged():
    assert len(tn.__all__) == 124
    assert "_restore" not in tn.__all__
    assert tn._restore.__module__ == "thalren_native"
    for name in CASES:
        cls = getattr(tn, name)
        assert cls.__module__ == "builtins"
        assert not hasattr(cls, "__setstate__") or cls.__setstate__ is object.__setstate__


def test_class_objects_themselves_do_not_pickle():
    with pytest.raises((pickle.PicklingError, AttributeError, TypeError)):
        pickle.dumps(tn.BpeTokenizer)


@pytest.mark.parametrize("member", ["System", "User", "Assistant", "Tool"])
def test_role_members_unpickle_to_their_cached_objects(member):
    role = getattr(tn.Role, member)
    for protocol in range(2, 6):
        assert pickle.loads(pickle.dumps(role, protocol)) is role
    assert copy.deepcopy([role, role]) == [role, role]
    assert tn.Message(pickle.loads(pickle.dumps(role))).role is role


@pytest.mark.parametrize("member", ["Action", "Analysis", "Generation", "Search", "Edit", "Default"])
def test_task_type_members_unpickle_to_their_cached_objects(member):
    member = getattr(tn.TaskType, member)
    assert pickle.loads(pickle.dumps(member)) is member
    assert copy.copy(member) is member


def test_results_in_containers_round_trip(tmp_path):
    result = tn.classify_task("fix it")
    payload = {"result": result, "matches": tn.scan_secrets("api_key = 'abcdefghijklmnopqrstuvwxyz'"),
               "types": [tn.TaskType.Edit, result.task_type]}
    back = pickle.loads(pickle.dumps(payload))
    assert back["types"][0] is back["types"][1] is tn.TaskType.Edit
    assert repr(back["result"]) == repr(result)
    assert [repr(m) for m in back["matches"]] == [repr(m) for m in payload["matches"]]


# ---- independence of copies and continuation of state ---------------------------------------------

@pytest.mark.parametrize("cloner", sorted(CLONERS))
def test_adding_to_a_copied_index_leaves_the_original(cloner):
    original = index()
    before = observe_index(original)
    clone = CLONERS[cloner](original)
    clone.add([[1.0] * 12, [0.5] * 12], ["new", "newer"])
    assert observe_index(original) == before
    assert clone.len() == original.len() + 2


@pytest.mark.parametrize("cloner", sorted(CLONERS))
def test_empty_index_keeps_its_recorded_dim(cloner):
    ix = tn.EmbeddingIndex([], [])
    with pytest.raises(ValueError):
        ix.add([[1.0, 2.0, 3.0], [1.0]], ["a", "b"])
    assert (ix.len(), ix.dim()) == (0, 3)
    clone = CLONERS[cloner](ix)
    assert (clone.len(), clone.dim()) == (0, 3)
    clone.add([[1.0, 0.0]], ["a"])
    assert (clone.len(), clone.dim(), ix.dim()) == (1, 2, 3)


def test_index_rows_keep_their_exact_bits():
    ix = tn.EmbeddingIndex([[1e-30, 3.0, float("nan")], [float("inf"), -0.0, 1.0], [0.1, 0.2, 0.3]], ["a", "b", "c"])
    _, _, rows = state_of(ix)
    back = pickle.loads(pickle.dumps(ix))
    _, _, rows_back = state_of(back)
    assert bytes(rows_back) == bytes(rows)
    assert len(rows) == 3 * 3 * 4


CHUNK_STREAMS = [
    ["Hello <thi", "nk>secret</th", "ink> world"],
    ["a<\uff5cbegin\u2581of\u2581thi", "nking\uff5c>x\u00e9", "y</think", ">z<"],
    ["<|begin_of_thinking|>" + "t" * 30, "</think>after <", "think>", "more"],
]


@pytest.mark.parametrize("chunks", CHUNK_STREAMS)
@pytest.mark.parametrize("suppress", [False, True])
@pytest.mark.parametrize("cloner", sorted(CLONERS))
def test_streaming_filter_continues_exactly_after_any_chunk(chunks, suppress, cloner):
    def run(f, rest):
        out = [f.process_chunk(c) for c in rest] + [f.flush()]
        return [repr(r) for r in out], f.get_state(), f.should_abort(), f.get_abort_reason(), f.get_thinking_length()

    for cut in range(len(chunks) + 1):
        original = tn.StreamingFilter(suppress, 10)
        for c in chunks[:cut]:
            original.process_chunk(c)
        clone = CLONERS[cloner](original)
        assert run(clone, chunks[cut:]) == run(original, chunks[cut:])


def test_streaming_filter_state_holds_the_partial_marker():
    f = tn.StreamingFilter()
    assert f.process_chunk("Hello <thi").content == "Hello "
    clone = pickle.loads(pickle.dumps(f))
    assert clone.flush().content == "<thi"
    assert f.process_chunk("nk>x").content == "x"


def test_copied_detector_is_independent_and_continues_like_the_original():
    d = detector()
    before = d.get_stats()
    clone = copy.deepcopy(d)
    verdicts = [clone.record_thinking(b) for b in BLOCKS]
    assert d.get_stats() == before
    assert [d.record_thinking(b) for b in BLOCKS] == verdicts
    assert d.get_stats() == clone.get_stats()


def test_detector_copy_keeps_a_working_keyword_cache():
    d = detector()
    clone = copy.copy(d)
    del d
    for _ in range(3):
        for i in range(150):  # more distinct blocks than the cache holds
            clone.record_thinking(f"block {i} with words numbered {i * 7919}")
    assert clone.get_stats()["total_analyzed"] == len(BLOCKS) + 450


# ---- the tokenizer -----------------------------------------------------------------------------------

def big_ranks(n, seed=1):
    rng = random.Random(seed)
    ranks = {bytes([b]): b for b in range(256)}
    while len(ranks) < n:
        size = rng.choice((2, 3, 3, 4, 4, 5, 6, 7, 8, 9, 12))
        ranks.setdefault(bytes(rng.randrange(97, 123) for _ in range(size)), len(ranks))
    return list(ranks.items())


def test_tokenizer_state_is_compact():
    ranks = big_ranks(50_000)
    tok = tn.BpeTokenizer("compact", ranks, [("<|endoftext|>", 50_000)])
    raw = sum(len(b) for b, _ in ranks) + 4 * len(ranks)
    data = pickle.dumps(tok, protocol=5)
    assert len(data) <= 2 * raw
    back = pickle.loads(data)
    text = " ".join(b.decode() for b, _ in ranks[300:2000]) + "<|endoftext|>"
    assert back.encode(text) == tok.encode(text)


def test_unpickling_a_tokenizer_registers_it_like_a_construction():
    # Unpickling builds a new state under the pickled name, as the constructor
    # does; a tokenizer built meanwhile under the same name with other ranks
    # keeps its own ranks, and so does the unpickled one.
    first = tn.BpeTokenizer("shared-name", small_ranks(), [])
    data = pickle.dumps(first)
    other = tn.BpeTokenizer("shared-name", [(b"he", 7), (b"h", 1), (b"e", 2)], [("<|x|>", 9)])
    back = pickle.loads(data)
    assert back.name == other.name == "shared-name"
    assert back.encode("hello<|x|>") == first.encode("hello<|x|>")
    assert other.encode("hello<|x|>") == [7, 108, 108, 111, 9]
    assert back.encode("hello<|x|>") != other.encode("hello<|x|>")
    del first
    assert other.encode("he") == [7]


def test_tokenizer_copies_share_the_immutable_state():
    tok = tokenizer()
    for clone in (copy.copy(tok), copy.deepcopy(tok)):
        assert clone is not tok
        assert clone.encode("hello world") == tok.encode("hello world")


# ---- protocol 5 buffers --------------------------------------------------------------------------------

def test_index_rows_travel_out_of_band_under_protocol_5():
    ix = index()
    buffers = []
    data = pickle.dumps(ix, protocol=5, buffer_callback=buffers.append)
    assert len(buffers) == 1
    view = buffers[0].raw()
    assert view.readonly and view.nbytes == ix.len() * ix.dim() * 4
    assert len(data) < view.nbytes
    back = pickle.loads(data, buffers=buffers)
    assert observe_index(back) == observe_index(ix)
    with pytest.raises(pickle.UnpicklingError):
        pickle.loads(data)


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, lambda b: pickle.PickleBuffer(bytes(b))])
def test_rows_are_read_from_any_contiguous_buffer(wrap):
    ix = index()
    buffers = []
    data = pickle.dumps(ix, protocol=5, buffer_callback=buffers.append)
    rows = bytes(buffers[0].raw())
    assert observe_index(pickle.loads(data, buffers=[wrap(rows)])) == observe_index(ix)


def test_rows_from_a_numpy_array():
    np = pytest.importorskip("numpy")
    ix = index()
    name, header, rows = state_of(ix)
    array = np.frombuffer(bytes(rows), dtype=np.float32).reshape(ix.len(), ix.dim()).copy()
    assert observe_index(tn._restore(name, header, array)) == observe_index(ix)
    with pytest.raises((BufferError, ValueError), match="contiguous"):
        tn._restore(name, header, array[:, ::2])


@pytest.mark.parametrize("delta", [-4, -1, 1, 4, 4000])
def test_rows_buffer_of_the_wrong_size(delta):
    ix = index()
    buffers = []
    data = pickle.dumps(ix, protocol=5, buffer_callback=buffers.append)
    rows = bytes(buffers[0].raw())
    wrong = rows[:delta] if delta < 0 else rows + b"\0" * delta
    with pytest.raises(ValueError, match=r"invalid EmbeddingIndex state: the rows buffer holds \d+ bytes, expected 1920"):
        pickle.loads(data, buffers=[pickle.PickleBuffer(wrong)])


# ---- checked states -----------------------------------------------------------------------------------

def test_every_truncation_is_refused(case):
    name, obj, observe = case
    args = state_of(obj)
    state = args[1]
    for cut in range(len(state)):
        with pytest.raises(ValueError, match=f"invalid {name} state"):
            tn._restore(name, state[:cut], *args[2:])


def test_trailing_bytes_and_other_versions_are_refused(case):
    name, obj, _ = case
    args = state_of(obj)
    state = args[1]
    with pytest.raises(ValueError, match=f"invalid {name} state: 1 unexpected trailing bytes"):
        tn._restore(name, state + b"\0", *args[2:])
    with pytest.raises(ValueError, match=f"invalid {name} state: layout version 2 is not supported"):
        tn._restore(name, state[:4] + b"\x02\x00" + state[6:], *args[2:])
    with pytest.raises(ValueError, match=f"invalid {name} state: not a thalren_native state"):
        tn._restore(name, b"XXXX" + state[4:], *args[2:])


def patched(obj, old, new):
    name, state, *rest = state_of(obj)
    assert state.count(old) == 1, (state, old)
    return (name, state.replace(old, new), *rest)


TAMPERED = [
    # (object, bytes to replace in its state, replacement, message)
    (lambda: tn.Role.User, b"\x01" + b"\0" * 7, b"\x09" + b"\0" * 7, "no variant has the value 9"),
    (lambda: tn.Message(tn.Role.User, "hi"), b"\x01\x01\x02hi", b"\x07\x01\x02hi", "the role is out of range"),
    (lambda: tn.Message(tn.Role.User, "hi"), b"\x01\x01\x02hi", b"\x01\x02\x02hi", "a flag is neither 0 nor 1"),
    (lambda: tn.Message(tn.Role.User, "hi"), b"\x02hi", b"\x02\xff\xfe", "a text is not valid UTF-8"),
    (lambda: tn.Message(tn.Role.User, "hi"), b"\x02hi", b"\x7fhi", "truncated"),
    (lambda: tn.ToolCall("i", "n", "[1]"), b"[1]", b"[1,", "the arguments are not valid JSON"),
    (lambda: tn.fit_context([tn.MessageSlot(0, 1, 1, "user", 0.0), tn.MessageSlot(5, 100, 1, "user", 0.0)], 10),
     b"\x02\0\0", b"\xff\xff\xff\xff\x0f\0\0", "a count exceeds the state's size"),
    (filter_mid_stream, b"\x04<thi", b"\x04<tho",
     "the held-back text is not the beginning of a thinking token"),
    (lambda: filter_mid_stream(), b"\x04<thi", b"\x07<think>", "the held-back text is not the beginning"),
    (lambda: filter_mid_stream(), b"\x01\x01!Thinking content exceeded 5 chars", b"\x01\x01!Thinking content exceeded 6 chars",
     "the abort flag and reason disagree"),
    (lambda: tn.StreamingFilter().process_chunk("a<think>b"), b"ab\x01\x01\x01\x00", b"ab\x01\x00\x01\x00",
     "the change flags disagree"),
    (lambda: tn.scan_secrets("password = 'hunter2hunter2'")[0], b"\x06medium", b"\x06severe", "no detection pattern"),
    (lambda: tn.find_all_patterns("xy", ["y"])[0], b"\x01\x00\x00\x00\x00\x00\x00\x00\x02", b"\x01\x00\x00\x00\x00\x00\x00\x00\x03",
     "the span disagrees with the text"),
    (lambda: tn.classify_task("fix"), b"\x04", b"\x06", "the task type is out of range"),
]


@pytest.mark.parametrize("make, old, new, message", TAMPERED)
def test_tampered_fields_are_refused(make, old, new, message):
    args = patched(make(), old, new)
    with pytest.raises(ValueError, match=message):
        tn._restore(*args)


def test_tampered_session_stats_are_refused(tmp_path):
    stats = tn.scan_usage_file(usage_log(tmp_path))[0]
    name, state = state_of(stats)
    score = struct.pack("<f", stats.completion_score)
    with pytest.raises(ValueError, match="the completion score does not follow from the counts"):
        tn._restore(name, state.replace(score, struct.pack("<f", 0.75)))
    calls = b"\x03\0\0\0\x01\0\0\0"
    with pytest.raises(ValueError, match="fewer than 2 tool calls"):
        tn._restore(name, state.replace(calls, b"\x01\0\0\0\x01\0\0\0"))


def test_tampered_detector_statistics_are_refused():
    name, state = state_of(detector())
    # The settings (three u64 and a double) come first, then consecutive_stalls and the five counters.
    counters = 6 + 8 * 4
    tampered = bytearray(state)
    tampered[counters + 16] += 1  # loops_detected no longer the sum of its kinds
    with pytest.raises(ValueError, match="the statistics disagree"):
        tn._restore(name, bytes(tampered))


def test_restore_arguments_are_checked():
    name, state = state_of(tn.Usage(1, 2, 3))
    with pytest.raises(ValueError, match="no thalren_native class named 'Nope' can be restored"):
        tn._restore("Nope", state)
    with pytest.raises(TypeError):
        tn._restore(name, "not bytes")
    with pytest.raises(TypeError):
        tn._restore(1, state)
    with pytest.raises(TypeError):
        tn._restore(name)
    with pytest.raises(ValueError, match="invalid Usage state: it takes no buffer"):
        tn._restore(name, state, b"rows")
    header = state_of(index())[1]
    with pytest.raises(ValueError, match="invalid EmbeddingIndex state: its buffer is missing"):
        tn._restore("EmbeddingIndex", header)
    with pytest.raises(ValueError, match="invalid Usage state"):
        tn._restore(name, state_of(tn.MessageSlot(1, 2, 3, "x", 0.5))[1])


def test_random_mutations_never_crash(case):
    name, obj, observe = case
    args = state_of(obj)
    state = args[1]
    rng = random.Random(name)
    for _ in range(300):
        data = bytearray(state)
        for _ in range(rng.randint(1, 3)):
            kind = rng.randrange(3)
            at = rng.randrange(len(data) + 1)
            if kind == 0 and at < len(data):
                data[at] = rng.randrange(256)
            elif kind == 1:
                data[at:at] = bytes([rng.randrange(256)])
            elif at < len(data):
                del data[at]
        try:
            clone = tn._restore(name, bytes(data), *args[2:])
        except ValueError:
            continue
        assert type(clone) is type(obj)
        try:
            observe(clone)
        except (ValueError, UnicodeError):
            pass  # a restored value the methods refuse, like one the constructor was given


# ---- threads ------------------------------------------------------------------------------------------------

def test_deepcopy_of_an_index_another_thread_is_growing():
    ix = tn.EmbeddingIndex([[1.0, 0.0, 0.0]], ["first"])
    stop = threading.Event()
    errors = []

    def grow():
        try:
            while not stop.is_set():
                ix.add([[1.0, 2.0, 3.0]] * 10, ["x"] * 10)
                ix.query([1.0, 2.0, 3.0], 3)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    worker = threading.Thread(target=grow)
    worker.start()
    try:
        for _ in range(200):
            clone = copy.deepcopy(ix)
            n = clone.len()
            assert n % 10 == 1
            assert len(clone.similarities([0.0, 1.0, 0.0])) == n
            again = pickle.loads(pickle.dumps(ix))
            assert again.len() % 10 == 1
    finally:
        stop.set()
        worker.join()
    assert not errors


@pytest.mark.parametrize("make", [tokenizer, lambda: tn.PatternMatcher(["hello", "world"]), detector])
def test_deepcopy_while_another_thread_uses_the_object(make):
    obj = make()
    stop = threading.Event()
    errors = []
    text = "hello world, let me read the file " * 2000

    def use():
        try:
            while not stop.is_set():
                if isinstance(obj, tn.BpeTokenizer):
                    obj.count_tokens(text)
                elif isinstance(obj, tn.PatternMatcher):
                    obj.count_matches(text)
                else:
                    obj.get_stats()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=use) for _ in range(2)]
    for t in threads:
        t.start()
    try:
        for _ in range(50):
            assert type(copy.deepcopy(obj)) is type(obj)
            assert type(pickle.loads(pickle.dumps(obj))) is type(obj)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert not errors


# ---- other processes ------------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def process_payload():
    rng = random.Random(3)
    vectors = [[rng.gauss(0, 1) for _ in range(16)] for _ in range(300)]
    ix = tn.EmbeddingIndex(vectors, [f"v{i}" for i in range(300)])
    queries = [[rng.gauss(0, 1) for _ in range(16)] for _ in range(5)]
    ranks = big_ranks(5000, seed=4)
    tok = tn.BpeTokenizer("process-test", ranks, [("<|endoftext|>", 5000)])
    texts = [" ".join(b.decode() for b, _ in ranks[300 + 50 * i:350 + 50 * i]) + "<|endoftext|>" for i in range(20)]
    matcher = tn.PatternMatcher(["abc", "ab", "bcd", "\u00e9t\u00e9"], True)
    match_texts = ["ABCD abcd \u00e9t\u00e9", "xabcx" * 10]
    return tok, texts, ix, queries, matcher, match_texts


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_process_pool_gets_equal_results(method, process_payload):
    if method not in multiprocessing.get_all_start_methods():
        pytest.skip(f"no {method} start method here")
    tok, texts, ix, queries, matcher, match_texts = process_payload
    context = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        counted = pool.submit(pickle_workers.count_tokens, tok, texts)
        queried = pool.submit(pickle_workers.query_index, ix, queries, 7)
        matched = pool.submit(pickle_workers.match_patterns, matcher, match_texts)
        back = pool.submit(pickle_workers.round_trip, [tok, ix, matcher, tn.Role.Tool])
        assert counted.result() == pickle_workers.count_tokens(tok, texts)
        assert queried.result() == pickle_workers.query_index(ix, queries, 7)
        assert matched.result() == pickle_workers.match_patterns(matcher, match_texts)
        tok2, ix2, matcher2, role = back.result()
    assert role is tn.Role.Tool
    assert pickle_workers.query_index(ix2, queries, 300) == pickle_workers.query_index(ix, queries, 300)
    assert tok2.count_tokens_batch(texts) == tok.count_tokens_batch(texts)
    assert pickle_workers.match_patterns(matcher2, match_texts) == pickle_workers.match_patterns(matcher, match_texts)


def write_usage_logs(folder, sessions=12, files=4):
    """One file per group of sessions: every record of a session is in one file."""
    rng = random.Random(11)
    paths = []
    for f in range(files):
        records = []
        for s in range(f, sessions, files):
            sid = f"session-{s}"
            records += [{"session_id": sid, "event_type": "tool_call"}] * rng.randint(1, 6)
            records += [{"session_id": sid, "event_type": "tool_result", "data": {"success": rng.random() > 0.4}}
                        for _ in range(rng.randint(0, 4))]
            records.append({"session_id": sid, "event_type": "task_classification",
                            "data": {"task_type": rng.choice(["edit", "search", "analysis"])}})
        rng.shuffle(records)
        body = "\n".join(json.dumps(r) for r in records) + "\n"
        if f % 2:
            path = folder / f"usage-{f}.jsonl.gz"
            path.write_bytes(gzip.compress(body.encode()))
        else:
            path = folder / f"usage-{f}.jsonl"
            path.write_text(body)
        paths.append(str(path))
    return paths


def stats_key(stats):
    return sorted((s.session_id, s.tool_calls, s.tool_failures, s.task_type, s.tokens, s.completion_score)
                  for s in stats)


def test_dask_local_cluster(tmp_path, process_payload):
    distributed = pytest.importorskip("distributed")
    tok, texts, ix, queries, _, _ = process_payload
    paths = write_usage_logs(tmp_path)
    try:
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
    except Exception as e:  # noqa: BLE001 - any failure to start means no cluster here
        pytest.skip(f"dask cannot start a local cluster here: {e}")
    with cluster, distributed.Client(cluster) as client:
        # One tokenizer for every partition, scattered once.
        tok_future = client.scatter(tok, broadcast=True)
        partitions = [texts[i::4] for i in range(4)]
        counted = client.gather(client.map(lambda part, t: t.count_tokens_batch(part), partitions, t=tok_future))
        assert counted == [tok.count_tokens_batch(p) for p in partitions]

        # One usage file per task; SessionStats come back from the workers.
        per_file = client.gather(client.map(tn.scan_usage_file, paths))
        assert all(type(s) is tn.SessionStats for stats in per_file for s in stats)
        assert stats_key(s for stats in per_file for s in stats) == stats_key(tn.scan_usage_files(paths))

        # A broadcast index, queried by several tasks.
        ix_future = client.scatter(ix, broadcast=True)
        answers = client.gather(client.map(lambda q, index: index.query(q, 10), queries, index=ix_future))
        assert [sorted(a) for a in answers] == [sorted(ix.query(q, 10)) for q in queries]


def test_tokenizer_state_depends_only_on_its_ranks(tn):
    # The ranks travel in rank order whatever order they were given in, so
    # equal tokenizers pickle to equal bytes (and a restored tokenizer saves
    # exactly the state it came from).
    import random

    ranks = [(bytes([b]), b) for b in range(256)] + [(b"%c%d" % (97 + i % 26, i), 300 + i) for i in range(2000)]
    shuffled = ranks[:]
    random.Random(5).shuffle(shuffled)
    a = tn.BpeTokenizer("order-a", ranks, [])
    b = tn.BpeTokenizer("order-a", shuffled, [])
    state_a = a.__reduce_ex__(4)[1][1]
    assert state_a == b.__reduce_ex__(4)[1][1]
    assert pickle.loads(pickle.dumps(a)).__reduce_ex__(4)[1][1] == state_a
