"""Smoke test of an installed wheel: one call through each library it bundles or links in.

Run by scripts/wheel.sh in a fresh venv, from an empty directory, with `python -I`.
`--hidden SONAME...` names system libraries that must not be loadable (hidden by
bind mounts): the check then proves the module runs on its own copies.
"""
import argparse
import ctypes
import os
import pathlib
import sys
import sysconfig
import tempfile

# gzip of three usage-log lines (two tool calls and one failed result of session
# "s1"), inlined so that this script never imports Python's zlib module, which
# needs the system libz that may be hidden.
USAGE_LOG_GZ = bytes.fromhex(
    "1f8b08000000000002ffad8b3d0ac0200c46778ff1cd5dba7a19099a8210549a5828e2dd9b43747d3f0b"
    "caaab5b7540b22f4c4017eb859b277b013eb5d522611ecb0fe8f6fd629e6aa9011a24f3367ff102f12e5"
    "bdc30782aaa3c3a2000000")


def check(what, got, expected):
    if got != expected:
        sys.exit(f"wheel smoke: {what}: got {got!r}, expected {expected!r}")
    print(f"  ok  {what}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hidden", nargs="*", default=[])
    args = parser.parse_args()

    for soname in args.hidden:
        try:
            ctypes.CDLL(soname)
        except OSError:
            continue
        sys.exit(f"wheel smoke: the system {soname} still loads, so hiding it proves nothing")
    if args.hidden:
        print(f"  ok  system copies not loadable: {' '.join(args.hidden)}")

    import thalren_native as tn

    site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
    module = pathlib.Path(tn.__file__).resolve()
    if site not in module.parents:
        sys.exit(f"wheel smoke: imported {module}, not the installed wheel in {site}")
    print(f"  ok  import {module.name} {tn.__version__} from {site}")

    check("count_tokens_fast", tn.count_tokens_fast("Hello, world!"), 4)
    texts = [("word " * (i % 37)) + "end." for i in range(2000)]
    check("count_tokens_fast_batch in the worker pool (oneTBB)",
          tn.count_tokens_fast_batch(texts), [tn.count_tokens_fast(t) for t in texts])
    check("scan_secrets (RE2)",
          [(m.secret_type, m.line_number) for m in tn.scan_secrets("x\naws AKIAIOSFODNN7EXAMPLE here")],
          [("aws_access_key", 2)])
    check("detect_doc_type on non-ASCII names (full lower-casing)",
          [tn.detect_doc_type("Übersicht.MD"), tn.detect_doc_type("Ärger.HTML")], ["markdown", "html"])
    check("compute_signature (xxHash XXH3)", tn.compute_signature("read_file", {}), "0d0a85e1084bcf2b")
    check("parse_yaml (libyaml)", tn.parse_yaml("a: [1, 2]\nb: {c: x}"), {"a": [1, 2], "b": {"c": "x"}})
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "usage.jsonl.gz")
        with open(path, "wb") as f:
            f.write(USAGE_LOG_GZ)
        stats = [(s.session_id, s.tool_calls, s.tool_failures) for s in tn.scan_usage_file(path)]
    check("scan_usage_file on a gzip log (ISA-L)", stats, [("s1", 2, 1)])
    print("wheel smoke: all checks passed")


if __name__ == "__main__":
    main()
