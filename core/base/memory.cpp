// The memory this process may use, and the check that refuses larger results.
#include "base/memory.hpp"

#include "base/errors.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace thalren::memory {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Results this small are allocated without asking: reading the limits costs
// more than such a result, and no limit worth the name is below it.
constexpr std::uint64_t kAlwaysFits = std::uint64_t{16} << 20;

// The first line of a small file, or "" when it cannot be read.
std::string first_line(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return {};
  char buffer[64];
  const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  std::string_view text(buffer, got);
  return std::string(text.substr(0, text.find('\n')));
}

// A limit file's number; "max" (v2's "no limit") and anything unreadable mean
// no limit.
std::uint64_t read_limit(const std::string& path) {
  const std::string text = first_line(path);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return kUnlimited;
  return value;
}

// The lowest `file` limit from `dir` + `path` up to `dir`.
std::uint64_t lowest_up_the_tree(const std::string& dir, std::string path, const char* file) {
  std::uint64_t lowest = kUnlimited;
  while (true) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    lowest = std::min(lowest, read_limit(dir + path + "/" + file));
    if (path.empty()) break;
    path.erase(path.rfind('/') + 1);
  }
  return lowest;
}

bool names_memory(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

std::uint64_t rlimit(int resource) {
  struct rlimit limit {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t physical_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kUnlimited;
  return saturating_size(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

std::string read_text(const char* path) {
  std::FILE* f = std::fopen(path, "re");
  if (f == nullptr) return {};
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20)) text.append(buffer, got);
  std::fclose(f);
  return text;
}

}  // namespace

std::uint64_t saturating_size(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0, sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return kUnlimited;
  return sum;
}

std::uint64_t cgroup_limit(std::string_view proc_self_cgroup, const std::string& root) {
  std::uint64_t lowest = kUnlimited;
  // Lines "hierarchy-id:controllers:path"; v2's has id 0 and no controllers.
  while (!proc_self_cgroup.empty()) {
    const std::size_t eol = proc_self_cgroup.find('\n');
    const std::string_view line = proc_self_cgroup.substr(0, eol);
    proc_self_cgroup.remove_prefix(eol == std::string_view::npos ? proc_self_cgroup.size() : eol + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (line.substr(0, first) == "0" && controllers.empty()) {
      // Unified hierarchy: mounted at the root itself, or beside v1 ones.
      for (const char* dir : {"", "/unified"}) {
        lowest = std::min(lowest, lowest_up_the_tree(root + dir, path, "memory.max"));
      }
    } else if (names_memory(controllers)) {
      lowest = std::min(lowest, lowest_up_the_tree(root + "/memory", path, "memory.limit_in_bytes"));
    }
  }
  return lowest;
}

std::uint64_t usable_bytes() {
  std::uint64_t limit = physical_bytes();
  limit = std::min(limit, cgroup_limit(read_text("/proc/self/cgroup"), "/sys/fs/cgroup"));
  limit = std::min(limit, rlimit(RLIMIT_AS));
  limit = std::min(limit, rlimit(RLIMIT_DATA));
  return limit;
}

void check_fits(std::uint64_t bytes, std::string_view what) {
  if (bytes <= kAlwaysFits) return;
  const std::uint64_t limit = usable_bytes();
  if (bytes <= limit) return;
  const std::string size = bytes == kUnlimited ? "more than " + std::to_string(bytes) : std::to_string(bytes);
  throw MemoryError(std::string(what) + " needs " + size + " bytes, more than the " + std::to_string(limit) +
                    " bytes this process may use");
}

}  // namespace thalren::memory
