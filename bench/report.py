"""The benchmark results as files: bench/results/latest.{json,md,png}.

run.py hands over the rows of the families it ran; they replace those families' rows in
latest.json, and the Markdown table and the bar chart are drawn again from all rows. Rows
measured on another machine or Python version are dropped rather than mixed in.
"""
from __future__ import annotations

import datetime
import json
import math
import os
import pathlib
import platform

RESULTS = pathlib.Path(__file__).parent / "results"


def machine() -> dict[str, str]:
    cpu = platform.processor() or platform.machine()
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {"cpu": cpu, "cores": str(os.cpu_count()), "python": platform.python_version()}


def describe(m: dict[str, str]) -> str:
    return f"{m['cpu']}, {m['cores']} cores, Python {m['python']}"


def save(rows: list[dict], out: pathlib.Path = RESULTS) -> list[pathlib.Path]:
    """Merges rows (dicts with family, function, workload, ours, peer, peer_name, ratio, target,
    note) into out/latest.json and writes latest.md and, when matplotlib is there, latest.png."""
    out.mkdir(parents=True, exist_ok=True)
    here = machine()
    store = out / "latest.json"
    old = json.loads(store.read_text()) if store.exists() else {}
    families = dict(old.get("families", {})) if old.get("machine") == here else {}
    ran: dict[str, list[dict]] = {}
    for row in rows:
        ran.setdefault(row["family"], []).append(row)
    families.update(ran)
    data = {"machine": here, "date": datetime.date.today().isoformat(),
            "families": dict(sorted(families.items()))}
    store.write_text(json.dumps(data, indent=1) + "\n")
    all_rows = [row for family_rows in data["families"].values() for row in family_rows]
    written = [store, write_markdown(all_rows, data, out / "latest.md")]
    chart = write_chart(all_rows, data, out / "latest.png")
    if chart:
        written.append(chart)
    return written


def is_growth(row: dict) -> bool:
    """A growth check: our function beside itself on a larger input (peer named "same, ..."),
    whose ratio is how much longer the larger input takes, not a speed-up."""
    return row["peer_name"].startswith("same,")


def _time(seconds: float | None) -> str:
    if seconds is None:
        return ""
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def _cell(text: object) -> str:
    """Table-cell text shown as written: pipes and backticks escaped, on one line."""
    return str(text).replace("\\", "\\\\").replace("|", "\\|").replace("`", "\\`").replace("\n", " ")


def write_markdown(rows: list[dict], data: dict, path: pathlib.Path) -> pathlib.Path:
    met = [r for r in rows if r["target"] is not None and r["ratio"] is not None and not is_growth(r)]
    missed = sum(r["ratio"] < r["target"] for r in met)
    lines = [
        "# Benchmarks: thalren_native beside its peers",
        "",
        f"{describe(data['machine'])}; measured {data['date']}. Ratio = peer time / our time (higher is",
        "faster than the peer); the target is the ratio aimed for. Best of 5 rounds, ours and the peer",
        "alternately in the same run. Regenerate with `make bench` (or `make bench FAMILIES=\"secrets yaml_loader\"`",
        "to rerun some families and keep the others' rows).",
        "",
        "Rows whose peer is \"same, Nx input\" are growth checks: the ratio is how much longer the larger",
        "input takes (linear time gives about N).",
        "",
        f"{len(rows)} rows; {len(met)} with a target, {missed} missed.",
        "",
        "| family | function | workload | ours | peer | peer time | ratio | target |",
        "|---|---|---|---:|---|---:|---:|---|",
    ]
    for r in rows:
        ratio = f"{r['ratio']:.2f}x" if r["ratio"] is not None else ""
        if r["ratio"] is not None and is_growth(r):
            ratio += " growth"
        target = ""
        if r["target"] is not None and r["ratio"] is not None and not is_growth(r):
            target = f">= {r['target']:.3g}x " + ("ok" if r["ratio"] >= r["target"] else "**missed**")
        cells = [r["family"], f"`{r['function']}`", r["workload"], _time(r["ours"]), r["peer_name"],
                 _time(r["peer"]), ratio, target]
        lines.append("| " + " | ".join(_cell(c) for c in cells[:1]) + f" | {cells[1]} | "
                     + " | ".join(_cell(c) for c in cells[2:]) + " |")
        if r.get("note"):
            lines.append(f"| | | {_cell(r['note'])} | | | | | |")
    path.write_text("\n".join(lines) + "\n")
    return path


def write_chart(rows: list[dict], data: dict, path: pathlib.Path) -> pathlib.Path | None:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed (BENCH=1 scripts/bootstrap.sh installs it): no chart")
        return None
    bars = [r for r in rows if r["ratio"] is not None and not is_growth(r)]
    if not bars:
        return None
    bars.reverse()  # the first row on top
    labels = []
    for r in bars:
        label = f"{r['family']}: {r['function']} ({r['workload']}) vs {r['peer_name']}"
        labels.append(label if len(label) <= 90 else label[:89] + "…")
    colors = ["#9e9e9e" if r["target"] is None else "#2e7d32" if r["ratio"] >= r["target"] else "#c62828"
              for r in bars]
    height = 0.16 * len(bars) + 1.6
    fig, ax = plt.subplots(figsize=(12, height), dpi=100)
    y = range(len(bars))
    ax.barh(y, [r["ratio"] for r in bars], color=colors, height=0.7)
    targets = [(i, r["target"]) for i, r in enumerate(bars) if r["target"] is not None]
    if targets:
        ax.scatter([t for _, t in targets], [i for i, _ in targets], marker="|", s=90, color="black",
                   zorder=3, label="target")
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_xscale("log")
    low = min(min(r["ratio"] for r in bars), min((t for _, t in targets), default=1.0), 1.0)
    high = max(max(r["ratio"] for r in bars), max((t for _, t in targets), default=1.0), 1.0)
    ax.set_xlim(low / 1.5, high * 2.5)
    for i, r in enumerate(bars):
        ax.text(r["ratio"] * 1.04, i, f"{r['ratio']:.3g}x", va="center", fontsize=6)
    ax.set_yticks(list(y), labels, fontsize=7)
    ax.set_ylim(-0.6, len(bars) - 0.4)
    ax.grid(axis="x", which="major", linewidth=0.4, alpha=0.6)
    ax.set_xlabel("peer time / our time (log scale; right of the line at 1 is faster than the peer)")
    ax.set_title(f"thalren_native against its peers\n{describe(data['machine'])}, {data['date']}", fontsize=10, pad=22)
    from matplotlib.patches import Patch
    handles = [Patch(color="#2e7d32", label="target met"), Patch(color="#c62828", label="target missed"),
               Patch(color="#9e9e9e", label="no target")]
    if targets:
        handles.append(ax.get_legend_handles_labels()[0][0])
    ax.legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=len(handles), fontsize=7,
              frameon=False)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    try:  # a palette of 64 colours keeps the committed picture small
        from PIL import Image
        with Image.open(path) as image:
            image.convert("RGB").quantize(colors=64).save(path, optimize=True)
    except ImportError:
        pass
    return path
