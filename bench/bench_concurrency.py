"""Threads and Ctrl-C: two threads against one on the same calls, and how soon SIGINT ends a long call.

The thread rows time the same total work on one thread (the peer column) and split over two threads (ours):
the ratio is the speed-up, which needs the interpreter lock released during the calls. The Ctrl-C rows time a
call interrupted 0.3 s in (ours) against the same call left to finish (the peer column); the note gives the
latency from the signal to KeyboardInterrupt.
"""
from __future__ import annotations

import os
import random
import signal
import threading
import time

import harness
import thalren_native as tn

from bench_secrets import log_text

_rng = random.Random(11)
_WORDS = ["the", "of", "model", "token", "agent", "def", "return", "self", "(", ")", "{", "}", "==", "x1",
          "context", "budget", "loop", "file", "path", "value"]
PROSE = " ".join(_rng.choice(_WORDS) for _ in range(400_000))  # about 2 MB
LOG = log_text(2 << 20)
_RANKS = [(bytes([b]), b) for b in range(256)] + [
    (w.encode(), 256 + i) for i, w in enumerate(["th", "the", "mo", "de", "el", "to", "ke", "en", "re", "tu", "rn"])]
TOKENIZER = tn.BpeTokenizer("bench-concurrency", _RANKS, [])


def split_over_threads(call, calls: int, threads: int):
    def run():
        def work():
            for _ in range(calls // threads):
                call()
        pool = [threading.Thread(target=work) for _ in range(threads)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
    return run


def one_thread(call, calls: int):
    def run():
        for _ in range(calls):
            call()
    return run


class Interrupted:
    """Interrupts `call` with SIGINT `after` seconds in; records the latency of the last run."""

    def __init__(self, call, after: float = 0.3):
        self.call = call
        self.after = after
        self.latencies: list[float] = []

    def __call__(self):
        # A process started in the background inherits SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        sent = []

        def fire():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)

        timer = threading.Timer(self.after, fire)
        timer.start()
        try:
            self.call()
        except KeyboardInterrupt:
            self.latencies.append(time.perf_counter() - sent[0])
        else:
            timer.cancel()
            try:
                time.sleep(0.05)  # a signal sent just as the call ended lands here
            except KeyboardInterrupt:
                pass
            self.latencies.append(float("nan"))

    def note(self) -> str:
        if not self.latencies:
            return ""
        best = min(self.latencies)
        return f"SIGINT to KeyboardInterrupt: best {best * 1e3:.1f} ms, worst {max(self.latencies) * 1e3:.1f} ms" \
               f" (target 500 ms, aim 100 ms)"


def cases():
    rows = []
    # Calls long enough (tens of ms) that handing the lock over between them
    # costs little next to the work.
    prose = PROSE * 4
    log = LOG * 8
    prose32 = prose * 4
    thread_calls = {
        "BpeTokenizer.count_tokens": (lambda: TOKENIZER.count_tokens(prose), "8 MB prose and code"),
        "scan_secrets": (lambda: [tn.scan_secrets(log) for _ in range(4)], "16 MB access log, 4 times"),
        "count_tokens_fast": (lambda: tn.count_tokens_fast(prose32), "32 MB prose and code"),
        "mask_secrets": (lambda: tn.mask_secrets(log), "16 MB access log"),
    }
    for name, (call, workload) in thread_calls.items():
        rows.append(harness.Case(f"{name}, 2 threads", f"{workload}, 8 calls", split_over_threads(call, 8, 2),
                                 "the same 8 calls on 1 thread", one_thread(call, 8), target=1.6))
    big_prose = PROSE * 12
    big_log = LOG * 12
    huge_prose = PROSE * 72  # the tokenizer counts 24 MB in less than 0.3 s
    long_calls = {
        "BpeTokenizer.count_tokens": (lambda: TOKENIZER.count_tokens(huge_prose), f"{len(huge_prose) >> 20} MB"),
        # The scanner reads these logs at GB/s: 100 calls in a row.
        "scan_secrets": (lambda: [tn.scan_secrets(big_log) for _ in range(100)], "24 MB, 100 calls"),
        "mask_secrets": (lambda: [tn.mask_secrets(big_log) for _ in range(30)], "24 MB, 30 calls"),
        "count_tokens_fast_batch": (lambda: tn.count_tokens_fast_batch([big_prose] * 400), "400 x 24 MB"),
    }
    for name, (call, workload) in long_calls.items():
        interrupted = Interrupted(call)
        rows.append(harness.Case(f"{name}, Ctrl-C 0.3 s in", workload, interrupted, "the call left to finish",
                                 call, note=interrupted.note))
    return rows
