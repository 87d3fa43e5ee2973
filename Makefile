# All targets bootstrap first (Debian packages, .venv, tools, incremental build). The
# bootstrap reports each step it takes on stderr and is silent when nothing changed;
# the last line of its stdout is the build directory (`scripts/bootstrap.sh | tail -1`).
VENV ?= .venv
PY := $(VENV)/bin/python
export VENV

.PHONY: venv build test demo bench wheel wheels test-asan fuzz fuzz-ci cpp-test stubs typecheck unicode-tables clean

venv build:
	@scripts/bootstrap.sh >/dev/null

test: build
	@$(PY) -c 'import sys, thalren_native as m; print(f"testing {m.__file__} on Python {sys.version.split()[0]}")'
	$(PY) -m pytest -q tests
	@$(MAKE) --no-print-directory cpp-test
	@$(MAKE) --no-print-directory typecheck

STUBS := python-bindings/stubs

# Rewrites the type stubs and the API reference (docs/api.md) from the binding
# declarations (the test-only extension _thalren_stubgen, built next to the module).
stubs: build
	@build_dir=$$(scripts/bootstrap.sh | tail -1); \
	PYTHONPATH=$$build_dir $(PY) -c 'import sys, _thalren_stubgen as g; open(sys.argv[1], "w").write(g.stub_text()); open(sys.argv[2], "w").write(g.api_text())' \
	  $(STUBS)/thalren_native-stubs/__init__.pyi docs/api.md

# Rewrites core/text/unicode_tables.inc from the Unicode Character Database files
# (Debian's unicode-data, which the bootstrap installs).
unicode-tables: venv
	$(PY) scripts/gen_unicode_tables.py

# The stubs against the built module (stubtest), and a typed user script
# against the stubs (mypy --strict), then run. Each tool's lines carry its name.
typecheck: build
	@build_dir=$$(scripts/bootstrap.sh | tail -1); \
	out=$$(PYTHONPATH=$$build_dir:$(STUBS) $(PY) -m mypy.stubtest thalren_native \
	  --allowlist $(STUBS)/stubtest-allowlist.txt 2>&1); status=$$?; \
	printf '%s\n' "$$out" | sed 's/^/stubtest (type stubs vs the built module): /'; [ $$status = 0 ] || exit 1; \
	out=$$(PYTHONPATH=$(STUBS) $(PY) -m mypy --strict examples/typed_user.py 2>&1); status=$$?; \
	printf '%s\n' "$$out" | sed 's/^/mypy --strict (examples\/typed_user.py vs the stubs): /'; [ $$status = 0 ] || exit 1; \
	PYTHONPATH=$$build_dir $(PY) examples/typed_user.py >/dev/null

# The GoogleTest programs, one summary line; a failing program's full output.
cpp-test: build
	@build_dir=$$(scripts/bootstrap.sh | tail -1); programs=0; tests=0; \
	for t in $$build_dir/test_*; do \
	  [ -x "$$t" ] || continue; \
	  out=$$("$$t" --gtest_brief=1 2>&1) || { printf '%s\n' "$$out"; echo "C++ engine tests: FAILED in $$t"; exit 1; }; \
	  n=$$(printf '%s\n' "$$out" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests*\..*/\1/p'); \
	  programs=$$((programs + 1)); tests=$$((tests + $${n:-0})); \
	done; \
	echo "C++ engine tests (GoogleTest): $$tests passed in $$programs programs"

demo: build
	$(PY) examples/agent_turn.py

bench:
	@BENCH=1 scripts/bootstrap.sh >/dev/null
	$(PY) bench/run.py $(FAMILIES)

# A manylinux wheel (and the sdist) in dist/, checked in a fresh venv with the
# system copies of the bundled libraries hidden (see scripts/wheel.sh).
wheel:
	@WHEEL=1 scripts/bootstrap.sh >/dev/null
	scripts/wheel.sh

# The wheel for each of WHEEL_PYTHONS, side by side in dist/, each built and checked
# from its own venv (.venv-3.12, .venv-3.13, as .ci/run names them).
WHEEL_PYTHONS ?= 3.12 3.13
wheels:
	@for v in $(WHEEL_PYTHONS); do \
	  echo "wheels: Python $$v"; \
	  PYTHON=python$$v VENV=.venv-$$v $(MAKE) --no-print-directory wheel || exit 1; \
	done; \
	echo "wheels: dist/ holds"; ls -1 dist/thalren_native-*

# The tests against a build instrumented with AddressSanitizer and UBSan. The
# sanitizer runtimes (and the C++ runtime, so that exceptions unwind through the
# interceptors) are preloaded into the uninstrumented interpreter; huge
# allocations must fail with MemoryError instead of aborting.
test-asan:
	@scripts/bootstrap.sh >/dev/null
	@SANITIZE=1 scripts/bootstrap.sh >/dev/null
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so) $$(g++ -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONMALLOC=malloc THALREN_SANITIZED=1 \
	PYTHONPATH=build/asan $(PY) -m pytest -q -p no:cacheprovider tests $(PYTEST_ARGS)

# The libFuzzer targets (tests/fuzz), built with clang into build/fuzz: each
# searches for FUZZ_SECONDS (FUZZ_TARGETS="json yaml" picks some); fuzz-ci runs
# each a fixed number of inputs with a fixed seed (scripts/fuzz.sh).
FUZZ_SECONDS ?= 300
fuzz:
	@FUZZ=1 scripts/bootstrap.sh >/dev/null
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh $(FUZZ_TARGETS)

fuzz-ci:
	@FUZZ=1 scripts/bootstrap.sh >/dev/null
	scripts/fuzz.sh --ci $(FUZZ_TARGETS)

clean:
	rm -rf build dist
