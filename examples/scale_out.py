"""Scaling out: the module's objects travel to worker processes and their results come back.

Run with `python examples/scale_out.py` (a few seconds). It counts tokens over partitions of a corpus with one
tokenizer, scans usage logs one file per task and merges the per-session statistics, and queries one index from
several tasks: first with a `multiprocessing` pool (spawn, as on macOS and Windows), then on a local Dask cluster
when `dask.distributed` is installed. Every result is checked against the single-process one.
"""
from __future__ import annotations

import gzip
import json
import multiprocessing
import random
import tempfile
from pathlib import Path

import thalren_native as tn


def count_partition(tokenizer: tn.BpeTokenizer, texts: list[str]) -> list[int]:
    return tokenizer.count_tokens_batch(texts)


def query(index: tn.EmbeddingIndex, q: list[float]) -> list[tuple[str, float]]:
    return index.query(q, 5)


def stats_rows(stats: list[tn.SessionStats]) -> list[tuple[str, int, int, str, float]]:
    return sorted((s.session_id, s.tool_calls, s.tool_failures, s.task_type, s.completion_score) for s in stats)


def write_logs(folder: Path) -> list[str]:
    """Usage logs partitioned by session: every record of a session is in the same file."""
    rng = random.Random(1)
    paths = []
    for part in range(4):
        records = []
        for session in range(part, 40, 4):
            sid = f"s{session}"
            records += [{"session_id": sid, "event_type": "tool_call"} for _ in range(rng.randint(1, 8))]
            records += [{"session_id": sid, "event_type": "tool_result", "data": {"success": rng.random() > 0.3}}
                        for _ in range(rng.randint(0, 3))]
        body = "".join(json.dumps(r) + "\n" for r in records).encode()
        path = folder / f"usage-{part}.jsonl.gz"
        path.write_bytes(gzip.compress(body))
        paths.append(str(path))
    return paths


def main() -> None:
    words = [b"the", b"token", b"izer", b" count", b" index", b"ing", b" worker"]
    ranks = [(bytes([b]), b) for b in range(256)] + [(w, 256 + i) for i, w in enumerate(words)]
    tokenizer = tn.BpeTokenizer("demo", ranks, [("<|endoftext|>", 1000)])
    texts = [f"the tokenizer counting worker {i} <|endoftext|> indexing" * (1 + i % 5) for i in range(200)]
    partitions = [texts[i::4] for i in range(4)]

    rng = random.Random(2)
    vectors = [[rng.gauss(0, 1) for _ in range(64)] for _ in range(2000)]
    index = tn.EmbeddingIndex(vectors, [f"doc-{i}" for i in range(len(vectors))])
    queries = [[rng.gauss(0, 1) for _ in range(64)] for _ in range(8)]

    with tempfile.TemporaryDirectory() as tmp:
        paths = write_logs(Path(tmp))
        expected_counts = [tokenizer.count_tokens_batch(p) for p in partitions]
        expected_stats = stats_rows(tn.scan_usage_files(paths))
        expected_answers = [index.query(q, 5) for q in queries]

        # multiprocessing: arguments and results are pickled; the index's rows go as one float32 buffer.
        with multiprocessing.get_context("spawn").Pool(2) as pool:
            counts = pool.starmap(count_partition, [(tokenizer, p) for p in partitions])
            per_file = pool.map(tn.scan_usage_file, paths)
            answers = pool.starmap(query, [(index, q) for q in queries])
        assert counts == expected_counts
        # Each session lies in one file, so the per-file results merge exactly.
        assert stats_rows([s for stats in per_file for s in stats]) == expected_stats
        assert [sorted(a) for a in answers] == [sorted(a) for a in expected_answers]
        print(f"multiprocessing: {sum(map(sum, counts))} tokens, {len(expected_stats)} sessions, "
              f"{len(answers)} queries: equal to one process")

        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            print("dask.distributed is not installed: skipping the cluster")
            return
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            shared_tokenizer = client.scatter(tokenizer, broadcast=True)  # pickled once per worker
            shared_index = client.scatter(index, broadcast=True)
            counts = client.gather(client.map(count_partition, [shared_tokenizer] * 4, partitions))
            per_file = client.gather(client.map(tn.scan_usage_file, paths))
            answers = client.gather(client.map(query, [shared_index] * len(queries), queries))
        assert counts == expected_counts
        assert stats_rows([s for stats in per_file for s in stats]) == expected_stats
        assert [sorted(a) for a in answers] == [sorted(a) for a in expected_answers]
        print(f"dask: {sum(map(sum, counts))} tokens, {len(expected_stats)} sessions, "
              f"{len(answers)} queries: equal to one process")


if __name__ == "__main__":
    main()
