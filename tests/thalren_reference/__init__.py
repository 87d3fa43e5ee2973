"""Exact pure-Python reference models of the module's families, one module per family.

The tests compare the extension against these models; the benchmarks use them as the
pure-Python peer where no faster peer exists.
"""
