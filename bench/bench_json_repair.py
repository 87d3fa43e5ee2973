"""JSON repair and extraction: repair_json against the json_repair package,
extract_json_objects against a pure-Python scan with json.loads, and the
growth of extract_json_objects on hostile text (the peer column holds the
larger input: a near-linear walk shows about 5x for 5x and 4x for 4x)."""
from __future__ import annotations

import json
import random

import harness
import json_repair
import thalren_native as tn
from bench_sanitizer import model_output

KB = 1 << 10


def python_literal_output(size: int, seed: int = 3) -> str:
    """Tool arguments written as Python literals, the way models often do."""
    rng = random.Random(seed)
    words = ["path", "src/app/main.py", "it's done", 'say "hi"', "line\\nbreak", "retry", "déjà vu", "ok"]
    items = []
    total = 0
    while total < size:
        item = {
            "tool": rng.choice(["read_file", "write_file", "shell"]),
            "args": {rng.choice(words): rng.choice([True, False, None, rng.randint(0, 9999), rng.random(),
                                                    rng.choice(words), [1, None, "x"]]) for _ in range(4)},
            "ok": rng.choice([True, False]),
            "note": rng.choice([None, rng.choice(words)]),
        }
        piece = repr(item)
        items.append(piece)
        total += len(piece) + 2
    return "[" + ", ".join(items) + "]"


def prose_with_json(size: int, seed: int = 9) -> str:
    rng = random.Random(seed)
    prose = model_output(size, seed=seed, noise=False).split("\n\n")
    out = []
    total = 0
    for paragraph in prose:
        out.append(paragraph)
        if rng.random() < 0.4:
            obj = {"name": rng.choice(["read_file", "grep", "edit"]),
                   "arguments": {"path": f"src/m{rng.randint(0, 99)}.py", "line": rng.randint(1, 500),
                                 "flags": ["-n", "-i"][: rng.randint(0, 2)]}}
            out.append("Calling " + json.dumps(obj) + " now.")
        total = sum(len(p) + 2 for p in out)
        if total >= size:
            break
    return "\n\n".join(out)[:size]


def peer_extract(text: str):
    """The obvious pure-Python scan: bracket counting with a string flag from
    each opener, json.loads on each candidate (character offsets)."""
    found = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c not in "{[":
            i += 1
            continue
        closer = "}" if c == "{" else "]"
        depth = 0
        in_string = escaped = False
        end = -1
        for j in range(i, n):
            ch = text[j]
            if in_string:
                if escaped:
                    escaped = False
                elif ch == "\\":
                    escaped = True
                elif ch == '"':
                    in_string = False
            elif ch == '"':
                in_string = True
            elif ch == c:
                depth += 1
            elif ch == closer:
                depth -= 1
                if depth == 0:
                    end = j
                    break
        if end >= 0:
            try:
                json.loads(text[i:end + 1])
                found.append((i, end + 1, text[i:end + 1]))
                i = end + 1
                continue
            except ValueError:
                pass
        i += 1
    return found


def growth(function: str, workload: str, call, small, large, peer_name: str) -> harness.Case:
    return harness.Case(function=function, workload=workload, ours=lambda: call(small), peer_name=peer_name,
                        peer=lambda: call(large))


def cases() -> list[harness.Case]:
    literal = python_literal_output(100 * KB)
    repaired = tn.repair_json(literal)
    assert json.loads(repaired) == json.loads(json_repair.repair_json(literal))
    prose = prose_with_json(100 * KB)
    ours_found = tn.extract_json_objects(prose)
    assert [j for _, _, j in ours_found] == [j for _, _, j in peer_extract(prose)]
    nested = lambda k: "{" * k + "x" + "}" * k  # noqa: E731
    return [
        harness.Case(function="repair_json", workload="100 KB Python-literal output",
                     ours=lambda: tn.repair_json(literal), peer_name="json_repair",
                     peer=lambda: json_repair.repair_json(literal), target=100.0),
        harness.Case(function="extract_json_objects", workload=f"100 KB prose, {len(ours_found)} objects",
                     ours=lambda: tn.extract_json_objects(prose), peer_name="python scan + json.loads",
                     peer=lambda: peer_extract(prose), target=20.0),
        growth("extract_json_objects", "unmatched '{' 200 KB|1 MB", tn.extract_json_objects,
               "{" * (200 * KB), "{" * (1024 * KB), "same, 5x input (<= 5x)"),
        growth("extract_json_objects", "'{'*k+'x'+'}'*k k=10,000|40,000", tn.extract_json_objects,
               nested(10_000), nested(40_000), "same, 4x k"),
        growth("extract_json_objects", "'[\"'+'{\\\\\"'*k 200 KB|1 MB", tn.extract_json_objects,
               '"' + '{\\"' * (200 * KB // 3), '"' + '{\\"' * (1024 * KB // 3), "same, 5x input (<= 5x)"),
    ]
