"""parse_yaml on a 2 KB config and a 1 MB workflow file against PyYAML's CSafeLoader (the libyaml-backed
loader) and against the pure-Python reference (PyYAML's pure event parser under our typing); the env
variants against re.sub passes + CSafeLoader, and their growth on unclosed defaults. The documents avoid
the forms on which YAML 1.1 typing differs from ours (yes/no, 0755, dates, merge keys), and the results
are checked equal before timing."""
from __future__ import annotations

import os
import random
import re

import harness
import thalren_native as tn

try:
    import yaml
    Loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
except ImportError:  # the bootstrap installs pyyaml
    yaml = None

try:
    from thalren_reference import yaml_loader as reference
except ImportError:
    import sys, pathlib  # noqa: E401
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
    from thalren_reference import yaml_loader as reference

TOOLS = ["read_file", "write_file", "run_shell", "search_code", "apply_patch", "http_get"]


def workflow(rng: random.Random, index: int) -> str:
    lines = [f"  wf_{index}_{rng.choice(['build', 'deploy', 'review', 'triage'])}:",
             f"    description: \"Workflow {index}: {rng.choice(['nightly', 'on push', 'manual'])} run\"",
             f"    timeout: {rng.randrange(30, 3600)}", f"    retry_backoff: {rng.random() * 10:.3f}",
             f"    enabled: {rng.choice(['true', 'false'])}", "    owner: ~",
             f"    tags: [{', '.join(rng.sample(['ci', 'prod', 'fast', 'gpu', 'nightly', 'infra'], 3))}]",
             f"    defaults: &d{index}", f"      model: {rng.choice(['small', 'large'])}-model",
             f"      temperature: {rng.random():.2f}", f"      max_tokens: {rng.randrange(256, 8192)}",
             "    nodes:"]
    for n in range(rng.randrange(3, 7)):
        lines += [f"      - id: step_{n}", f"        tool: {rng.choice(TOOLS)}",
                  f"        settings: *d{index}",
                  f"        args: {{path: 'src/mod_{rng.randrange(99)}.py', limit: {rng.randrange(1, 500)}, "
                  f"strict: {rng.choice(['true', 'false'])}}}",
                  f"        depends_on: [{', '.join(f'step_{k}' for k in range(n))}]"]
        if rng.random() < 0.4:
            lines += ["        prompt: |", "          Summarise the changes in the diff below.",
                      "          Keep it under 200 words and list risky edits first."]
    return "\n".join(lines) + "\n"


def document(size: int, seed: int) -> str:
    rng = random.Random(seed)
    parts = ["version: 3", "name: agent-workflows", "workflows:"]
    text = "\n".join(parts) + "\n"
    i = 0
    while len(text) < size:
        text += workflow(rng, i)
        i += 1
    return text


def _extract_names_peer(text: str):
    doc = yaml.load(text, Loader=Loader)
    if not isinstance(doc, dict):
        return []
    wf = doc.get("workflows")
    if isinstance(wf, dict):
        return [k for k in wf if isinstance(k, str)]
    return [k for k, v in doc.items() if isinstance(k, str) and isinstance(v, dict) and "nodes" in v]


def _env_peer(text: str):
    def dot(m):
        v = os.environ.get(m.group(1))
        return m.group(0) if v is None else v

    def braced(m):
        v = os.environ.get(m.group(1))
        return v if v is not None else (m.group(2) or "")

    text = re.sub(r"\$env\.([A-Za-z_][A-Za-z0-9_]*)", dot, text)
    text = re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)(?::-([^}]*))?\}", braced, text)
    return yaml.load(text, Loader=Loader)


def cases():
    out = []
    small = document(2000, 1)
    small = small[: small.rfind("\n  wf_")] + "\n"  # whole workflows only
    big = document(1_000_000, 2)
    env_small = small.replace("timeout: ", "timeout: ${BENCH_TIMEOUT:-").replace("\n    retry", "}\n    retry", 1)
    env_small = re.sub(r"timeout: \$\{BENCH_TIMEOUT:-(\d+)\n", r"timeout: ${BENCH_TIMEOUT:-\1}\n", env_small)
    env_small = env_small.replace("owner: ~", "owner: $env.USER_NAME_FOR_BENCH")
    os.environ["USER_NAME_FOR_BENCH"] = "bench-user"
    os.environ.pop("BENCH_TIMEOUT", None)
    if yaml is None:
        return [harness.Case("parse_yaml", "1 MB workflow file", lambda: tn.parse_yaml(big))]
    for text in (small, big):
        assert tn.parse_yaml(text) == yaml.load(text, Loader=Loader)
    assert tn.parse_yaml(small) == reference.parse(small)
    assert tn.parse_yaml_with_env(env_small) == _env_peer(env_small)
    assert tn.extract_workflow_names(big) == _extract_names_peer(big)
    peer = f"PyYAML {Loader.__name__}"
    label_small = f"{len(small)} B config"
    label_big = f"{len(big) / 1e6:.1f} MB workflow file"
    out.append(harness.Case("parse_yaml", label_small, lambda: tn.parse_yaml(small), peer,
                            lambda: yaml.load(small, Loader=Loader), target=5.0))
    out.append(harness.Case("parse_yaml", label_big, lambda: tn.parse_yaml(big), peer,
                            lambda: yaml.load(big, Loader=Loader), target=5.0))
    out.append(harness.Case("parse_yaml", label_small, lambda: tn.parse_yaml(small), "pure Python typing",
                            lambda: reference.parse(small)))
    out.append(harness.Case("parse_yaml_with_env", label_small, lambda: tn.parse_yaml_with_env(env_small),
                            f"re.sub + {Loader.__name__}", lambda: _env_peer(env_small), target=5.0))
    out.append(harness.Case("extract_workflow_names", label_big, lambda: tn.extract_workflow_names(big), peer,
                            lambda: _extract_names_peer(big)))
    out.append(harness.Case("validate_yaml", label_big, lambda: tn.validate_yaml(big)))
    bomb = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n" + "".join(
        f"l{i}: &l{i} [" + ", ".join([f"*l{i - 1}"] * 9) + "]\n" for i in range(1, 10))
    assert not tn.validate_yaml(bomb)
    out.append(harness.Case("validate_yaml", "billion laughs (refused)", lambda: tn.validate_yaml(bomb)))
    # Growth: openers whose default never closes, 1 MB beside 4 MB (linear: about 4x).
    opener = "${BENCH_FLOOD_UNSET:-"
    os.environ.pop("BENCH_FLOOD_UNSET", None)
    flood_small, flood_large = (opener * (mb * 1_000_000 // len(opener)) for mb in (1, 4))
    assert tn.parse_yaml_with_env(flood_small) == flood_small
    out.append(harness.Case("parse_yaml_with_env", "unclosed '${NAME:-' 1|4 MB",
                            lambda: tn.parse_yaml_with_env(flood_small), "same, 4x input",
                            lambda: tn.parse_yaml_with_env(flood_large)))
    return out
