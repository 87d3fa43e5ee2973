"""One turn of a coding agent, with the native module doing the bookkeeping at each step.

Run with `make demo`. Every step prints one line: the module calls it makes, what they
found, and how long they took. The sample data is built beforehand and not timed; each
step runs twice and the time column shows the second run, since first calls also build
pattern tables once per process.
"""
from __future__ import annotations

import gzip
import json
import os
import random
import tempfile
import time

import thalren_native as tn

STEPS: list[tuple[float, float]] = []  # (first run, second run) in seconds
CALLS_WIDTH, RESULT_WIDTH = 43, 67


def header() -> None:
    print(f"{'':>3}  {'calls':<{CALLS_WIDTH}}  {'result':<{RESULT_WIDTH}} {'time':>9}")


def step(calls: str):
    """Runs the decorated function (which returns the line's text) twice at once, timing both.

    `calls` names the module functions, classes and methods that the step times.
    """
    def run(fn):
        times = []
        for _ in range(2):
            t0 = time.perf_counter()
            text = fn()
            times.append(time.perf_counter() - t0)
        STEPS.append((times[0], times[1]))
        t = times[1]
        shown = f"{t * 1e3:6.2f} ms" if t >= 1e-3 else f"{t * 1e6:6.0f} us"
        print(f"{len(STEPS):>2}.  {calls:<{CALLS_WIDTH}}  {text:<{RESULT_WIDTH}} {shown:>9}")
    return run


# ---- the sample turn ------------------------------------------------------------------------

REQUEST = "Fix the failing test in src/parser.py, but don't touch the docs."

rng = random.Random(7)
WORDS = ("parser token module test config fixture stream buffer cache index handler request "
         "session schema retry").split()
HISTORY = [tn.Message(tn.Role.System, "You are a careful coding agent. Use tools when needed.")]
for i in range(59):
    role = (tn.Role.User, tn.Role.Assistant, tn.Role.Tool)[i % 3]
    HISTORY.append(tn.Message(role, " ".join(rng.choice(WORDS) for _ in range(rng.randint(40, 400)))))
HISTORY.append(tn.Message(tn.Role.User, REQUEST))
BUDGET = 8000

# The model's answer as it streams in: its thinking first, then the reply.
RESPONSE = (
    "<think>Let me check the parser first. Let me look at the failing test. "
    "Let me check the parser again.</think>"
    "The tokenizer drops the last line when the file has no final newline.\n\n"
    "```python\n"
    "def read_lines(text):\n"
    "    return text.splitlines()\n"
    "```\n\n"
    "Run: `pytest -q tests/test_parser.py`\n"
    "<tool_call>{\"name\": \"shell\"}</tool_call>\n"
)
CHUNKS = [RESPONSE[i:i + 17] for i in range(0, len(RESPONSE), 17)]
THOUGHTS = ["Let me check the parser first.", "Let me look at the failing test.",
            "Let me check the parser again."]
TOOL_ARGS = "{'path': 'src/parser.py', 'create': False, 'lines': [1, 2,],}"
SOURCE = "".join(
    f"import os\nimport json\nimport yaml\nfrom .tokens import Token\n\n\ndef read_part_{i}(text):\n"
    f"    lines = text.splitlines()\n    return [Token(line, {i}) for line in lines]\n\n\n"
    for i in range(60))
TOOL_OUTPUT = ("DATABASE_URL=postgres://app@db/prod\n"
               "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n"
               "github_token = ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8\n")

DIM = 384
NOTES = [f"note-{i}" for i in range(2000)]
VECTORS = [[rng.gauss(0, 1) for _ in range(DIM)] for _ in NOTES]
QUERY = [x + rng.gauss(0, 0.3) for x in VECTORS[1234]]

IMPORTS = {
    "cli": ["parser", "config", "runner"], "runner": ["parser", "cache", "tools"],
    "parser": ["tokens", "errors"], "tools": ["errors", "config"], "cache": ["config"],
    "tokens": ["errors"], "config": ["errors"], "errors": [], "plugins": ["runner", "cli"],
    "cli_legacy": ["plugins"], "hooks": ["plugins", "hooks_compat"], "hooks_compat": ["hooks"],
}

WORKFLOW = """\
defaults: &defaults {timeout: 30, retries: 2}
workflows:
  fix:
    settings: *defaults
    nodes:
      - {id: reproduce, tool: shell, command: "pytest -q tests/test_parser.py"}
      - {id: patch, tool: write, depends_on: [reproduce]}
      - {id: verify, tool: shell, depends_on: [patch]}
  review:
    nodes: [{id: diff, tool: shell, command: "git diff"}]
"""


def write_usage_log(directory: str) -> str:
    path = os.path.join(directory, "usage.jsonl.gz")
    with gzip.open(path, "wt") as f:
        for s in range(40):
            sid = f"s{s:02d}"
            f.write(json.dumps({"session_id": sid, "event_type": "task_classification",
                                "data": {"task_type": rng.choice(["edit", "analysis", "create"])}}) + "\n")
            for _ in range(rng.randint(3, 30)):
                f.write(json.dumps({"session_id": sid, "event_type": "tool_call"}) + "\n")
                f.write(json.dumps({"session_id": sid, "event_type": "tool_result",
                                    "data": {"success": rng.random() > 0.15}}) + "\n")
    return path


# ---- the turn --------------------------------------------------------------------------------

def main() -> None:
    print(f"thalren_native {tn.__version__}: one agent turn, {len(tn.__all__)} names available;"
          " each step runs twice and its time is the second run's\n")
    header()
    turn: dict[str, object] = {}

    @step("classify_task")
    def _():
        r = tn.classify_task(REQUEST)
        return (f"{r.task_type} task, confidence {r.confidence:.2f}, "
                f"{r.matched_count} keywords, tool budget {r.recommended_tool_budget}")

    @step("count_tokens_fast_batch")
    def _():
        counts = tn.count_tokens_fast_batch([m.content or "" for m in HISTORY])
        turn["counts"] = counts
        return f"{len(HISTORY)} messages, {sum(counts):,} tokens (estimate)"

    @step("MessageSlot, fit_context")
    def _():
        slots = [tn.MessageSlot(i, n, 50, m.role.as_str(), i / len(HISTORY))
                 for i, (m, n) in enumerate(zip(HISTORY, turn["counts"]))]
        fit = tn.fit_context(slots, BUDGET, "smart")
        return (f"{len(fit.kept_indices)} of {len(HISTORY)} messages kept, "
                f"{fit.total_tokens:,} of {BUDGET:,} tokens")

    @step("StreamingFilter.process_chunk, .flush")
    def _():
        f = tn.StreamingFilter(suppress_thinking=True)
        parts = [f.process_chunk(chunk).content for chunk in CHUNKS]
        parts.append(f.flush().content)
        turn["answer"] = "".join(parts)
        return f"{len(CHUNKS)} chunks, {f.get_thinking_length()} chars of thinking hidden"

    @step("ThinkingDetector.record_thinking")
    def _():
        d = tn.ThinkingDetector()
        verdicts = [d.record_thinking(t) for t in THOUGHTS]
        loops = [g for is_loop, g in verdicts if is_loop]
        return f"{loops[-1].split(':')[0].lower()} after {len(THOUGHTS)} thoughts" if loops else "no loop"

    @step("sanitize_response")
    def _():
        turn["reply"] = tn.sanitize_response(str(turn["answer"]))
        return f"{len(str(turn['answer'])) - len(turn['reply'])} chars of leaked tool-call markup removed"

    text = str(turn["reply"])

    @step("extract_code_blocks, extract_shell_commands")
    def _():
        blocks = tn.extract_code_blocks(text)
        commands = tn.extract_shell_commands(text)
        return f"{len(blocks)} fenced block ({len(blocks[0].splitlines())} lines); shell: {'; '.join(commands)}"

    @step("extract_tool_call")
    def _():
        call = tn.extract_tool_call(text, "shell", "src/parser.py")
        return f"{call['tool']} {json.dumps(call['args'])}, confidence {call['confidence']:.2f}"

    @step("normalize_json_string")
    def _():
        fixed, ok = tn.normalize_json_string(TOOL_ARGS)
        return fixed if ok else "beyond repair"

    @step("compute_batch_signatures")
    def _():
        sigs = tn.compute_batch_signatures([("read_file", {"path": "src/parser.py"})] * 3
                                           + [("shell", {"command": "pytest"})])
        repeats = sum(s == sigs[0] for s in sigs)
        return f"read_file: {repeats} calls with the same signature {sigs[0]}"

    @step("chunk_with_overlap, count_lines")
    def _():
        chunks = tn.chunk_with_overlap(SOURCE, 1344, 128)
        return (f"{tn.count_lines(SOURCE)} lines read into {len(chunks)} overlapping chunks, "
                f"the last at line {chunks[-1].start_line}")

    @step("filter_stdlib_imports, extract_identifiers")
    def _():
        modules = sorted({line.split()[1] for line in SOURCE.splitlines() if line.startswith("import ")})
        stdlib, other = tn.filter_stdlib_imports(modules)
        names = tn.extract_identifiers(SOURCE)
        return f"stdlib {', '.join(stdlib)}; third-party {', '.join(other)}; {len(names)} identifiers"

    @step("rolling_hash_blocks, find_duplicate_blocks")
    def _():
        blocks = tn.rolling_hash_blocks(SOURCE, 50)
        duplicates = tn.find_duplicate_blocks(SOURCE, 50)
        return f"{len(duplicates)} of {len(blocks)} blocks of 50+ chars repeat an earlier one"

    @step("scan_secrets_summary")
    def _():
        summary = tn.scan_secrets_summary(TOOL_OUTPUT)
        return f"{summary['total_matches']} found: {', '.join(sorted(summary['by_type']))}"

    @step("mask_secrets")
    def _():
        masked = tn.mask_secrets(TOOL_OUTPUT)
        return masked.splitlines()[1]

    @step("EmbeddingIndex, .query")
    def _():
        index = tn.EmbeddingIndex(VECTORS, NOTES)
        (label, score), *_ = index.query(QUERY, 3)
        return f"{index.len()} notes of {index.dim()} dims, best match {label} ({score:.2f})"

    @step("pagerank, detect_cycles")
    def _():
        ranks = tn.pagerank(IMPORTS)
        top = sorted(ranks, key=ranks.get, reverse=True)[:2]
        cycles = tn.detect_cycles(IMPORTS)
        return f"{len(IMPORTS)} modules, most depended on: {', '.join(top)}; {len(cycles)} cycle"

    @step("parse_yaml, extract_workflow_names")
    def _():
        doc = tn.parse_yaml(WORKFLOW)
        names = tn.extract_workflow_names(WORKFLOW)
        nodes = sum(len(doc["workflows"][n]["nodes"]) for n in names)
        timeout = doc["workflows"]["fix"]["settings"]["timeout"]
        return f"workflows {' and '.join(names)}: {nodes} nodes, fix times out after {timeout} s"

    with tempfile.TemporaryDirectory() as tmp:
        log = write_usage_log(tmp)

        @step("scan_usage_file")
        def _():
            stats = tn.scan_usage_file(log)
            calls = sum(s.tool_calls for s in stats)
            failures = sum(s.tool_failures for s in stats)
            return f"{len(stats)} sessions, {calls:,} tool calls, {failures / calls:.0%} failed"

    first, second = (sum(t) * 1e3 for t in zip(*STEPS))
    print(f"\nThe reply the user sees: {text.splitlines()[0]!r}")
    print(f"{len(STEPS)} steps: {second:.1f} ms in all ({first:.1f} ms the first time, "
          "which builds the pattern tables).")

if __name__ == "__main__":
    main()
