"""Reference model of the usage-log scanner: the record rules and the ranking,
over Python's json and gzip modules (which read every gzip member)."""
from __future__ import annotations

import gzip
import json
import os
import stat
import struct


def _reject_constant(name):
    raise ValueError(name)


def _strict(value, depth=0):
    """JSON as the scanner reads it: no NaN/Infinity, no lone surrogates, nesting up to 128."""
    if isinstance(value, (dict, list)):
        if depth >= 128:
            return False
        items = list(value.items()) if isinstance(value, dict) else [(None, v) for v in value]
        for k, v in items:
            if k is not None and not _strict(k, depth):
                return False
            if not _strict(v, depth + 1):
                return False
        return True
    if isinstance(value, str):
        return not any(0xD800 <= ord(c) <= 0xDFFF for c in value)
    return True


def _lines(path: str):
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return
    if not stat.S_ISREG(st.st_mode):
        return
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".gz"):
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError, struct.error, gzip.BadGzipFile):
            return  # only for whole-file failures; the tests use good files here
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for line in lines:
        yield line[:-1] if line.endswith(b"\r") else line


def scan(paths):
    sessions = {}  # id -> [task_type, calls, failures]; dicts keep first-appearance order
    for path in paths:
        for raw in _lines(path):
            try:
                record = json.loads(raw.decode("utf-8"), parse_constant=_reject_constant)
            except (UnicodeDecodeError, ValueError, RecursionError):
                continue
            if not isinstance(record, dict) or not _strict(record):
                continue
            sid = record.get("session_id")
            if not isinstance(sid, str):
                continue
            s = sessions.setdefault(sid, ["default", 0, 0])
            event = record.get("event_type")
            data = record.get("data")
            if event == "tool_call":
                s[1] += 1
            elif event == "tool_result":
                if isinstance(data, dict) and data.get("success") is False:
                    s[2] += 1
            elif event == "task_classification":
                if isinstance(data, dict) and isinstance(data.get("task_type"), str):
                    s[0] = data["task_type"]
    out = []
    for sid, (task, calls, failures) in sessions.items():
        if calls < 2:
            continue
        f32 = lambda x: struct.unpack("f", struct.pack("f", x))[0]
        score = f32(f32(f32(f32(failures) / f32(calls)) * -1.5) + 1.0)
        out.append((sid, calls, failures, task, 0, max(score, 0.0)))
    out.sort(key=lambda r: -r[5])  # stable: ties keep first appearance
    return out
