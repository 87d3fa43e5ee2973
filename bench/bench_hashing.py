"""Tool-call signatures: compute_batch_signatures against a Python loop with
json.dumps(sort_keys=True) and the xxhash package."""
from __future__ import annotations

import json
import random

import harness
import thalren_native as tn
import xxhash


def tool_calls(n: int, seed: int = 4):
    rng = random.Random(seed)
    tools = ["read_file", "write_file", "shell", "grep", "list_dir"]
    calls = []
    for _ in range(n):
        args = {"path": f"src/pkg/module_{rng.randint(0, 500)}.py"}
        if rng.random() < 0.5:
            args["line"] = rng.randint(1, 2000)
        if rng.random() < 0.4:
            args["recursive"] = rng.choice([True, False])
        if rng.random() < 0.3:
            args["pattern"] = rng.choice(["TODO", "def main", "import os"])
        calls.append((rng.choice(tools), args))
    return calls


def peer_signatures(calls):
    return [xxhash.xxh3_64_hexdigest((name + ":" + json.dumps(args, sort_keys=True)).encode()) for name, args in calls]


def cases() -> list[harness.Case]:
    calls = tool_calls(10_000)
    assert len(set(tn.compute_batch_signatures(calls))) == len(set(peer_signatures(calls)))
    name, args = calls[0]
    return [
        harness.Case(function="compute_batch_signatures", workload="10,000 calls, 1-4 args",
                     ours=lambda: tn.compute_batch_signatures(calls), peer_name="json.dumps + xxhash",
                     peer=lambda: peer_signatures(calls), target=10.0),
        harness.Case(function="compute_signature", workload="one call",
                     ours=lambda: tn.compute_signature(name, args), peer_name="json.dumps + xxhash",
                     peer=lambda: peer_signatures([(name, args)])),
    ]
