import os

import pytest

import thalren_native

# Tests that make allocations fail for real (address-space limits on a child). GCC's
# AddressSanitizer aborts the process in a throwing operator new even with
# allocator_may_return_null=1, and reserves address space of its own, so the sanitizer run
# (`make test-asan` sets THALREN_SANITIZED=1) leaves them out by name. Results known in
# advance to be too large need no such care: they fail before anything is allocated.
ALLOCATION_FAILURE_TESTS = {
    "test_a_pool_that_cannot_start_raises_an_exception_and_recovers",
    "test_memory_limit_of_the_process_is_honoured",
}


def pytest_collection_modifyitems(config, items):
    if os.environ.get("THALREN_SANITIZED") != "1":
        return
    skip = pytest.mark.skip(reason="allocation failure aborts under AddressSanitizer")
    for item in items:
        if item.originalname in ALLOCATION_FAILURE_TESTS:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def tn():
    return thalren_native
