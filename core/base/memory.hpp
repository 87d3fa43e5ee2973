// How much memory this process may use, and refusing results larger than that.
//
// A function whose result size is known before it is built (a matrix of
// n x m values, chunks whose lengths are already counted) asks here first:
// a result that cannot fit fails at once with MemoryError naming its size,
// instead of allocating until the process is killed (a cgroup's limit ends it
// with no exception at all).
//
// The limit is the lowest of: physical memory; the memory limit of the
// process's cgroup and every cgroup above it (v2 "memory.max", v1
// "memory.limit_in_bytes"); and the soft address-space and data-segment
// limits (RLIMIT_AS, RLIMIT_DATA). It is read on each check that needs it,
// since limits can change while the process runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace thalren::memory {

// What a value costs once the caller holds it as an object: the object and
// its slot in a list. Functions add these to their own copy when they count a
// result.
inline constexpr std::uint64_t kFloatObjectBytes = 24 + 8;
inline constexpr std::uint64_t kIntObjectBytes = 32 + 8;
inline constexpr std::uint64_t kStrObjectBytes = 56 + 8;  // the header only; characters come on top

// The limit described above, in bytes (UINT64_MAX when nothing can be read).
std::uint64_t usable_bytes();

// Throws MemoryError "<what> needs <bytes> bytes, more than the <limit> bytes
// this process may use" when `bytes` exceeds usable_bytes(). Sizes below a few
// mebibytes pass without reading any limit.
void check_fits(std::uint64_t bytes, std::string_view what);

// a * b + c, or UINT64_MAX when that does not fit: a size that overflows is
// simply too large.
std::uint64_t saturating_size(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0);

// The lowest memory limit of the cgroups named in `proc_self_cgroup` (the text
// of /proc/self/cgroup) under the hierarchy mounted at `root` (normally
// /sys/fs/cgroup), from the cgroup itself up to the hierarchy's root; UINT64_MAX
// when none is set or readable. For tests.
std::uint64_t cgroup_limit(std::string_view proc_self_cgroup, const std::string& root);

}  // namespace thalren::memory
