"""Reference model of the YAML loader: PyYAML's event parser (used only for
events: anchors, tags, styles) under our own plain-scalar typing, conversion,
substitution passes and workflow-name rules, written as plainly as possible."""
from __future__ import annotations

import os
import re

import yaml

_NULLS = {"", "~", "null", "Null", "NULL"}
_TRUES = {"true", "True", "TRUE"}
_FALSES = {"false", "False", "FALSE"}
_INT = re.compile(r"[+-]?(?:0x[0-9a-fA-F]+|0o[0-7]+|0b[01]+|[0-9]+)")
_LEADING_ZERO = re.compile(r"[+-]?0[0-9]+")
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


class TooWide(ValueError):
    """An integer that needs more than 64 bits but fits in 128."""


def type_plain(text: str):
    if text in _NULLS:
        return None
    if text in _TRUES:
        return True
    if text in _FALSES:
        return False
    if _INT.fullmatch(text) and not _LEADING_ZERO.fullmatch(text):
        body = text.lstrip("+-")
        negative = text.startswith("-")
        base = {"0x": 16, "0o": 8, "0b": 2}.get(body[:2], 10)
        value = int(body[2:] if base != 10 else body, base)
        if negative:
            value = -value
        if -(2**63) <= value < 2**64:
            return value if value <= 2**63 - 1 else float(value)
        if (negative and value >= -(2**127)) or (not negative and value < 2**128):
            raise TooWide(text)
    if text in (".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"):
        return float("inf")
    if text in ("-.inf", "-.Inf", "-.INF"):
        return float("-inf")
    if text in (".nan", ".NaN", ".NAN"):
        return float("nan")
    if _DECIMAL.fullmatch(text) and not _LEADING_ZERO.fullmatch(text):
        value = float(text)
        if value not in (float("inf"), float("-inf")):
            return value
    return text


def parse(text: str):
    """The document as Python objects; ValueError for invalid YAML."""
    try:
        events = list(yaml.parse(text, Loader=yaml.SafeLoader))
    except yaml.YAMLError as e:
        raise ValueError(f"Invalid YAML: {e}") from None
    anchors = {}
    stack = []  # [container, pending key, is_mapping, anchor]
    result = None
    documents = 0

    def build(node):
        # Aliases expand to independent copies: rebuild from the recorded events.
        kind, payload = node
        if kind == "scalar":
            return payload
        if kind == "seq":
            return [build(n) for n in payload]
        out = {}
        for k, v in payload:
            out[build(k)] = build(v)
        return out

    def attach(node):
        nonlocal result
        if not stack:
            result = node
            return
        stack[-1][0].append(node)

    for ev in events:
        if isinstance(ev, yaml.DocumentStartEvent):
            documents += 1
            if documents > 1:
                raise ValueError("Invalid YAML: expected a single document in the stream")
        elif isinstance(ev, yaml.AliasEvent):
            if ev.anchor not in anchors:
                raise ValueError(f"Invalid YAML: found undefined alias {ev.anchor!r}")
            attach(anchors[ev.anchor])
        elif isinstance(ev, yaml.ScalarEvent):
            plain = ev.style is None and ev.tag is None
            try:
                value = type_plain(ev.value) if plain else ev.value
            except TooWide:
                raise ValueError("Invalid YAML: integer does not fit in 64 bits") from None
            node = ("scalar", value)
            if ev.anchor:
                anchors[ev.anchor] = node
            attach(node)
        elif isinstance(ev, (yaml.SequenceStartEvent, yaml.MappingStartEvent)):
            stack.append(([], isinstance(ev, yaml.MappingStartEvent), ev.anchor))
        elif isinstance(ev, (yaml.SequenceEndEvent, yaml.MappingEndEvent)):
            items, is_map, anchor = stack.pop()
            node = ("map", list(zip(items[::2], items[1::2]))) if is_map else ("seq", items)
            if anchor:
                anchors[anchor] = node
            attach(node)
    return None if result is None else build(result)


def _env(name):
    value = os.environb.get(name.encode())
    if value is None:
        return None
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return None


def substitute_env(text: str) -> str:
    def dot(m):
        value = _env(m.group(1))
        return m.group(0) if value is None else value

    def braced(m):
        value = _env(m.group(1))
        if value is not None:
            return value
        return m.group(2) if m.group(2) is not None else ""

    text = re.sub(r"\$env\.([A-Za-z_][A-Za-z0-9_]*)", dot, text)
    return re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)(?::-([^}]*))?\}", braced, text)


def extract_workflow_names(text: str):
    doc = parse(text)
    if not isinstance(doc, dict):
        return []
    workflows = doc.get("workflows")
    if "workflows" in doc and isinstance(workflows, dict):
        return [k for k in workflows if isinstance(k, str)]
    return [k for k, v in doc.items() if isinstance(k, str) and isinstance(v, dict) and "nodes" in v]
