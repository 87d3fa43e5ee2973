"""The module object and the call frame shared by every function and class."""
import gc
import os
import subprocess
import inspect
import sys
import threading
import tracemalloc

import pytest

import thalren_native as tn

FIRST_SEVEN = ["__version__", "Role", "ToolCall", "Usage", "Message", "StreamChunk", "echo_message"]
ORDER = FIRST_SEVEN + [
    "echo_stream_chunk", "rolling_hash_blocks", "normalize_block", "find_duplicate_blocks", "cosine_similarity",
    "batch_cosine_similarity", "similarity_matrix", "top_k_similar", "batch_normalize_vectors",
    "batch_cosine_similarity_normalized", "top_k_similar_normalized", "EmbeddingIndex", "repair_json",
    "extract_json_objects", "compute_signature", "compute_batch_signatures", "signature_similarity",
    "StreamingFilter", "StreamingChunkResult", "strip_thinking_tokens", "contains_thinking_tokens",
    "find_thinking_tokens", "extract_thinking_content", "ThinkingDetector", "PatternAnalysis",
    "detect_circular_phrases", "count_circular_patterns", "find_circular_patterns", "TaskClassifier",
    "ClassificationResult", "TaskType", "classify_task", "has_action_keywords", "has_analysis_keywords",
    "has_generation_keywords", "has_negation", "find_all_keywords", "chunk_by_sentences", "chunk_by_chars",
    "chunk_by_paragraphs", "detect_doc_type", "count_tokens_approx", "ChunkInfoRust", "count_lines",
    "find_line_boundaries", "line_at_offset", "chunk_with_overlap", "SecretMatch", "scan_secrets", "has_secrets",
    "get_secret_types", "mask_secrets", "list_secret_patterns", "scan_secrets_summary", "PatternMatcher",
    "PatternMatch", "contains_any_pattern", "find_all_patterns", "count_pattern_matches",
    "get_matched_pattern_indices", "batch_contains_any", "weighted_pattern_score", "extract_file_path",
    "extract_code_blocks", "extract_shell_commands", "extract_tool_call", "batch_extract_file_paths",
    "sanitize_response", "is_garbage_content", "detect_leakage_patterns", "strip_markup", "validate_tool_name",
    "QuantizedEmbedding", "quantize_embedding", "batch_quantize_embeddings", "dequantize_embedding",
    "quantized_cosine_similarity", "batch_quantized_cosine_similarity", "matmul_vector", "batch_matmul_vector",
    "random_projection", "pairwise_distances", "knn_graph", "parse_yaml", "parse_yaml_with_env",
    "parse_yaml_file", "parse_yaml_file_with_env", "validate_yaml", "extract_workflow_names",
    "is_stdlib_module", "batch_is_stdlib_modules", "filter_stdlib_imports", "extract_identifiers",
    "extract_identifiers_with_positions", "coerce_string_type", "batch_coerce_string_types",
    "normalize_json_string", "batch_normalize_json_strings", "repair_quotes", "is_valid_json", "get_json_type",
    "pagerank", "weighted_pagerank", "betweenness_centrality", "connected_components", "detect_cycles",
    "BpeTokenizer", "count_tokens_fast", "count_tokens_fast_batch", "MessageSlot", "FitResult", "fit_context",
    "truncate_message", "batch_score_messages", "SessionStats", "scan_usage_file", "scan_usage_files",
]


def test_version_is_the_package_version():
    import pathlib
    import tomllib
    pyproject = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"
    assert tn.__version__ == tomllib.loads(pyproject.read_text())["project"]["version"]
    assert tn.__name__ == "thalren_native"


def test_all_follows_the_registration_order():
    # Every name of the table, in table order, each exactly once, and nothing else.
    assert tn.__all__[:len(FIRST_SEVEN)] == FIRST_SEVEN
    assert tn.__all__ == ORDER
    for name in tn.__all__:
        assert hasattr(tn, name)


def public_callables():
    for name in tn.__all__:
        obj = getattr(tn, name)
        if callable(obj):
            yield name, obj


def test_every_callable_has_a_text_signature_docstring():
    # The interpreter strips "<signature>\n--\n\n" from __doc__ into __text_signature__.
    for name, obj in public_callables():
        if isinstance(obj, type):
            if obj.__text_signature__ is not None:
                inspect.signature(obj)
            for attr, member in vars(obj).items():
                if callable(member) and not attr.startswith("__"):
                    assert member.__text_signature__.startswith("($self"), (name, attr)
                    assert member.__doc__, (name, attr)
        else:
            assert obj.__text_signature__ is not None, name
            assert obj.__doc__, name
            inspect.signature(obj)


@pytest.mark.parametrize("call, message", [
    (lambda: tn.count_tokens_fast(), "count_tokens_fast() missing 1 required positional argument: 'text'"),
    (lambda: tn.count_tokens_fast("a", "b"), "count_tokens_fast() takes 1 positional argument but 2 were given"),
    (lambda: tn.count_tokens_fast(text="a", extra=1), "count_tokens_fast() got an unexpected keyword argument 'extra'"),
    (lambda: tn.count_tokens_fast("a", text="b"), "count_tokens_fast() got multiple values for argument 'text'"),
    (lambda: tn.Message(), "Message.__new__() missing 1 required positional argument: 'role'"),
    (lambda: tn.Usage(1, 2, 3, 4), "Usage.__new__() takes from 0 to 3 positional arguments but 4 were given"),
    (lambda: tn.ToolCall(), "ToolCall.__new__() missing 2 required positional arguments: 'id' and 'name'"),
    (lambda: tn.Role.User.as_str(1), "Role.as_str() takes 0 positional arguments but 1 was given"),
    (lambda: tn.echo_message(msg=None, chunk=1), "echo_message() got an unexpected keyword argument 'chunk'"),
])
def test_binding_errors_use_the_interpreters_wording(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("call, exc, message, param", [
    (lambda: tn.count_tokens_fast(123), TypeError, "'int' object is not an instance of 'str'", "text"),
    (lambda: tn.count_tokens_fast(None), TypeError, "'NoneType' object is not an instance of 'str'", "text"),
    (lambda: tn.count_tokens_fast("\ud800"), UnicodeEncodeError, None, "text"),
    (lambda: tn.count_tokens_fast_batch({"a"}), TypeError, "'set' object is not an instance of 'Sequence'", "texts"),
    (lambda: tn.count_tokens_fast_batch({"a": 1}), TypeError, "'dict' object is not an instance of 'Sequence'", "texts"),
    (lambda: tn.count_tokens_fast_batch(x for x in "ab"), TypeError, "'generator' object is not an instance of 'Sequence'", "texts"),
    (lambda: tn.count_tokens_fast_batch(["a", 1]), TypeError, "'int' object is not an instance of 'str'", "texts"),
    (lambda: tn.Usage(-1), OverflowError, None, "prompt_tokens"),
    (lambda: tn.Usage(2**64), OverflowError, None, "prompt_tokens"),
    (lambda: tn.Usage(1.0), TypeError, "'float' object cannot be interpreted as an integer", "prompt_tokens"),
    (lambda: tn.StreamChunk(is_final=1), TypeError, "'int' object is not an instance of 'bool'", "is_final"),
    (lambda: tn.echo_message({}), TypeError, "'dict' object is not an instance of 'Message'", "msg"),
    (lambda: tn.echo_message(None), TypeError, "'None' is not an instance of 'Message'", "msg"),
])
def test_conversion_errors_keep_their_message_and_name_the_parameter(call, exc, message, param):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_str_is_refused_as_a_list():
    with pytest.raises(TypeError) as info:
        tn.count_tokens_fast_batch("abc")
    assert "'str'" in str(info.value) and "list" in str(info.value)
    assert info.value.__notes__ == ["while processing 'texts'"]


def test_any_sequence_but_str_is_a_list():
    class Seq:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            return "ab cd"
    assert tn.count_tokens_fast_batch(("a b", "c")) == [2, 1]
    assert tn.count_tokens_fast_batch(Seq()) == [2, 2]


def test_index_objects_are_integers():
    class Index:
        def __index__(self):
            return 7
    assert tn.Usage(Index()).prompt_tokens == 7
    assert tn.Usage(True).prompt_tokens == 1  # bool is an int subclass


def test_classes_are_final_immutable_and_named_in_builtins():
    for name in tn.__all__:
        cls = getattr(tn, name)
        if not isinstance(cls, type):
            continue
        assert cls.__module__ == "builtins" and cls.__qualname__ == name
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        with pytest.raises((TypeError, AttributeError)):
            cls.some_attribute = 1


def test_instances_have_no_dict_and_read_only_attributes():
    usage = tn.Usage(1, 2, 3)
    with pytest.raises(AttributeError):
        usage.prompt_tokens = 5
    with pytest.raises(AttributeError):
        usage.anything = 5
    assert not hasattr(usage, "__dict__")


def test_uninstantiable_classes_raise_type_error():
    with pytest.raises(TypeError):
        tn.Role()


def test_no_leak_over_many_calls():
    tc = tn.ToolCall("id", "name", '{"a": [1, 2, {"b": null}]}')
    msg = tn.Message(tn.Role.User, "hello", [tc], "x")

    def work():
        tn.count_tokens_fast("some words here")
        tn.count_tokens_fast_batch(["a b", "c"])
        tn.echo_message(msg).tool_calls
        tc.arguments
        try:
            tn.count_tokens_fast(1)
        except TypeError:
            pass
        try:
            tn.ToolCall("a", "b", "{")
        except ValueError:
            pass

    for _ in range(2000):
        work()
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for _ in range(20000):
        work()
    gc.collect()
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    assert after - before < 64 * 1024


def test_pool_is_used_from_many_threads_at_once():
    texts = ["word " * (i % 50) for i in range(2000)]
    expected = [tn.count_tokens_fast(t) for t in texts]
    results = [None] * 4

    def run(slot):
        results[slot] = tn.count_tokens_fast_batch(texts)
    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)


def test_import_exports_only_the_entry_point():
    import subprocess
    path = tn.__file__
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True)
    if out.returncode != 0:
        pytest.skip("nm not available")
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_thalren_native"]


def test_a_sub_interpreter_cannot_import_the_module_and_the_main_one_keeps_working():
    testcapi = pytest.importorskip("_testcapi")
    read_fd, write_fd = os.pipe()
    code = (
        "import os\n"
        "try:\n"
        "    import thalren_native\n"
        "    outcome = 'imported'\n"
        "except ImportError as e:\n"
        "    outcome = 'ImportError: ' + str(e)\n"
        f"os.write({write_fd}, outcome.encode())\n"
    )
    try:
        assert testcapi.run_in_subinterp(code) == 0
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            outcome = pipe.read().decode()
    finally:
        for fd in (read_fd, write_fd):
            try:
                os.close(fd)
            except OSError:
                pass
    assert outcome.startswith("ImportError: ") and "sub-interpreter" in outcome
    # The main interpreter's types were left alone.
    message = tn.Message(tn.Role.User, "hi")
    assert tn.echo_message(message).content == "hi"
    assert isinstance(tn.classify_task("write a function").task_type, tn.TaskType)
    q = tn.quantize_embedding([1.0, -0.5, 0.25])
    assert tn.quantized_cosine_similarity(q, q) == pytest.approx(1.0, abs=1e-2)


# A pooled call whose worker threads cannot start (address space exhausted at
# the first use of the pool), then the same call once the limit is lifted.
_POOL_START_SCRIPT = """
import resource, sys, thalren_native as tn
if sys.argv[2] == "batch":
    texts = ["hello world " * 50] * 2000
    expected = [tn.count_tokens_fast(t) for t in texts]
    call = lambda: tn.count_tokens_fast_batch(texts)
else:
    # pairs of two rows stay off the pool and give the same distances
    rows = [[((i * 37 + j * 11) % 101 - 50) / 25.0 for j in range(64)] for i in range(150)]
    expected = [tn.pairwise_distances([rows[i], rows[j]])[0] for i in range(150) for j in range(i + 1, 150)]
    call = lambda: tn.pairwise_distances(rows)
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize"))
resource.setrlimit(resource.RLIMIT_AS, (size + int(sys.argv[1]) * 2**20, resource.RLIM_INFINITY))
try:
    outcome = "ok" if call() == expected else "wrong"
except Exception as e:
    outcome = type(e).__name__
except BaseException as e:
    outcome = "not an Exception: " + type(e).__name__ + ": " + str(e)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
again = call() == expected
print(outcome, again)
"""


@pytest.mark.skipif(sys.platform != "linux", reason="address-space limit through /proc")
@pytest.mark.parametrize("headroom_mb", [2, 4, 8, 16])
@pytest.mark.parametrize("call", ["batch", "pairwise"])
def test_a_pool_that_cannot_start_raises_an_exception_and_recovers(headroom_mb, call):
    env = dict(os.environ, THALREN_NATIVE_NUM_THREADS="4")
    done = subprocess.run([sys.executable, "-c", _POOL_START_SCRIPT, str(headroom_mb), call],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    outcome, again = done.stdout.split()
    assert outcome in {"ok", "RuntimeError", "MemoryError"}
    assert again == "True"


# ---- fork while the pool is busy ------------------------------------------------------

_FORK_ROWS = [[((i * 37 + j * 11) % 101 - 50) / 25.0 for j in range(384)] for i in range(400)]
_FORK_TEXTS = ["fork safety " * (i % 7 + 1) for i in range(300)]


def _pooled_results():
    return (tn.similarity_matrix(_FORK_ROWS[:60], _FORK_ROWS), tn.count_tokens_fast_batch(_FORK_TEXTS),
            tn.pairwise_distances(_FORK_ROWS[:150]))


class _BusyPool:
    """A thread that keeps the pool busy with the interpreter lock released."""

    def __enter__(self):
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()
        return self

    def _run(self):
        while not self.stop.is_set():
            tn.similarity_matrix(_FORK_ROWS, _FORK_ROWS)

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # fork with threads running is the point
def test_a_child_forked_while_the_pool_is_busy_gets_a_working_pool():
    import time
    expected = _pooled_results()
    children = []
    with _BusyPool():
        for _ in range(10):
            time.sleep(0.01)
            pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    code = 0 if _pooled_results() == expected else 2
                finally:
                    os._exit(code)
            children.append(pid)
    statuses = {}
    deadline = time.monotonic() + 60
    while len(statuses) < len(children) and time.monotonic() < deadline:
        for pid in children:
            if pid not in statuses:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    statuses[pid] = os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    hung = [pid for pid in children if pid not in statuses]
    for pid in hung:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    assert not hung, f"{len(hung)} of {len(children)} children hung"
    assert set(statuses.values()) == {0}


def _pooled_results_match(expected):
    return _pooled_results() == expected


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_multiprocessing_fork_workers_get_a_working_pool():
    import multiprocessing

    expected = _pooled_results()
    with _BusyPool():
        # One task per worker process, so that workers are forked all along.
        with multiprocessing.get_context("fork").Pool(3, maxtasksperchild=1) as workers:
            results = workers.map_async(_pooled_results_match, [expected] * 9, chunksize=1).get(timeout=60)
    assert results == [True] * 9


_THREADS_SCRIPT = """
import warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import thalren_native as tn
    texts = ["a few words here"] * 50
    right = tn.count_tokens_fast_batch(texts) == [tn.count_tokens_fast(t) for t in texts]
    right = right and tn.count_tokens_fast_batch(texts) == [tn.count_tokens_fast(t) for t in texts]
print(right)
for w in caught:
    print(w.category.__name__, w.message)
"""


@pytest.mark.parametrize("value, warned", [("0", True), ("2000", True), ("abc", True), ("", True),
                                           ("3", False), ("1024", False)])
def test_an_unusable_thread_count_setting_warns_once_and_uses_the_default(value, warned):
    env = dict(os.environ, THALREN_NATIVE_NUM_THREADS=value)
    done = subprocess.run([sys.executable, "-c", _THREADS_SCRIPT], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    right, *warnings = done.stdout.splitlines()
    assert right == "True"
    if warned:
        assert len(warnings) == 1
        assert warnings[0].startswith(f"RuntimeWarning THALREN_NATIVE_NUM_THREADS='{value}' is not a whole number")
    else:
        assert warnings == []
