"""Threads, signals and interpreter exit around long calls.

Long calls run without the interpreter lock once their arguments are read, run
signal handlers while they compute (Ctrl-C abandons them), and a thread still
inside one when the interpreter exits must not take the process down.
"""

import os
import signal
import subprocess
import sys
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
}


def run_child(code, timeout=60):
    env = dict(os.environ)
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
    def loop(call):
        while True:
            call()
    for call in calls:
        threading.Thread(target=loop, args=(call,), daemon=True).start()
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
