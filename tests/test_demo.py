"""The demo (`make demo`) runs to the end against the module under test."""
import os
import pathlib
import subprocess
import sys

import thalren_native

DEMO = pathlib.Path(__file__).resolve().parent.parent / "examples" / "agent_turn.py"


def test_demo_runs():
    env = dict(os.environ)
    # The child imports the same build as this process, however this process found it.
    env["PYTHONPATH"] = os.pathsep.join(
        [str(pathlib.Path(thalren_native.__file__).parent)] + env.get("PYTHONPATH", "").split(os.pathsep))
    run = subprocess.run([sys.executable, str(DEMO)], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    steps = [line for line in run.stdout.splitlines() if line[:4].strip().rstrip(".").isdigit()]
    assert steps and len(run.stdout.splitlines()) <= 30, run.stdout
