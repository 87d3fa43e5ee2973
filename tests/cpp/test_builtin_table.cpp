// A built-in table that fails to build is an internal fault: whatever the
// builder throws (ValueError included) comes out as std::logic_error, never as
// an error the binding layer would show as the caller's mistake.
#include "base/builtin_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/errors.hpp"
#include "text/regex.hpp"

namespace thalren {
namespace {

TEST(BuiltinTable, ReturnsWhatTheBuilderBuilds) {
  const regex::Regex re = build_builtin_table("never", [] { return regex::Regex("a+"); });
  EXPECT_TRUE(re.is_match("baa"));
}

TEST(BuiltinTable, BrokenTableIsAnInternalFault) {
  try {
    build_builtin_table("Failed to compile test patterns", [] { return regex::Regex("(unclosed"); });
    FAIL() << "no exception";
  } catch (const ValueError&) {
    FAIL() << "a broken built-in table must not look like bad input";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to compile test patterns: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace thalren
