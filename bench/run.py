"""Run the benchmarks: python bench/run.py [--no-save] [family ...]

Prints the table as it goes; then, unless --no-save, merges the rows into
bench/results/latest.json and draws bench/results/latest.md and latest.png from it.
"""
from __future__ import annotations

import importlib
import pathlib
import sys

# Run as a script, this directory is first on sys.path (harness, bench_*, peer_*);
# thalren_reference comes from tests/ through the .pth file scripts/bootstrap.sh writes.
import harness
import report


def main(argv: list[str]) -> int:
    save = "--no-save" not in argv
    argv = [a for a in argv if a != "--no-save"]
    here = pathlib.Path(__file__).parent
    families = argv or sorted(p.stem[len("bench_"):] for p in here.glob("bench_*.py"))
    header = f"{'function':<40} {'workload':<34} {'ours':>11} {'peer':>11}  {'peer name':<22} {'ratio':>8}  target"
    print(header)
    print("-" * len(header))
    missed = 0
    rows = []
    for family in families:
        module = importlib.import_module(f"bench_{family}")
        for case in module.cases():
            ours = harness.best_time(case.ours)
            peer = ratio = None
            if case.peer is not None:
                peer = harness.best_time(case.peer)
                ratio = peer / ours
                verdict = ""
                if case.target is not None:
                    ok = ratio >= case.target
                    missed += not ok
                    verdict = f">= {case.target:g}x {'ok' if ok else 'MISSED'}"
                print(f"{case.function:<40} {case.workload:<34} {harness.fmt_time(ours)} "
                      f"{harness.fmt_time(peer)}  {case.peer_name:<22} {ratio:7.2f}x  {verdict}")
            else:
                print(f"{case.function:<40} {case.workload:<34} {harness.fmt_time(ours)} "
                      f"{'':>11}  {'':<22} {'':>8}")
            note = (case.note() if callable(case.note) else case.note) if case.note else ""
            if note:
                print(f"    {note}")
            rows.append({"family": family, "function": case.function, "workload": case.workload,
                         "ours": ours, "peer": peer, "peer_name": case.peer_name if peer is not None else "",
                         "ratio": ratio, "target": case.target if peer is not None else None, "note": note})
            sys.stdout.flush()
    if missed:
        print(f"\n{missed} target(s) missed")
    if save:
        written = report.save(rows)
        print("\nwritten: " + ", ".join(str(p.relative_to(here.parent)) for p in written))
    return 0


if __name__ == "__main__":
    raise SystemExit(main(sys.argv[1:]))
