import random

import thalren_native as tn
from harness import Case
import peer_context_fitter as peer
import varied_text
from thalren_reference import context_fitter as reference


def _conversation(n, seed=7):
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        role = "system" if i in (0, n // 2) else ("user" if i % 2 else rng.choice(["assistant", "tool"]))
        rows.append((i, rng.randrange(10, 2000), rng.randrange(256), role, i / n))
    return rows


def _message(size, seed=3):
    rng = random.Random(seed)
    words = ["the", "function", "returns", "value", "x = compute(a, b)", "café", "日本語", "error:", "#", "{}"]
    lines, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randrange(1, 14)))
        lines.append(line)
        n += len(line.encode()) + 1
    return "\n".join(lines)


def cases():
    out = []
    rows = _conversation(2000)
    ours_slots = [tn.MessageSlot(*r) for r in rows]
    peer_slots = [peer.Slot(*r) for r in rows]
    budget = sum(r[1] for r in rows) * 3 // 10
    for strategy in ("fifo", "priority", "smart"):
        r = tn.fit_context(ours_slots, budget, strategy)
        assert (r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens) == \
            peer.fit_context(peer_slots, budget, strategy), strategy
        out.append(Case("fit_context", f"2,000 slots, {strategy}",
                        lambda s=strategy: tn.fit_context(ours_slots, budget, s),
                        "pure Python", lambda s=strategy: peer.fit_context(peer_slots, budget, s), target=20.0))

    # Labels that repeat (a caller labelling messages by turn): totals look up each kept
    # label's first slot.
    repeated = [(i // 3,) + r[1:] for i, r in enumerate(rows)]
    ours_repeated = [tn.MessageSlot(*r) for r in repeated]
    peer_repeated = [peer.Slot(*r) for r in repeated]
    for strategy in ("fifo", "smart"):
        r = tn.fit_context(ours_repeated, budget, strategy)
        assert (r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens) == \
            peer.fit_context(peer_repeated, budget, strategy), strategy
        out.append(Case("fit_context", f"2,000 slots, labels in threes, {strategy}",
                        lambda s=strategy: tn.fit_context(ours_repeated, budget, s),
                        "pure Python", lambda s=strategy: peer.fit_context(peer_repeated, budget, s), target=20.0))

    text = _message(100 * 1024)
    one_line = text.replace("\n", " ")
    for label, content, max_tokens in (("100 KB, 2,000 lines", text, 3000), ("100 KB, one line", one_line, 3000),
                                       ("100 KB that fits", text, 10**9)):
        assert tn.truncate_message(content, max_tokens) == peer.truncate_message(content, max_tokens)
        out.append(Case("truncate_message", label, lambda c=content, m=max_tokens: tn.truncate_message(c, m),
                        "pure Python", lambda c=content, m=max_tokens: peer.truncate_message(c, m), target=1.0))
    return out + varied_cases()


def varied_cases():
    out = []
    for n in (20, 200, 2000):
        rows = _conversation(n)
        ours_slots = [tn.MessageSlot(*r) for r in rows]
        budget = sum(r[1] for r in rows) * 3 // 10
        for strategy in ("fifo", "priority", "smart"):
            r = tn.fit_context(ours_slots, budget, strategy)
            assert (r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens) == \
                reference.fit_context(ours_slots, budget, strategy), (n, strategy)
            ours = lambda x=ours_slots, b=budget, s=strategy: tn.fit_context(x, b, s)  # noqa: E731
            theirs = lambda x=ours_slots, b=budget, s=strategy: reference.fit_context(x, b, s)  # noqa: E731
            # A budget that holds every slot returns before any choosing: what is
            # left is reading the slots and building the result.
            floor = lambda x=ours_slots, s=strategy: tn.fit_context(x, 1 << 62, s)  # noqa: E731
            out.append(Case("fit_context", f"{n:,} slots, {strategy}", ours,
                            "reference model", theirs, target=20.0,
                            note=varied_text.floor_note(ours, floor, "reading the slots and the result "
                                                        "(a budget that holds all)", theirs)))
    return out
