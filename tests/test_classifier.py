import random

import pytest

import thalren_native as tn
from thalren_reference import classifier as reference
from thalren_reference.similarity import f32

TT = tn.TaskType


def result_tuple(r):
    return (r.task_type, r.matched_count, r.negated_count, r.recommended_tool_budget)


# ---- worked examples ----------------------------------------------------------------


@pytest.mark.parametrize("text", ["fix the login page", "FIX the login page", "Fix: the login page"])
def test_lone_fix_is_edit(text):
    r = tn.classify_task(text)
    assert r.task_type is TT.Edit
    assert r.confidence == 1.0
    assert (r.matched_count, r.negated_count) == (1, 0)
    assert r.is_action_task and not r.needs_execution
    assert not r.is_analysis_task and not r.is_generation_task
    assert r.recommended_tool_budget == 15


def test_position_weighted_scores_and_repr():
    text = "explain the fix right away"
    assert len(text.encode()) == 26 and text.index("fix") == 12
    analysis = f32(0.9) * 1.1
    edit = 1.0 * (1 + 0.1 * (1 - 12 / 26))
    r = tn.classify_task(text)
    assert r.task_type is TT.Edit
    assert r.confidence == edit / (analysis + edit)
    assert r.confidence == pytest.approx(0.5156, abs=1e-4)
    assert (r.matched_count, r.negated_count) == (2, 0)
    assert repr(r) == "ClassificationResult(type=Edit, confidence=0.52, matches=2, negated=0)"


def test_negation_within_radius():
    text = "don't fix the door"
    r = tn.classify_task(text)
    assert (r.task_type, r.confidence) == (TT.Default, 0.0)
    assert (r.matched_count, r.negated_count, r.recommended_tool_budget) == (0, 1, 20)
    assert not (r.is_action_task or r.is_analysis_task or r.is_generation_task or r.needs_execution)
    # With radius 5 "fix" (6 bytes after the negation) is not negated.
    r5 = tn.TaskClassifier(negation_radius=5).classify(text)
    assert (r5.task_type, r5.matched_count, r5.negated_count) == (TT.Edit, 1, 0)
    assert tn.TaskClassifier(negation_radius=6).classify(text).negated_count == 1


def test_negation_after_keyword_does_not_negate():
    r = tn.classify_task("fix it, do not wait")
    assert (r.task_type, r.matched_count, r.negated_count) == (TT.Edit, 1, 0)


def test_negated_weight_subtracts_half():
    # Analysis: "explain" matched at 0 (0.9 x 1.1), "review" negated (-0.45).
    text = "explain, never review"
    r = tn.classify_task(text)
    assert (r.task_type, r.matched_count, r.negated_count) == (TT.Analysis, 1, 1)
    assert r.confidence == 1.0


def test_empty_text():
    r = tn.classify_task("")
    assert (r.task_type, r.confidence, r.matched_count, r.negated_count) == (TT.Default, 0.0, 0, 0)
    assert repr(r) == "ClassificationResult(type=Default, confidence=0.00, matches=0, negated=0)"


@pytest.mark.parametrize(
    "text, expected_type, confidence",
    [
        ("grep", TT.Search, 1.0),
        # Equal top scores: the later category wins.
        ("grep fix", None, None),
        ("execute grep", TT.Search, 0.5),
        ("execute explore generate", TT.Generation, 1 / 3),
        ("execute explore generate search", TT.Default, 0.25),
        ("execute explore generate search modify", TT.Default, 0.2),
    ],
)
def test_ties(text, expected_type, confidence):
    # Same-weight keywords at the same start would score alike; give each
    # keyword its own position-free classifier to make the scores equal.
    r = tn.TaskClassifier(position_weight=0.0).classify(text)
    if expected_type is None:
        # grep (1.0) vs fix (1.0): Edit is later than Search.
        assert r.task_type is TT.Edit and r.confidence == 0.5
        return
    assert r.task_type is expected_type
    assert r.confidence == pytest.approx(confidence)


def test_all_scores_zero_gives_default():
    r = tn.classify_task("hello there")
    assert r.task_type is TT.Default and r.confidence == 0.0


def test_confidence_kept_when_falling_back_to_default():
    r = tn.TaskClassifier(position_weight=0.0).classify("execute explore generate search")
    assert r.task_type is TT.Default and r.confidence == 0.25
    assert r.matched_count == 4


def test_infinite_position_weight_gives_default():
    r = tn.TaskClassifier(position_weight=float("inf")).classify("fix it")
    assert r.task_type is TT.Default
    r = tn.TaskClassifier(position_weight=float("nan")).classify("fix it")
    assert r.task_type is TT.Default and r.confidence == 0.0
    r = tn.TaskClassifier(position_weight=-float("inf")).classify("fix it")
    assert r.task_type is TT.Default and r.confidence == 0.0


def test_substring_matching_and_longest_at_same_end():
    assert tn.has_generation_keywords("my address")  # "add" inside a word
    assert tn.has_action_keywords("the latest one")  # "test"
    assert tn.has_negation("another")  # "not"
    assert tn.find_all_keywords("Please ReMoVe it") == [(7, 13, "ReMoVe", "edit")]
    assert tn.find_all_keywords("RESTART") == [(0, 7, "RESTART", "action")]


def test_keyword_weights_are_32_bit():
    # A lone "run" at the end of an otherwise empty text scores 0.9 x f32.
    r = tn.TaskClassifier(position_weight=0.0).classify("run")
    assert r.task_type is TT.Action and r.confidence == 1.0
    # Two categories: confidence is exact arithmetic on widened weights.
    r = tn.TaskClassifier(position_weight=0.0).classify("run grep")
    assert r.confidence == 1.0 / (f32(0.9) + 1.0)


def test_find_all_keywords_order_and_overlap():
    text = "Find and fix: what is the new list"
    got = tn.find_all_keywords(text)
    assert got == [
        (0, 4, "Find", "search"),
        (9, 12, "fix", "edit"),
        (14, 21, "what is", "analysis"),
        (26, 29, "new", "generation"),
        (30, 34, "list", "search"),
    ]
    # Different categories can coincide; same start keeps category order.
    assert tn.find_all_keywords("runtest") == [(0, 3, "run", "action"), (3, 7, "test", "action")]
    assert tn.find_all_keywords("") == []
    # Negation is ignored here.
    assert tn.find_all_keywords("don't fix") == [(6, 9, "fix", "edit")]


def test_find_all_keywords_byte_offsets():
    assert tn.find_all_keywords("\u00e9\u00e9 grep") == [(5, 9, "grep", "search")]


@pytest.mark.parametrize(
    "fn, yes, no",
    [
        (tn.has_action_keywords, "please DEPLOY", "all good"),
        (tn.has_analysis_keywords, "What Is this", "all good"),
        (tn.has_generation_keywords, "Scaffold it", "all good"),
        (tn.has_negation, "we CANNOT", "all good"),
    ],
)
def test_has_functions(fn, yes, no):
    assert fn(yes) is True
    assert fn(no) is False
    assert fn("") is False


def test_has_functions_ignore_negation():
    assert tn.has_action_keywords("don't deploy") is True


# ---- result object ----------------------------------------------------------------


@pytest.mark.parametrize(
    "text, task_type, flags, coarse, budget",
    [
        ("deploy", TT.Action, (True, False, False, True), "action", 15),
        ("analyze", TT.Analysis, (False, True, False, False), "analysis", 30),
        ("create", TT.Generation, (False, False, True, False), "action", 20),
        ("search", TT.Search, (False, True, False, False), "analysis", 10),
        ("modify", TT.Edit, (True, False, False, False), "action", 15),
        ("hello", TT.Default, (False, False, False, False), "default", 20),
    ],
)
def test_result_by_type(text, task_type, flags, coarse, budget):
    r = tn.classify_task(text)
    assert r.task_type is task_type
    assert (r.is_action_task, r.is_analysis_task, r.is_generation_task, r.needs_execution) == flags
    assert r.recommended_tool_budget == budget
    d = r.to_legacy_dict()
    assert list(d) == [
        "is_action_task",
        "is_analysis_task",
        "needs_execution",
        "coarse_task_type",
        "confidence",
        "source",
        "task_type",
    ]
    assert d["coarse_task_type"] == coarse
    assert d["source"] == "native"
    assert d["task_type"] == str(task_type)
    assert d["confidence"] == r.confidence
    assert (d["is_action_task"], d["is_analysis_task"], d["needs_execution"]) == (flags[0], flags[1], flags[3])
    assert repr(r).startswith(f"ClassificationResult(type={str(task_type).capitalize()}, ")


def test_result_is_read_only_and_not_constructible():
    r = tn.classify_task("fix")
    with pytest.raises(AttributeError):
        r.confidence = 0.5
    with pytest.raises(TypeError):
        tn.ClassificationResult()
    assert r.to_legacy_dict() is not r.to_legacy_dict()


# ---- TaskType ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "member, value, text",
    [
        (TT.Action, 0, "action"),
        (TT.Analysis, 1, "analysis"),
        (TT.Generation, 2, "generation"),
        (TT.Search, 3, "search"),
        (TT.Edit, 4, "edit"),
        (TT.Default, 5, "default"),
    ],
)
def test_task_type_members(member, value, text):
    assert int(member) == value
    assert str(member) == text
    assert repr(member) == "TaskType." + text.upper()
    assert member == value and value == member and member != value + 1
    assert member == member


def test_task_type_comparisons():
    assert TT.Search != TT.Edit
    assert not (TT.Search == "search")
    assert TT.Search != 3.0
    with pytest.raises(TypeError):
        TT.Search < TT.Edit
    with pytest.raises(TypeError):
        hash(TT.Search)
    with pytest.raises(TypeError):
        {TT.Search}
    with pytest.raises(TypeError):
        TT()
    assert tn.classify_task("grep").task_type is TT.Search


# ---- construction and bad input --------------------------------------------------------


def test_classifier_constructor():
    for text in ("explain the fix right away", "don't fix the door" + " " * 30 + "grep"):
        implicit = tn.TaskClassifier().classify(text)
        explicit = tn.TaskClassifier(position_weight=0.1, negation_radius=20).classify(text)
        assert result_tuple(implicit) + (implicit.confidence,) == result_tuple(explicit) + (explicit.confidence,)
    tn.TaskClassifier(1, 0)  # an int is a valid float
    tn.TaskClassifier(position_weight=0.5, negation_radius=2**64 - 1)
    with pytest.raises(OverflowError) as info:
        tn.TaskClassifier(negation_radius=-1)
    assert "while processing 'negation_radius'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        tn.TaskClassifier(position_weight="0.1")
    assert "while processing 'position_weight'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        tn.TaskClassifier(negation_radius=2.0)
    assert "while processing 'negation_radius'" in info.value.__notes__
    c = tn.TaskClassifier()
    with pytest.raises(AttributeError):
        c.position_weight


@pytest.mark.parametrize(
    "fn",
    [
        tn.classify_task,
        tn.has_negation,
        tn.has_action_keywords,
        tn.has_analysis_keywords,
        tn.has_generation_keywords,
        tn.find_all_keywords,
        tn.TaskClassifier().classify,
    ],
)
def test_text_must_be_str(fn):
    with pytest.raises(TypeError) as info:
        fn(b"fix")
    assert "while processing 'text'" in info.value.__notes__
    with pytest.raises(UnicodeEncodeError):
        fn("fix \ud800")


def test_large_and_hostile_text():
    text = ("don't fix " * 100_000) + " " * 30 + "explain"
    r = tn.classify_task(text)
    assert r.negated_count == 100_000 and r.matched_count == 1
    assert r.task_type is TT.Analysis
    assert len(tn.find_all_keywords("fix" * 100_000)) == 100_000


# ---- agreement with the reference model ------------------------------------------


@pytest.mark.parametrize("seed", range(6))
def test_classify_agrees_with_reference(seed):
    rng = random.Random(seed)
    pieces = [w for table in reference.VOCABULARY.values() for w, _ in table] + reference.NEGATIONS + [
        "restart", "RESTART", "Remove", "do not", "the", " ", " ", "x", "\u00e9", "eat", "ing", "t", "re"]
    for _ in range(40):
        text = "".join(rng.choice(pieces) + rng.choice(["", " ", "  ", ", "]) for _ in range(rng.randint(0, 25)))
        for weight, radius in ((0.1, 20), (0.0, 0), (0.7, 3)):
            r = tn.TaskClassifier(weight, radius).classify(text)
            got = (str(r.task_type), r.confidence, r.matched_count, r.negated_count)
            assert got == reference.classify(text, weight, radius), text


# Keywords are found from their first three bytes, skipping runs of non-ASCII
# bytes eight at a time: keywords in mixed case, cut by or next to non-ASCII
# characters of every length, at the very end, and in texts under three bytes.
@pytest.mark.parametrize("seed", range(6))
def test_classify_agrees_with_reference_around_non_ascii_runs(seed):
    rng = random.Random(100 + seed)
    words = [w for table in reference.VOCABULARY.values() for w, _ in table] + reference.NEGATIONS
    cuts = ["\u00e9", "\u4e2d", "\U0001f680", "\u00a0", "\u2019", "\u4e2d\u6587" * 5, "\U0001f680 " * 3, " ", "'"]

    def variant(word):
        word = "".join(c.upper() if rng.random() < 0.3 else c for c in word)
        if rng.random() < 0.2:
            i = rng.randrange(len(word) + 1)
            word = word[:i] + rng.choice(cuts) + word[i:]
        return word

    for _ in range(60):
        text = "".join(rng.choice([variant(rng.choice(words)), rng.choice(cuts) * rng.randint(1, 12)])
                       for _ in range(rng.randint(0, 12)))
        for cut in (text, text[:rng.randint(0, 3)], text + rng.choice(words)[:2]):
            r = tn.classify_task(cut)
            assert (str(r.task_type), r.confidence, r.matched_count, r.negated_count) == reference.classify(cut), cut
