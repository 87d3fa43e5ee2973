"""Exact pure-Python models of the module's behaviour, one module per family.

The tests compare the extension against these models, and the benchmarks time
them as the pure-Python peer where no faster peer exists. Each module states the
inputs on which it is exact (for example, the secret rows run by Python's `re`
are exact on ASCII text only). Shared engine models: `unicode` (the text
engine's character classes) and `kernels` (the binary32 vector kernels).
"""
