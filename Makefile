# All targets bootstrap first (Debian packages, .venv, tools, incremental build). The
# bootstrap reports each step it takes on stderr and is silent when nothing changed;
# the last line of its stdout is the build directory (`scripts/bootstrap.sh | tail -1`).
VENV ?= .venv
PY := $(VENV)/bin/python
export VENV

.PHONY: venv build test demo bench wheel test-asan fuzz fuzz-ci cpp-test stubs typecheck clean

venv build:
	@scripts/bootstrap.sh >/dev/null

test: build
	@$(PY) -c 'import sys, thalren_native as m; print(f"testing {m.__file__} on Python {sys.version.split()[0]}")'
	$(PY) -m pytest -q tests
	@$(MAKE) --no-print-directory cpp-test
	@$(MAKE) --no-print-directory typecheck

STUBS := python-bindings/stubs

# Rewrites the type stubs from the binding declarations (the test-only
# extension _thalren_stubgen, built next to the module).
stubs: build
	@build_dir=$$(scripts/bootstrap.sh | tail -1); \
	PYTHONPATH=$$build_dir $(PY) -c 'import sys, _thalren_stubgen; open(sys.argv[1], "w").write(_thalren_stubgen.stub_text())' \
	  $(STUBS)/thalren_native-stubs/__init__.pyi

# The stubs against the built module (stubtest), and a typed user script
# against the stubs (mypy --strict), then run.
typecheck: build
	@build_dir=$$(scripts/bootstrap.sh | tail -1); \
	PYTHONPATH=$$build_dir:$(STUBS) $(PY) -m mypy.stubtest thalren_native \
	  --allowlist $(STUBS)/stubtest-allowlist.txt && \
	PYTHONPATH=$(STUBS) $(PY) -m mypy --strict examples/typed_user.py && \
	PYTHONPATH=$$build_dir $(PY) examples/typed_user.py >/dev/null

cpp-test: build
	@build_dir=$$(scripts/bootstrap.sh | tail -1); \
	for t in $$build_dir/test_*; do [ -x "$$t" ] || continue; echo "$$t"; "$$t" --gtest_brief=1 || exit 1; done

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
