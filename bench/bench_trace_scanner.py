"""scan_usage_files over about 200 MB of usage logs (records of about 250 bytes, 300 sessions), plain and
gzip, and over plain logs of wider records (about 700 bytes: more members, numbers, arrays, nested objects,
escapes and non-ASCII text), against streaming Python loops over json.loads and orjson.loads with the same record rules (for gzip
also through ISA-L's igzip from the `isal` package), and against zlib's own inflate time for the gzip files.

The logs are generated once into $TMPDIR/thalren-bench-usage-<MB> (and -wide-<MB>) (THALREN_BENCH_USAGE_MB overrides the size).
"""
from __future__ import annotations

import gzip
import json
import os
import pathlib
import random
import tempfile
import zlib

import harness
import thalren_native as tn

try:
    import orjson
except ImportError:  # BENCH=1 bootstrap installs it
    orjson = None
try:
    from isal import igzip
except ImportError:  # BENCH=1 bootstrap installs it
    igzip = None

SIZE_MB = int(os.environ.get("THALREN_BENCH_USAGE_MB", "200"))
FILES = 4


def _records(rng: random.Random, sessions: list[str], target_bytes: int):
    tools = ["read_file", "write_file", "run_shell", "search_code", "list_dir", "apply_patch"]
    size = 0
    while size < target_bytes:
        sid = rng.choice(sessions)
        kind = rng.random()
        ts = f"2026-12-12T{rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}.{rng.randrange(10**6):06d}Z"
        if kind < 0.45:
            rec = {"ts": ts, "session_id": sid, "event_type": "tool_call",
                   "data": {"tool": rng.choice(tools), "call_id": f"call_{rng.getrandbits(64):016x}",
                            "arguments": {"path": f"src/module_{rng.randrange(500)}/file_{rng.randrange(90)}.py",
                                          "limit": rng.randrange(1, 400)}}}
        elif kind < 0.9:
            rec = {"ts": ts, "session_id": sid, "event_type": "tool_result",
                   "data": {"call_id": f"call_{rng.getrandbits(64):016x}", "success": rng.random() < 0.85,
                            "duration_ms": round(rng.random() * 900, 3), "bytes": rng.randrange(1, 1 << 20),
                            "summary": "ok" if rng.random() < 0.7 else "error: file not found in workspace"}}
        else:
            rec = {"ts": ts, "session_id": sid, "event_type": "task_classification",
                   "data": {"task_type": rng.choice(["edit", "search", "analysis", "generation"]),
                            "confidence": round(rng.random(), 4), "source": "native", "matched": rng.randrange(9)}}
        line = json.dumps(rec, separators=(",", ":")) + "\n"
        size += len(line)
        yield line


def _wide_records(rng: random.Random, sessions: list[str], target_bytes: int):
    """Records as a busier framework writes them: many members of every JSON type around the few read."""
    tools = ["read_file", "write_file", "run_shell", "search_code", "list_dir", "apply_patch"]
    models = ["model-large-2026-10", "model-small-2026-11", "model-mini"]
    words = ["the", "file", "was", "changed", "test", "passed", "naïve", "résumé", "données", "ошибка", "路径", "✓"]
    size = 0
    while size < target_bytes:
        sid = rng.choice(sessions)
        kind = rng.random()
        event = "tool_call" if kind < 0.45 else "tool_result" if kind < 0.9 else "task_classification"
        text = " ".join(rng.choice(words) for _ in range(rng.randrange(4, 16)))
        if rng.random() < 0.3:
            text += '\n\t"quoted"\\ end'
        data: dict = {"call_id": f"call_{rng.getrandbits(64):016x}", "tool": rng.choice(tools),
                      "arguments": {"path": f"src/module_{rng.randrange(500)}/file_{rng.randrange(90)}.py",
                                    "lines": [rng.randrange(1, 2000) for _ in range(rng.randrange(0, 6))],
                                    "recursive": rng.random() < 0.5, "pattern": None},
                      "preview": text}
        if event == "tool_result":
            data["success"] = rng.random() < 0.85
            data["duration_ms"] = round(rng.random() * 900, 3)
        elif event == "task_classification":
            data["task_type"] = rng.choice(["edit", "search", "analysis", "generation"])
            data["confidence"] = round(rng.random(), 4)
        rec = {"ts": f"2026-12-12T{rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}Z",
               "seq": rng.getrandbits(40), "session_id": sid, "event_type": event, "pid": rng.randrange(1, 1 << 22),
               "host": f"worker-{rng.randrange(64):02d}.cluster.internal", "model": rng.choice(models),
               "latency_ms": round(rng.random() * 5000, 2), "retries": rng.randrange(4), "cached": rng.random() < 0.2,
               "parent_id": None if rng.random() < 0.5 else f"span_{rng.getrandbits(32):08x}",
               "tags": rng.sample(["fs", "net", "slow", "user", "auto", "retry", "ci"], rng.randrange(0, 4)),
               "metrics": {"input_tokens": rng.randrange(1, 200_000), "output_tokens": rng.randrange(1, 8000),
                           "cost_usd": round(rng.random() / 10, 6), "ratio": rng.random() * 1e-3},
               "data": data}
        line = json.dumps(rec, separators=(",", ":"), ensure_ascii=rng.random() < 0.2) + "\n"
        size += len(line.encode())
        yield line


def _logs(wide: bool = False) -> tuple[list[str], list[str], int]:
    root = pathlib.Path(tempfile.gettempdir()) / f"thalren-bench-usage-{'wide-' if wide else ''}{SIZE_MB}"
    plain = [str(root / f"usage-{i}.jsonl") for i in range(FILES)]
    packed = [p + ".gz" for p in plain]
    if not all(os.path.exists(p) for p in plain + packed):
        root.mkdir(parents=True, exist_ok=True)
        rng = random.Random(11)
        sessions = [f"session-{rng.getrandbits(48):012x}" for _ in range(300)]
        for p, g in zip(plain, packed):
            with open(p + ".tmp", "w", encoding="utf-8") as f, gzip.open(g + ".tmp", "wt", compresslevel=6, encoding="utf-8") as z:
                for line in (_wide_records if wide else _records)(rng, sessions, SIZE_MB * 1024 * 1024 // FILES):
                    f.write(line)
                    z.write(line)
            os.replace(p + ".tmp", p)
            os.replace(g + ".tmp", g)
    return plain, packed, sum(os.path.getsize(p) for p in plain)


def _python_scan(paths, loads, gzip_open=gzip.open):
    """The same rules as a streaming Python loop."""
    sessions = {}
    for path in paths:
        opener = gzip_open if path.endswith(".gz") else open
        try:
            f = opener(path, "rb")
        except OSError:
            continue
        with f:
            for line in f:
                try:
                    rec = loads(line)
                except ValueError:
                    continue
                if not isinstance(rec, dict):
                    continue
                sid = rec.get("session_id")
                if not isinstance(sid, str):
                    continue
                s = sessions.get(sid)
                if s is None:
                    s = sessions[sid] = ["default", 0, 0]
                event = rec.get("event_type")
                if event == "tool_call":
                    s[1] += 1
                elif event == "tool_result":
                    data = rec.get("data")
                    if isinstance(data, dict) and data.get("success") is False:
                        s[2] += 1
                elif event == "task_classification":
                    data = rec.get("data")
                    if isinstance(data, dict) and isinstance(data.get("task_type"), str):
                        s[0] = data["task_type"]
    out = [(sid, c, f, t, max(0.0, 1 - 1.5 * f / c)) for sid, (t, c, f) in sessions.items() if c >= 2]
    out.sort(key=lambda r: -r[4])
    return out


def _inflate_only(paths):
    total = 0
    for path in paths:
        d = zlib.decompressobj(16 + zlib.MAX_WBITS)
        with open(path, "rb") as f:
            while chunk := f.read(32 * 1024):
                total += len(d.decompress(chunk))
    return total


def cases():
    plain, packed, size = _logs()
    ours = {(s.session_id, s.tool_calls, s.tool_failures, s.task_type) for s in tn.scan_usage_files(plain)}
    assert ours == {r[:4] for r in _python_scan(plain, json.loads)}
    assert ours == {(s.session_id, s.tool_calls, s.tool_failures, s.task_type) for s in tn.scan_usage_files(packed)}
    mb = size / 1e6
    label = f"{mb:.0f} MB in {FILES} files, 300 sessions"
    rate = lambda t: (lambda: f"ours: {mb / t.best:.0f} MB/s of uncompressed logs")  # noqa: E731
    out = []
    t = harness.Timed(lambda: tn.scan_usage_files(plain))
    out.append(harness.Case("scan_usage_files (plain)", label, t, "json.loads loop",
                            lambda: _python_scan(plain, json.loads), target=10.0, note=rate(t)))
    if orjson is not None:
        out.append(harness.Case("scan_usage_files (plain)", label, lambda: tn.scan_usage_files(plain),
                                "orjson.loads loop", lambda: _python_scan(plain, orjson.loads), target=8.0))
    g = harness.Timed(lambda: tn.scan_usage_files(packed))
    out.append(harness.Case("scan_usage_files (gzip)", label, g, "json.loads loop",
                            lambda: _python_scan(packed, json.loads), target=5.0, note=rate(g)))
    if orjson is not None:
        out.append(harness.Case("scan_usage_files (gzip)", label, lambda: tn.scan_usage_files(packed),
                                "orjson.loads loop", lambda: _python_scan(packed, orjson.loads), target=3.0))
    if orjson is not None and igzip is not None:
        out.append(harness.Case("scan_usage_files (gzip)", label, lambda: tn.scan_usage_files(packed),
                                "isal igzip + orjson loop", lambda: _python_scan(packed, orjson.loads, igzip.open),
                                target=3.0))
    wide, _, wide_size = _logs(wide=True)
    wide_ours = {(s.session_id, s.tool_calls, s.tool_failures, s.task_type) for s in tn.scan_usage_files(wide)}
    assert wide_ours == {r[:4] for r in _python_scan(wide, json.loads)}
    wmb = wide_size / 1e6
    w = harness.Timed(lambda: tn.scan_usage_files(wide))
    wide_label = f"{wmb:.0f} MB in {FILES} files, wider records"
    if orjson is not None:
        out.append(harness.Case("scan_usage_files (plain)", wide_label, w, "orjson.loads loop",
                                lambda: _python_scan(wide, orjson.loads), target=8.0,
                                note=lambda: f"ours: {wmb / w.best:.0f} MB/s"))
    # At least as fast as inflating the same files with zlib and nothing else.
    out.append(harness.Case("scan_usage_files (gzip)", label, lambda: tn.scan_usage_files(packed),
                            "zlib inflate only", lambda: _inflate_only(packed), target=1.0))
    return out
