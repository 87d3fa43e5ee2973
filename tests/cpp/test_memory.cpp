// The memory limit read from cgroup files, and the size check built on it.
#include "base/memory.hpp"

#include "base/errors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace thalren::memory {
namespace {

// The largest uint64 value, which these tests expect both for "no limit" and for a size that
// overflowed.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// A scratch cgroup tree, removed afterwards.
class CgroupTree : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so each test gets its own fresh directory; if creation
  // fails, the ASSERT stops the test.
  void SetUp() override {
    char pattern[] = "/tmp/thalren-cgroup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // relative starts with "/" because it is appended to root_, and parent directories are created
  // first so that nested cgroup paths can be written.
  void write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = root_ + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  std::string root_;
};

// For a "0::" line, each directory from the path up to the root is read and the lowest limit wins,
// with "max" meaning none. With /a at 3000 and /a/b at max the result is 3000; setting b to 2000
// gives 2000.
TEST_F(CgroupTree, UnifiedHierarchyTakesTheLowestLimitUpTheTree) {
  write("/memory.max", "max\n");
  write("/a/memory.max", "3000\n");
  write("/a/b/memory.max", "max\n");
  EXPECT_EQ(cgroup_limit("0::/a/b\n", root_), 3000u);
  write("/a/b/memory.max", "2000\n");
  EXPECT_EQ(cgroup_limit("0::/a/b\n", root_), 2000u);
  EXPECT_EQ(cgroup_limit("0::/\n", root_), kNone);  // the root: "max"
}

TEST_F(CgroupTree, UnifiedHierarchyBesideVersionOneMounts) {
  write("/unified/svc/memory.max", "4096");
  EXPECT_EQ(cgroup_limit("0::/svc\n", root_), 4096u);
}

// Version-one lines name a comma-separated controller list; only a list containing "memory"
// selects a path, which is read under the "memory" directory.
TEST_F(CgroupTree, VersionOneMemoryController) {
  write("/memory/memory.limit_in_bytes", "9223372036854771712\n");  // what "unlimited" reads as
  write("/memory/docker/x/memory.limit_in_bytes", "536870912\n");
  EXPECT_EQ(cgroup_limit("5:cpu,cpuacct:/docker/x\n4:memory:/docker/x\n0::/\n", root_), 536870912u);
  EXPECT_EQ(cgroup_limit("4:cpuset,memory:/docker/x\n", root_), 536870912u);
  // A path that does not exist under the mount (another namespace's view):
  // the mount's own files still count.
  EXPECT_EQ(cgroup_limit("4:memory:/elsewhere\n", root_), 9223372036854771712u);
  EXPECT_EQ(cgroup_limit("4:cpu:/docker/x\n", root_), kNone);  // no memory controller named
}

// Trailing junk after digits, empty or colon-less cgroup text, and a missing root all give kNone.
TEST_F(CgroupTree, UnreadableOrMalformedMeansNoLimit) {
  write("/memory.max", "12abc\n");
  EXPECT_EQ(cgroup_limit("0::/\n", root_), kNone);
  EXPECT_EQ(cgroup_limit("", root_), kNone);
  EXPECT_EQ(cgroup_limit("garbage without colons\n0:\n", root_), kNone);
  EXPECT_EQ(cgroup_limit("0::/\n", root_ + "/missing"), kNone);
}

// Products that would pass the uint64 range, such as 2^32 times 2^32, give kNone instead of a
// wrapped value.
TEST(MemoryCheck, SizesSaturateInsteadOfWrapping) {
  EXPECT_EQ(saturating_size(3, 4, 5), 17u);
  EXPECT_EQ(saturating_size(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kNone);
  EXPECT_EQ(saturating_size(kNone, 1, 1), kNone);
}

TEST(MemoryCheck, RefusesWhatCannotFitAndNamesTheSize) {
  EXPECT_NO_THROW(check_fits(1024, "small"));
  EXPECT_LE(usable_bytes(), saturating_size(std::uint64_t{1} << 50, 1));  // at most physical memory
  try {
    check_fits(kNone - 1, "the result of f");
    FAIL() << "no MemoryError";
  } catch (const MemoryError& e) {
    const std::string message = e.what();
    // rfind with position 0 checks the prefix; the size appears in decimal, and the limit's value
    // is left unchecked.
    EXPECT_EQ(message.rfind("the result of f needs 18446744073709551614 bytes, more than the ", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(" bytes this process may use")) << message;
  }
  EXPECT_THROW(check_fits(kNone, "x"), MemoryError);
}

}  // namespace
}  // namespace thalren::memory
