"""A typed agent turn: prepare a conversation, retrieve context, filter the reply.

Checked with `mypy --strict` against thalren_native's type stubs (`make typecheck`).
"""
from __future__ import annotations

import pathlib
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass

import thalren_native as tn


@dataclass(frozen=True)
class Turn:
    role: str
    text: str


def to_messages(turns: Sequence[Turn]) -> list[tn.Message]:
    roles = {"system": tn.Role.System, "user": tn.Role.User, "assistant": tn.Role.Assistant}
    return [tn.Message(roles[t.role], content=t.text) for t in turns]


def fit(turns: Sequence[Turn], budget: int) -> list[Turn]:
    """The turns that fit the budget, in order, with a system prompt kept first."""
    counts = tn.count_tokens_fast_batch([t.text for t in turns])
    newest = max(len(turns) - 1, 1)
    slots = [
        tn.MessageSlot(i, count, 200 if t.role == "system" else 100, t.role, i / newest)
        for i, (t, count) in enumerate(zip(turns, counts))
    ]
    result: tn.FitResult = tn.fit_context(slots, budget, strategy="smart")
    return [turns[i] for i in result.kept_indices]


def retrieve(question: str, documents: dict[str, str], k: int = 2) -> list[tuple[str, float]]:
    """Toy retrieval: documents embedded by their keyword profile."""
    vocabulary = sorted({w for text in documents.values() for w in tn.extract_identifiers(text.lower())})

    def embed(text: str) -> list[float]:
        words = set(tn.extract_identifiers(text.lower()))
        return [1.0 if w in words else 0.0 for w in vocabulary]

    index = tn.EmbeddingIndex([embed(text) for text in documents.values()], list(documents))
    return index.query(embed(question), k=k, threshold=0.1)


def stream_reply(chunks: Sequence[str]) -> str:
    """The visible reply: thinking blocks dropped, secrets masked."""
    flt = tn.StreamingFilter(suppress_thinking=True)
    parts: list[str] = []
    for chunk in chunks:
        result: tn.StreamingChunkResult = flt.process_chunk(chunk)
        if not result.is_thinking:
            parts.append(result.content)
    tail = flt.flush()
    if not tail.is_thinking:
        parts.append(tail.content)
    reply = tn.sanitize_response("".join(parts))
    return tn.mask_secrets(reply) if tn.has_secrets(reply) else reply


def central_modules(imports: dict[str, list[str]]) -> list[str]:
    ranks: dict[str, float] = tn.pagerank(imports)
    return sorted(ranks, key=lambda name: -ranks[name])[:3]


def workflow_steps(config: pathlib.Path) -> list[str]:
    """Path parameters take a str or a path object."""
    document = tn.parse_yaml_file(config)  # a YAML document is Any, as json.loads gives
    return [str(step) for step in document["workflows"]["build"]["nodes"]]


def main() -> None:
    turns = [
        Turn("system", "You are a careful coding assistant."),
        Turn("user", "Where is the retry logic for uploads?"),
        Turn("assistant", "It lives in uploader.py, in the send loop."),
        Turn("user", "And the timeouts? I remember a config file for them, somewhere under settings."),
        Turn("assistant", "Timeouts come from settings/network.toml and are read once at start-up."),
        Turn("user", "Show me how backoff is computed."),
    ]
    kept = fit(turns, budget=40)
    messages = to_messages(kept)
    assert messages[0].role == tn.Role.System

    docs = {
        "uploader.py": "def send(chunk): retry with backoff until the upload succeeds",
        "backoff.py": "def backoff(attempt): return min(60, 2 ** attempt)",
        "readme.md": "install the package and run the tests",
    }
    hits = retrieve("how is backoff computed", docs)
    label, score = hits[0]

    reply = stream_reply(["<think>look at backoff.py</think>", f"See {label} ", "(key AKIAABCDEFGHIJKLMNOP)."])
    matcher = tn.PatternMatcher(["backoff", "retry"])
    found: list[tn.PatternMatch] = matcher.find_all(reply + " " + docs["uploader.py"])

    classification = tn.classify_task(turns[-1].text)
    task: tn.TaskType = classification.task_type
    central = central_modules({"uploader": ["backoff", "http"], "backoff": [], "cli": ["uploader"]})
    call = tn.ToolCall("call-1", "read_file", '{"path": "backoff.py"}')
    with tempfile.TemporaryDirectory() as d:
        config = pathlib.Path(d) / "workflow.yaml"
        config.write_text("workflows:\n  build:\n    nodes: [lint, test]\n", encoding="utf-8")
        steps = workflow_steps(config)
    print(f"kept {len(kept)}/{len(turns)} turns; best document {label} ({score:.2f})")
    print(f"reply: {reply}")
    print(f"matches: {[m.matched_text for m in found]}; task: {task}; central: {central}; call: {call.arguments}")
    print(f"build steps: {steps}")


if __name__ == "__main__":
    main()
