"""Threads, signals and interpreter exit around long calls.

Long calls run without the interpreter lock once their arguments are read, run
signal handlers while they compute (Ctrl-C abandons them), and a thread still
inside one when the interpreter exits must not take the process down.
"""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import pytest

import thalren_native as tn

SANITIZED = os.environ.get("THALREN_SANITIZED") == "1"

# A prelude for child processes: the module and a few long inputs.
PRELUDE = textwrap.dedent(
    """
    import random, signal, sys, threading, time
    import thalren_native as tn
    # A process started in the background inherits SIGINT ignored; these
    # children always want Python's own handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    rng = random.Random(7)
    WORDS = ["alpha", "beta", "gamma", "token", "def", "return", "{", "}", "(", ")", "==", "x1", "café", "数据"]
    TEXT = " ".join(rng.choice(WORDS) for _ in range(60_000)) + "\\n"
    BIGTEXT = TEXT * 20
    SECRETY = ("key AKIA" + "A" * 16 + " ghp_" + "b" * 36 + " password='hunter22'\\n") * 2_000 + TEXT
    VECS = [[rng.random() for _ in range(64)] for _ in range(400)]
    RANKS = [(bytes([b]), b) for b in range(256)] + [(b"al", 256), (b"ph", 257), (b"ta", 258), (b"ga", 259)]
    TOK = tn.BpeTokenizer("concurrency-test", RANKS, [])
    MATCHER = tn.PatternMatcher(["alpha", "gamma", "def"], case_insensitive=True)
    YAML = "items:\\n" + "".join(f"  - name: n{i}\\n    value: {i}\\n" for i in range(3_000))
    GRAPH = {f"n{i}": [f"n{(i * 7 + k) % 300}" for k in range(5)] for i in range(300)}
    WGRAPH = {n: {m: 0.5 for m in ms} for n, ms in GRAPH.items()}
    SHORT = [TEXT[i:i + 100] for i in range(0, 40_000, 100)]
    import json as _json, os as _os
    LOGDIR = _os.environ["THALREN_TEST_TMP"]
    LOG = _os.path.join(LOGDIR, "usage.jsonl")
    with open(LOG, "w") as _f:
        for _i in range(20_000):
            _f.write(_json.dumps({"session_id": f"s{_i % 50}", "event_type": "tool_call", "data": {}}) + "\\n")
    YAMLFILE = _os.path.join(LOGDIR, "w.yaml")
    with open(YAMLFILE, "w") as _f:
        _f.write(YAML)
    QUANT = tn.quantize_embedding(VECS[0] * 100)
    INDEX = tn.EmbeddingIndex(VECS * 10, [str(i) for i in range(4000)])
    """
)

# Calls that run without the lock on long inputs, by name: each a Python
# expression over the prelude's names.
LONG_CALLS = {
    "count_tokens_fast": "tn.count_tokens_fast(BIGTEXT)",
    "count_tokens_fast_batch": "tn.count_tokens_fast_batch([TEXT] * 4)",
    "BpeTokenizer.count_tokens": "TOK.count_tokens(BIGTEXT)",
    "BpeTokenizer.encode": "TOK.encode(BIGTEXT)",
    "BpeTokenizer.count_tokens_batch": "TOK.count_tokens_batch([TEXT] * 2)",
    "scan_secrets": "tn.scan_secrets(SECRETY)",
    "mask_secrets": "tn.mask_secrets(SECRETY)",
    "PatternMatcher.count_matches": "MATCHER.count_matches(TEXT)",
    "PatternMatcher.find_all": "MATCHER.find_all(TEXT)",
    "find_all_patterns": "tn.find_all_patterns(TEXT, ['beta', 'token'])",
    "strip_thinking_tokens": "tn.strip_thinking_tokens(TEXT)",
    "sanitize_response": "tn.sanitize_response(TEXT)",
    "extract_code_blocks": "tn.extract_code_blocks(TEXT)",
    "repair_json": "tn.repair_json(TEXT)",
    "find_duplicate_blocks": "tn.find_duplicate_blocks(TEXT)",
    "classify_task": "tn.classify_task(TEXT)",
    "chunk_by_chars": "tn.chunk_by_chars(TEXT, 1000, 100)",
    "count_lines": "tn.count_lines(TEXT)",
    "parse_yaml": "tn.parse_yaml(YAML)",
    "pagerank": "tn.pagerank(GRAPH, 0.85, 300, 0.0)",
    "similarity_matrix": "tn.similarity_matrix(VECS, VECS)",
    "batch_cosine_similarity": "tn.batch_cosine_similarity(VECS[0], VECS * 20)",
    "batch_normalize_vectors": "tn.batch_normalize_vectors(VECS * 20)",
    "top_k_similar": "tn.top_k_similar(VECS[0], VECS * 20, 5)",
    "pairwise_distances": "tn.pairwise_distances(VECS)",
    "knn_graph": "tn.knn_graph(VECS, 5)",
    "random_projection": "tn.random_projection(VECS, 16, 3)",
    # The rest of the calls that can run without the lock, on inputs above the threshold.
    "batch_coerce_string_types": "tn.batch_coerce_string_types(SHORT)",
    "batch_contains_any": "tn.batch_contains_any(SHORT, ['beta', 'def'])",
    "batch_cosine_similarity_normalized": "tn.batch_cosine_similarity_normalized(VECS[0], VECS * 20)",
    "batch_extract_file_paths": "tn.batch_extract_file_paths(SHORT)",
    "batch_is_stdlib_modules": "tn.batch_is_stdlib_modules(SHORT)",
    "batch_matmul_vector": "tn.batch_matmul_vector(VECS, VECS[:50])",
    "batch_normalize_json_strings": "tn.batch_normalize_json_strings(SHORT)",
    "batch_quantize_embeddings": "tn.batch_quantize_embeddings(VECS * 5)",
    "batch_quantized_cosine_similarity": "tn.batch_quantized_cosine_similarity(QUANT, [QUANT] * 300)",
    "batch_score_messages": "tn.batch_score_messages([i % 256 for i in range(5000)], [float(i) for i in range(5000)])",
    "betweenness_centrality": "tn.betweenness_centrality(GRAPH)",
    "chunk_by_sentences": "tn.chunk_by_sentences(TEXT, 1000, 100)",
    "chunk_with_overlap": "tn.chunk_with_overlap(TEXT, 1000, 100)",
    "classify": "tn.TaskClassifier().classify(TEXT)",
    "coerce_string_type": "tn.coerce_string_type(TEXT)",
    "contains_any": "MATCHER.contains_any(TEXT[::-1])",
    "contains_any_pattern": "tn.contains_any_pattern(TEXT, ['zzzz'])",
    "contains_thinking_tokens": "tn.contains_thinking_tokens(TEXT)",
    "count_by_pattern": "MATCHER.count_by_pattern(TEXT)",
    "count_circular_patterns": "tn.count_circular_patterns(TEXT)",
    "count_pattern_matches": "tn.count_pattern_matches(TEXT, ['beta', 'token'])",
    "count_tokens_approx": "tn.count_tokens_approx(TEXT)",
    "dequantize_embedding": "tn.dequantize_embedding(tn.quantize_embedding(VECS[0] * 100))",
    "detect_circular_phrases": "tn.detect_circular_phrases(TEXT)",
    "detect_cycles": "tn.detect_cycles(GRAPH)",
    "detect_doc_type": "tn.detect_doc_type(TEXT)",
    "detect_leakage_patterns": "tn.detect_leakage_patterns(TEXT)",
    "extract_file_path": "tn.extract_file_path(TEXT)",
    "extract_identifiers": "tn.extract_identifiers(TEXT)",
    "extract_identifiers_with_positions": "tn.extract_identifiers_with_positions(TEXT)",
    "extract_json_objects": "tn.extract_json_objects(TEXT)",
    "extract_shell_commands": "tn.extract_shell_commands(TEXT)",
    "extract_thinking_content": "tn.extract_thinking_content(TEXT)",
    "extract_workflow_names": "tn.extract_workflow_names(YAML)",
    "filter_stdlib_imports": "tn.filter_stdlib_imports(SHORT)",
    "find_all_keywords": "tn.find_all_keywords(TEXT)",
    "find_circular_patterns": "tn.find_circular_patterns(TEXT)",
    "find_line_boundaries": "tn.find_line_boundaries(TEXT)",
    "find_thinking_tokens": "tn.find_thinking_tokens(TEXT)",
    "get_json_type": "tn.get_json_type(TEXT)",
    "get_matched_pattern_indices": "tn.get_matched_pattern_indices(TEXT, ['beta', 'token'])",
    "get_secret_types": "tn.get_secret_types(SECRETY)",
    "has_action_keywords": "tn.has_action_keywords(TEXT)",
    "has_analysis_keywords": "tn.has_analysis_keywords(TEXT)",
    "has_generation_keywords": "tn.has_generation_keywords(TEXT)",
    "has_negation": "tn.has_negation(TEXT)",
    "has_secrets": "tn.has_secrets(TEXT)",
    "is_garbage_content": "tn.is_garbage_content(TEXT)",
    "is_valid_json": "tn.is_valid_json(TEXT)",
    "line_at_offset": "tn.line_at_offset(TEXT, 300_000)",
    "matched_pattern_strings": "MATCHER.matched_pattern_strings(TEXT)",
    "matched_patterns": "MATCHER.matched_patterns(TEXT)",
    "matmul_vector": "tn.matmul_vector(VECS * 5, VECS[0])",
    "normalize_block": "tn.normalize_block(TEXT)",
    "normalize_json_string": "tn.normalize_json_string(TEXT)",
    "parse_yaml_file": "tn.parse_yaml_file(YAMLFILE)",
    "quantize_embedding": "tn.quantize_embedding(VECS[0] * 100)",
    "quantized_cosine_similarity": "tn.quantized_cosine_similarity(QUANT, QUANT)",
    "repair_quotes": "tn.repair_quotes(TEXT)",
    "replace_all": "MATCHER.replace_all(TEXT, '#')",
    "replace_all_with": "MATCHER.replace_all_with(TEXT, ['1', '2', '3'])",
    "rolling_hash_blocks": "tn.rolling_hash_blocks(TEXT)",
    "scan_secrets_summary": "tn.scan_secrets_summary(SECRETY)",
    "scan_usage_file": "tn.scan_usage_file(LOG)",
    "scan_usage_files": "tn.scan_usage_files([LOG, LOG])",
    "strip_markup": "tn.strip_markup(TEXT)",
    "top_k_similar_normalized": "tn.top_k_similar_normalized(VECS[0], VECS * 20, 5)",
    "truncate_message": "tn.truncate_message(TEXT, 1000)",
    "validate_tool_name": "tn.validate_tool_name(TEXT[:20_000])",
    "validate_yaml": "tn.validate_yaml(YAML)",
    "weighted_pagerank": "tn.weighted_pagerank(WGRAPH, 0.85, 300)",
    "EmbeddingIndex.query": "INDEX.query(VECS[0], 5)",
}


def run_child(code, timeout=60):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, THALREN_TEST_TMP=tmp)
        return subprocess.run(
            [sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=env,
        )


# ---- exit while threads are inside long calls ---------------------------------


@pytest.mark.parametrize("run", range(8))
def test_exit_with_daemon_threads_inside_long_calls(run):
    # Every long call at once, each looping in a daemon thread; the main
    # thread leaves while they compute or wait to take the lock back.
    calls = "\n".join(f"    lambda: {expr}," for expr in LONG_CALLS.values())
    code = f"""
    calls = [
{calls}
    ]
    go = threading.Event()
    def loop(call):
        go.wait()
        while True:
            call()
    for call in calls:
        threading.Thread(target=loop, args=(call,), daemon=True).start()
    go.set()
    time.sleep(0.05 + 0.03 * {run})
    print("leaving")
    """
    result = run_child(code)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "leaving"
    assert "Fatal" not in result.stderr and "terminate" not in result.stderr


# ---- the lock is released ----------------------------------------------------------


@pytest.mark.parametrize("name", ["count_tokens_fast", "BpeTokenizer.count_tokens", "scan_secrets", "mask_secrets"])
def test_other_threads_run_during_long_calls(name):
    # A Python thread counting while the calls run gets a good share of what
    # it counts alone in the same time; with the lock held for the whole
    # call it would get only scraps between calls.
    code = f"""
    import threading, time
    # A short switch interval: with the lock held, the other thread would
    # get only that long between calls.
    sys.setswitchinterval(0.0002)
    expr = lambda: {LONG_CALLS[name]}
    expr()
    stop = False
    ticks = 0
    def spin():
        global ticks
        while not stop:
            ticks += 1
    def spin_for(seconds, busy):
        global stop, ticks
        stop = False; ticks = 0
        t = threading.Thread(target=spin); t.start()
        t0 = time.perf_counter()
        while time.perf_counter() - t0 < seconds:
            busy()
        stop = True; t.join()
        return ticks
    alone = spin_for(0.5, lambda: time.sleep(0.01))
    beside = spin_for(0.5, expr)
    print(beside / alone)
    """
    result = run_child(code)
    assert result.returncode == 0, result.stderr[-2000:]
    assert float(result.stdout) > 0.25

def test_small_calls_keep_working_across_threads():
    # Many threads sharing one tokenizer and one matcher, small and large
    # inputs mixed: every result equals the single-threaded one.
    ranks = [(bytes([b]), b) for b in range(256)] + [(b"ab", 256), (b"abab", 257)]
    tok = tn.BpeTokenizer("concurrency-shared", ranks, [])
    matcher = tn.PatternMatcher(["ab", "ba"], case_insensitive=False)
    texts = ["ab" * n + " x" for n in (1, 10, 100, 20_000)]
    expected = [(tok.encode(t), matcher.count_matches(t), tn.count_tokens_fast(t)) for t in texts]
    errors = []

    def work():
        try:
            for _ in range(20):
                for t, want in zip(texts, expected):
                    got = (tok.encode(t), matcher.count_matches(t), tn.count_tokens_fast(t))
                    if got != want:
                        errors.append((t[:10], got[1:], want[1:]))
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# ---- Ctrl-C -----------------------------------------------------------------------

INTERRUPTED = {
    "count_tokens_fast_batch": "tn.count_tokens_fast_batch([BIG] * 200)",
    # A tokenizer call over BIG takes a fraction of a second: repeated, so that the signal comes during one.
    "BpeTokenizer.count_tokens": "any(TOK.count_tokens(BIG) < 0 for _ in range(30))",
    "BpeTokenizer.encode": "any(not TOK.encode(BIG) for _ in range(10))",
    "BpeTokenizer.count_tokens_batch": "any(not TOK.count_tokens_batch([BIG[:100_000]] * 400) for _ in range(30))",
    "scan_secrets": "tn.scan_secrets(BIGSECRET)",
    "mask_secrets": "tn.mask_secrets(BIGSECRET)",
    "pagerank": "tn.pagerank(BIGGRAPH, 0.85, 100_000, 0.0)",
    "parse_yaml": "tn.parse_yaml(BIGYAML)",
}


@pytest.mark.skipif(sys.platform != "linux", reason="signals sent with os.kill")
@pytest.mark.parametrize("name", list(INTERRUPTED))
def test_ctrl_c_interrupts_long_calls(name):
    # SIGINT 0.3 s into a call that takes several seconds: KeyboardInterrupt
    # arrives well before the call would have ended, and the module still
    # works afterwards.
    code = f"""
    import os, signal, threading, time
    BIG = TEXT * 120
    BIGSECRET = SECRETY * 120
    BIGYAML = "items:\\n" + "".join(f"  - name: n{{i}}\\n    value: [{{i}}, {{i}}.5, x{{i}}]\\n" for i in range(600_000))
    BIGGRAPH = {{f"n{{i}}": [f"n{{(i * 7 + k) % 5000}}" for k in range(8)] for i in range(5000)}}
    call = lambda: {INTERRUPTED[name]}
    threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    t0 = time.perf_counter()
    try:
        call()
        print("finished", time.perf_counter() - t0)
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter() - t0)
    assert tn.count_tokens_fast("Hello, world!") == 4
    assert TOK.count_tokens("alpha") == TOK.count_tokens("alpha")
    """
    result = run_child(code, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    outcome, seconds = result.stdout.split()
    assert outcome == "interrupted", result.stdout
    # The calls take several seconds; the bench reports the latency itself.
    assert float(seconds) < 0.3 + 2.0


@pytest.mark.skipif(sys.platform != "linux", reason="signals sent with os.kill")
def test_handler_inside_a_long_method_sees_a_shared_borrow():
    # During BpeTokenizer.count_tokens the handler runs inside the call (the
    # tokenizer is shared, so using it from the handler works), and its
    # exception ends the call.
    code = """
    import os, signal, threading
    BIG = TEXT * 30
    seen = []
    class Stop(Exception):
        pass
    def handler(signum, frame):
        seen.append(TOK.count_tokens("alpha"))
        raise Stop
    signal.signal(signal.SIGUSR1, handler)
    threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGUSR1)).start()
    try:
        for _ in range(100):  # a call takes a fraction of a second: the signal comes during one
            TOK.count_tokens(BIG)
        print("finished")
    except Stop:
        print("stopped", seen == [TOK.count_tokens("alpha")])
    """
    result = run_child(code, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "stopped True"
