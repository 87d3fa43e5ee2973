"""scan_usage_files over about 200 MB of usage logs (records of about 250 bytes, 300 sessions), plain and
gzip, against streaming Python loops over json.loads and orjson.loads with the same record rules (for gzip
also through ISA-L's igzip from the `isal` package), and against zlib's own inflate time for the gzip files.

The logs are generated once into $TMPDIR/thalren-bench-usage-<MB> (THALREN_BENCH_USAGE_MB overrides the size).
"""
from __future__ import annotations

import gzip
import json
import os
import pathlib
import random
import tempfile
import time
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


def _logs() -> tuple[list[str], list[str], int]:
    root = pathlib.Path(tempfile.gettempdir()) / f"thalren-bench-usage-{SIZE_MB}"
    plain = [str(root / f"usage-{i}.jsonl") for i in range(FILES)]
    packed = [p + ".gz" for p in plain]
    if not all(os.path.exists(p) for p in plain + packed):
        root.mkdir(parents=True, exist_ok=True)
        rng = random.Random(11)
        sessions = [f"session-{rng.getrandbits(48):012x}" for _ in range(300)]
        for p, g in zip(plain, packed):
            with open(p + ".tmp", "w") as f, gzip.open(g + ".tmp", "wt", compresslevel=6) as z:
                for line in _records(rng, sessions, SIZE_MB * 1024 * 1024 // FILES):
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


class _Timed:
    """Wraps `fn`, remembering its fastest call, for the MB/s note."""

    def __init__(self, fn):
        self.fn, self.best = fn, float("inf")

    def __call__(self):
        t0 = time.perf_counter()
        result = self.fn()
        self.best = min(self.best, time.perf_counter() - t0)
        return result


def cases():
    plain, packed, size = _logs()
    ours = {(s.session_id, s.tool_calls, s.tool_failures, s.task_type) for s in tn.scan_usage_files(plain)}
    assert ours == {r[:4] for r in _python_scan(plain, json.loads)}
    assert ours == {(s.session_id, s.tool_calls, s.tool_failures, s.task_type) for s in tn.scan_usage_files(packed)}
    mb = size / 1e6
    label = f"{mb:.0f} MB in {FILES} files, 300 sessions"
    rate = lambda t: (lambda: f"ours: {mb / t.best:.0f} MB/s of uncompressed logs")  # noqa: E731
    out = []
    t = _Timed(lambda: tn.scan_usage_files(plain))
    out.append(harness.Case("scan_usage_files (plain)", label, t, "json.loads loop",
                            lambda: _python_scan(plain, json.loads), target=10.0, note=rate(t)))
    if orjson is not None:
        out.append(harness.Case("scan_usage_files (plain)", label, lambda: tn.scan_usage_files(plain),
                                "orjson.loads loop", lambda: _python_scan(plain, orjson.loads), target=3.0))
    g = _Timed(lambda: tn.scan_usage_files(packed))
    out.append(harness.Case("scan_usage_files (gzip)", label, g, "json.loads loop",
                            lambda: _python_scan(packed, json.loads), target=5.0, note=rate(g)))
    if orjson is not None:
        out.append(harness.Case("scan_usage_files (gzip)", label, lambda: tn.scan_usage_files(packed),
                                "orjson.loads loop", lambda: _python_scan(packed, orjson.loads), target=3.0))
    if orjson is not None and igzip is not None:
        out.append(harness.Case("scan_usage_files (gzip)", label, lambda: tn.scan_usage_files(packed),
                                "isal igzip + orjson loop", lambda: _python_scan(packed, orjson.loads, igzip.open),
                                target=3.0))
    # At least as fast as inflating the same files with zlib and nothing else.
    out.append(harness.Case("scan_usage_files (gzip)", label, lambda: tn.scan_usage_files(packed),
                            "zlib inflate only", lambda: _inflate_only(packed), target=1.0))
    return out
