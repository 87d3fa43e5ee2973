"""Context fitting: MessageSlot, FitResult, fit_context, truncate_message, batch_score_messages."""
import math
import random

import pytest

import thalren_native as tn
from thalren_reference import context_fitter as ref

U64_MAX = 2**64 - 1


def slot(index, tokens, priority=0, role="assistant", recency=0.0):
    return tn.MessageSlot(index, tokens, priority, role, recency)


def fit(slots, budget, strategy="smart", preserve_system=True):
    r = tn.fit_context(slots, budget, strategy, preserve_system)
    return r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens


# ---- MessageSlot and FitResult ------------------------------------------------------------

def test_slot_fields_read_back():
    s = tn.MessageSlot(index=7, token_count=2**64 - 1, priority=255, role="système", recency=0.1)
    assert (s.index, s.token_count, s.priority, s.role) == (7, U64_MAX, 255, "système")
    assert s.recency == 0.10000000149011612  # stored as binary32
    assert tn.MessageSlot(0, 0, 0, "", 2**200).recency == math.inf


@pytest.mark.parametrize("args, exc, param", [
    ((0, 1, 256, "user", 0.0), OverflowError, "priority"),
    ((0, 1, -1, "user", 0.0), OverflowError, "priority"),
    ((-1, 1, 0, "user", 0.0), OverflowError, "index"),
    ((0, 2**64, 0, "user", 0.0), OverflowError, "token_count"),
    ((0, 1.0, 0, "user", 0.0), TypeError, "token_count"),
    ((0, 1, 0, b"user", 0.0), TypeError, "role"),
    ((0, 1, 0, "\ud800", 0.0), UnicodeEncodeError, "role"),
    ((0, 1, 0, "user", "0.5"), TypeError, "recency"),
])
def test_slot_conversion_errors(args, exc, param):
    with pytest.raises(exc) as info:
        tn.MessageSlot(*args)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_slot_is_a_final_read_only_type():
    s = slot(0, 1)
    with pytest.raises(AttributeError):
        s.index = 3
    with pytest.raises(AttributeError):
        s.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (tn.MessageSlot,), {})
    with pytest.raises(TypeError):
        tn.FitResult()
    with pytest.raises(TypeError, match=r"MessageSlot.__new__\(\) missing 1 required positional argument: 'recency'"):
        tn.MessageSlot(0, 1, 2, "user")


def test_kept_indices_is_a_new_list_each_time():
    r = tn.fit_context([slot(0, 1)], 10)
    first = r.kept_indices
    first.append(99)
    assert r.kept_indices == [0]


# ---- fit_context ------------------------------------------------------------------------------

A = (0, 100, 100, "system", 0.0)
B = (1, 50, 10, "user", 0.1)
C = (2, 300, 50, "assistant", 0.5)
D = (3, 80, 90, "user", 0.9)


@pytest.mark.parametrize("strategy, expected", [
    ("fifo", ([0, 1, 3], 230, 1, 300)),
    ("priority", ([0, 1, 3], 230, 1, 300)),
    ("smart", ([0, 1, 2, 3], 530, 0, 0)),
])
def test_four_slot_example(strategy, expected):
    slots = [tn.MessageSlot(*t) for t in (A, B, C, D)]
    assert fit(slots, 250, strategy) == expected


@pytest.mark.parametrize("strategy", ["fifo", "priority", "smart"])
def test_budget_covering_everything_keeps_input_order(strategy):
    slots = [slot(9, 10), slot(2, 10, role="system"), slot(5, 10)]
    assert fit(slots, 30, strategy) == ([9, 2, 5], 30, 0, 0)
    assert fit([], 0, strategy) == ([], 0, 0, 0)


@pytest.mark.parametrize("name", ["bogus", "FIFO", "", "smart ", "Smart", "fifo\u00e9"])
def test_unknown_strategy_raises_even_for_no_messages(name):
    with pytest.raises(ValueError) as info:
        tn.fit_context([], 100, name)
    assert str(info.value) == f"unknown fit strategy '{name}' (expected 'fifo', 'priority', or 'smart')"


def test_preserve_system_off_makes_system_slots_ordinary():
    slots = [slot(0, 100, 0, "system"), slot(1, 60, 50, recency=1.0), slot(2, 60, 50, recency=1.0)]
    assert fit(slots, 100, "fifo", True)[0] == [0]
    assert fit(slots, 100, "priority", True)[0] == [0]
    assert fit(slots, 100, "fifo", False)[0] == [2]
    assert fit(slots, 100, "priority", False)[0] == [1]  # equal scores: the earlier slot first
    assert fit(slots, 100, "smart", False) == fit(slots, 100, "smart", True)


def test_forced_slots_above_budget_are_reported_honestly():
    slots = [slot(0, 500, role="system"), slot(1, 10), slot(2, 10)]
    assert fit(slots, 100, "fifo") == ([0], 500, 2, 20)
    assert fit(slots, 0, "smart") == ([0, 1, 2], 520, 0, 0)  # everything is protected


def test_smaller_later_candidate_still_fits():
    slots = [slot(0, 5), slot(1, 50), slot(2, 5), slot(3, 60)]
    assert fit(slots, 70, "fifo") == ([0, 2, 3], 70, 1, 50)


def test_wrong_element_type_is_refused_with_a_note():
    with pytest.raises(TypeError) as info:
        tn.fit_context([slot(0, 1), {"index": 1}], 10)
    assert str(info.value) == "'dict' object is not an instance of 'MessageSlot'"
    assert info.value.__notes__ == ["while processing 'messages'"]
    with pytest.raises(TypeError) as info:
        tn.fit_context("abc", 10)
    assert "str" in str(info.value)
    with pytest.raises(OverflowError):
        tn.fit_context([], -1)
    with pytest.raises(TypeError):
        tn.fit_context([], 1, "smart", 1)


def test_list_changed_while_converting_a_later_argument():
    slots = [slot(0, 10), slot(1, 10), slot(2, 10)]

    class Shrinks:
        def __index__(self):
            slots[:] = [slot(7, 5)]  # the original slots are freed
            return 8

    assert fit(slots, Shrinks(), "fifo") == ([7], 5, 0, 0)

    class Spoils:
        def __index__(self):
            slots[:] = [slot(0, 1), "not a slot", slot(2, 1)]
            return 1

    with pytest.raises(TypeError, match="'str' object is not an instance of 'MessageSlot'"):
        tn.fit_context(slots, Spoils())


# Labels may repeat. The kept list holds the forced and chosen slots' labels (smart: each
# protected label once); the total counts, per kept label, the first slot carrying it.
REPEATED = [(5, 1000), (5, 1), (5, 1), (6, 5000)]
ONE_LABEL = [(7, 100), (7, 1), (7, 1), (7, 1)]
SMART_EXAMPLE = [(1, 9, 0, "user"), (2, 100), (1, 2), (3, 2)]
SYSTEM_TWICE = [(4, 10, 0, "system"), (4, 50, 0, "system"), (9, 30)]
FORCED_AND_CHOSEN = [(3, 40, 0, "system"), (2, 5), (3, 5)]


@pytest.mark.parametrize("rows, budget, strategy, expected", [
    (REPEATED, 2, "fifo", ([5, 5], 2000, 2, 4002)),
    (REPEATED, 2, "priority", ([5, 5], 2000, 2, 4002)),
    (REPEATED, 2, "smart", ([5, 6], 6000, 2, 2)),  # 5 and 6 protected, each kept once
    # The kept total exceeds the sum of all slots: nothing is freed.
    (ONE_LABEL, 3, "fifo", ([7, 7, 7], 300, 1, 0)),
    (ONE_LABEL, 3, "priority", ([7, 7, 7], 300, 1, 0)),
    (ONE_LABEL, 3, "smart", ([7], 100, 3, 3)),
    (SMART_EXAMPLE, 50, "smart", ([1, 3], 11, 2, 102)),
    (SMART_EXAMPLE, 113, "smart", ([1, 2, 1, 3], 113, 0, 0)),  # the budget covers all: every slot
    (SYSTEM_TWICE, 20, "fifo", ([4, 4], 20, 1, 70)),
    (SYSTEM_TWICE, 20, "priority", ([4, 4], 20, 1, 70)),
    (SYSTEM_TWICE, 20, "smart", ([4, 9], 40, 1, 50)),
    (FORCED_AND_CHOSEN, 45, "fifo", ([3, 3], 80, 1, 0)),
    (FORCED_AND_CHOSEN, 45, "priority", ([2, 3], 45, 1, 5)),
    ([(1, U64_MAX - 1), (1, 1), (1, 1)], 2, "fifo", ([1, 1], U64_MAX, 1, 0)),  # the total saturates
])
def test_duplicate_labels(rows, budget, strategy, expected):
    slots = [slot(*r) for r in rows]
    assert fit(slots, budget, strategy) == expected
    assert ref.fit_context(slots, budget, strategy) == expected


def test_labels_need_not_be_positions():
    slots = [slot(10**18, 10, recency=0.9), slot(U64_MAX, 10, recency=0.1), slot(3, 10), slot(4, 10)]
    assert fit(slots, 30, "priority", False) == ([3, 10**18, U64_MAX], 30, 1, 10)


def test_token_sums_saturate():
    slots = [slot(0, U64_MAX, role="system"), slot(1, U64_MAX), slot(2, 1)]
    assert fit(slots, U64_MAX - 1, "fifo") == ([0], U64_MAX, 2, 0)  # the saturated sums are equal
    assert fit(slots, U64_MAX - 1, "fifo", False) == ([2], 1, 2, U64_MAX - 1)
    assert fit(slots, U64_MAX, "priority") == ([0, 1, 2], U64_MAX, 0, 0)  # the sum saturates at the budget
    assert fit([slot(0, U64_MAX), slot(1, U64_MAX)], 5, "fifo") == ([], 0, 2, U64_MAX)


def test_nan_recency_ranks_after_every_number():
    slots = [slot(0, 10, recency=math.nan), slot(1, 10, recency=-math.inf), slot(2, 10, recency=math.nan),
             slot(3, 10, recency=0.5), slot(4, 1000)]
    assert fit(slots, 20, "priority", False)[0] == [1, 3]
    assert fit(slots, 30, "priority", False)[0] == [0, 1, 3]
    assert fit(slots, 30, "priority", False)[0] == ref.fit_context(slots, 30, "priority", False)[0]


def random_slots(rng, n, label_range=None):
    roles = ["system", "user", "assistant", "tool", "User", "system "]
    out = []
    for i in range(n):
        if label_range is None:
            label = i
        elif label_range == "runs":  # repeating, never falling
            label = i // 3
        else:
            label = rng.randrange(label_range)
        recency = rng.choice([rng.random(), 0.0, 1.0, 0.5, math.nan, rng.uniform(-2, 2)])
        out.append(tn.MessageSlot(label, rng.choice([0, 1, rng.randrange(500), rng.randrange(10**6)]),
                                  rng.choice([0, 50, 100, 255, rng.randrange(256)]), rng.choice(roles), recency))
    return out


@pytest.mark.parametrize("seed", range(12))
def test_matches_reference_on_random_conversations(seed):
    rng = random.Random(seed)
    for _ in range(40):
        n = rng.choice([1, 2, 3, 5, 19, 20, 21, 60, 64, 65, 66, 700])
        slots = random_slots(rng, n, label_range=rng.choice([None, None, 4, 50, "runs"]))
        total = sum(s.token_count for s in slots)
        for strategy in ("fifo", "priority", "smart"):
            for preserve in (True, False):
                budget = rng.choice([0, total, total - 1, rng.randrange(total + 1), total // 3])
                budget = max(budget, 0)
                r = tn.fit_context(slots, budget, strategy, preserve)
                got = (r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens)
                assert got == ref.fit_context(slots, budget, strategy, preserve)
                if len({s.index for s in slots}) == n:
                    assert r.total_tokens + r.freed_tokens == total
                assert len(r.kept_indices) + r.dropped_count == n


@pytest.mark.parametrize("recencies", [[0.25], [0.1, 0.2, 0.3], [1e-300 * 0, 1e-45, 2e-45, 0.5, 0.5000001]])
@pytest.mark.parametrize("count", [30, 3000])  # sorted outright, and through buckets
def test_long_conversations_with_many_equal_and_nearly_equal_scores(recencies, count):
    # Slots whose scores tie or differ in their last bits, with budgets that
    # run out early, halfway and never.
    rng = random.Random(len(recencies))
    slots = [tn.MessageSlot(i, rng.randrange(1, 50), rng.choice([0, 1, 255]), rng.choice(["user", "tool"]),
                            rng.choice(recencies)) for i in range(count)]
    total = sum(s.token_count for s in slots)
    for budget in (10, total // 10, total // 2, total - 1):
        for strategy in ("priority", "smart"):
            r = tn.fit_context(slots, budget, strategy)
            assert (r.kept_indices, r.total_tokens, r.dropped_count, r.freed_tokens) == \
                ref.fit_context(slots, budget, strategy)


def test_sequences_other_than_lists_are_accepted():
    slots = (slot(0, 10), slot(1, 10))
    assert fit(slots, 10, "fifo") == ([1], 10, 1, 10)


# ---- truncate_message ---------------------------------------------------------------------------

def ten_word_lines(count):
    return "\n".join(" ".join(f"w{i}x{j}" for j in range(10)) for i in range(count))


def test_truncate_steps_down_to_one_line_each_side():
    text = ten_word_lines(20)
    lines = text.split("\n")
    assert tn.truncate_message(text, 50, 5) == lines[0] + "\n[...truncated 18 lines...]\n" + lines[-1]


@pytest.mark.parametrize("content, max_tokens, preserve, expected", [
    ("short text", 100, 5, "short text"),
    ("", 0, 5, ""),
    ("   \n\n  ", 0, 0, "   \n\n  "),
    (" ".join(f"w{i}" for i in range(100)), 13, 5, " ".join(f"w{i}" for i in range(10)) + "\n[...truncated...]"),
    ("a b c\nd e f\ng h i", 0, 0, "\n[...truncated 3 lines...]\n"),
    ("one two", 0, 5, "\n[...truncated...]"),
    ("l1 x\r\nl2 x\r\nl3 x\r\nl4 x\r\n", 1, 1, "l1 x\n[...truncated 2 lines...]\nl4 x"),
    ("a\rb c d\ne\nf\ng h", 2, 1, "a\rb c d\n[...truncated 2 lines...]\ng h"),
    ("α β γ\n日本 語\n😀 😀\nд е\nж з", 3, 1, "α β γ\n[...truncated 3 lines...]\nж з"),
    ("x\u3000y\u00a0z\u2028w", 4, 5, "x y z\n[...truncated...]"),
    ("x\x1cy z w", 2, 5, "x\x1cy\n[...truncated...]"),  # U+001C is not White_Space
])
def test_truncate_cases(content, max_tokens, preserve, expected):
    assert tn.truncate_message(content, max_tokens, preserve) == expected
    assert ref.truncate_message(content, max_tokens, preserve) == expected


@pytest.mark.parametrize("preserve", [2**63, U64_MAX, 10**6])
def test_huge_preserve_lines_is_sound(preserve):
    text = ten_word_lines(30)
    # Fewer lines than 2 * preserve_lines + 1: the first words are kept.
    assert tn.truncate_message(text, 13, preserve) == ref.truncate_message(text, 13, preserve)


def test_many_lines_and_many_preserved_lines_stay_linear():
    # 200,000 lines with preserve_lines 99,000: stepping down one line at a time must not
    # rebuild the result each step.
    text = "\n".join(f"line {i} has words" for i in range(200_000))
    out = tn.truncate_message(text, 10, 99_000)
    assert out == "line 0 has words\n[...truncated 199998 lines...]\nline 199999 has words"


def test_huge_max_tokens_returns_the_text():
    assert tn.truncate_message("a b c", U64_MAX) == "a b c"
    with pytest.raises(OverflowError):
        tn.truncate_message("a", -1)


def random_message(rng):
    atoms = ["word", "x", "Ünïcode", "日本語", "😀", "--", "\t", " ", " ", "\u3000", "\u00a0", "\n", "\n", "\r\n", "\r",
             "\n\n", "\x1c"]
    return "".join(rng.choice(atoms) + (" " if rng.random() < 0.5 else "") for _ in range(rng.randrange(300)))


@pytest.mark.parametrize("seed", range(8))
def test_truncate_matches_reference_on_random_text(seed):
    rng = random.Random(seed)
    for _ in range(60):
        text = random_message(rng)
        max_tokens = rng.choice([0, 1, 5, 13, 40, rng.randrange(200)])
        preserve = rng.choice([0, 1, 2, 3, 5, 20])
        assert tn.truncate_message(text, max_tokens, preserve) == ref.truncate_message(text, max_tokens, preserve)


def test_truncate_refuses_bad_text():
    with pytest.raises(UnicodeEncodeError) as info:
        tn.truncate_message("a\udc80b " * 10, 1)
    assert info.value.__notes__ == ["while processing 'content'"]


# ---- batch_score_messages ------------------------------------------------------------------------

def test_score_example():
    assert tn.batch_score_messages([50, 50], [1.0, 2.0]) == [(1, 0.800000011920929), (0, 0.20000000298023224)]


def test_score_uses_the_shorter_list():
    assert len(tn.batch_score_messages([1, 2, 3], [1.0, 2.0])) == 2
    assert len(tn.batch_score_messages([1, 2], [1.0, 2.0, 3.0])) == 2
    assert tn.batch_score_messages([], [1.0]) == []


def test_equal_timestamps_give_full_recency():
    got = tn.batch_score_messages([0, 100, 100, 255], [5.0] * 4)
    assert [i for i, _ in got] == [3, 1, 2, 0]
    assert got == ref.batch_score_messages([0, 100, 100, 255], [5.0] * 4)


@pytest.mark.parametrize("priorities", [b"\x32\x32", bytearray(b"\x32\x32"), (50, 50)])
def test_priorities_may_be_bytes(priorities):
    assert tn.batch_score_messages(priorities, [1.0, 2.0]) == [(1, 0.800000011920929), (0, 0.20000000298023224)]


@pytest.mark.parametrize("priorities, timestamps, exc, param", [
    ([256], [1.0], OverflowError, "priorities"),
    ([-1], [1.0], OverflowError, "priorities"),
    ([1.0], [1.0], TypeError, "priorities"),
    ("ab", [1.0], TypeError, "priorities"),
    ({1, 2}, [1.0], TypeError, "priorities"),
    ([1], ["1.0"], TypeError, "timestamps"),
    ([1], [None], TypeError, "timestamps"),
])
def test_score_conversion_errors(priorities, timestamps, exc, param):
    with pytest.raises(exc) as info:
        tn.batch_score_messages(priorities, timestamps)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_nan_timestamps_never_fail_the_sort():
    got = tn.batch_score_messages([10, 20, 30, 40], [math.nan, 1.0, math.nan, 3.0])
    assert [i for i, _ in got][:2] == [3, 1]
    assert all(math.isnan(s) for _, s in got[2:])
    assert [i for i, _ in got[2:]] == [0, 2]
    all_nan = tn.batch_score_messages([1, 2], [math.nan, math.nan])
    assert [i for i, _ in all_nan] == [0, 1] and all(math.isnan(s) for _, s in all_nan)


def test_infinite_and_huge_timestamps():
    for ts in ([math.inf, 1.0], [-math.inf, 1.0], [1e300, -1e300], [1e308, 0.0, -1e308]):
        pr = list(range(len(ts)))
        got = tn.batch_score_messages(pr, ts)
        want = ref.batch_score_messages(pr, ts)
        assert [i for i, _ in got] == [i for i, _ in want]
        assert all(a == b or (math.isnan(a) and math.isnan(b)) for (_, a), (_, b) in zip(got, want))


@pytest.mark.parametrize("seed", range(6))
def test_scores_match_reference(seed):
    rng = random.Random(seed)
    for _ in range(50):
        n = rng.randrange(40)
        pr = [rng.randrange(256) for _ in range(n + rng.randrange(3))]
        base = rng.choice([0.0, 1.7e9, -5.0])
        ts = [rng.choice([base + rng.random() * 1000, base, base + rng.randrange(5), math.nan, base + 1e-10])
              for _ in range(n)]
        got = tn.batch_score_messages(pr, ts)
        want = ref.batch_score_messages(pr, ts)
        assert [i for i, _ in got] == [i for i, _ in want]
        for (_, a), (_, b) in zip(got, want):
            assert a == b or (math.isnan(a) and math.isnan(b))
