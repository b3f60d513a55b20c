#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// The rows of a table that cannot run here. A test with any ends as
// skipped, naming them, after its other rows have run: no row is left out
// without a word, and a failure of another row still fails the test.
class row_skips {
 public:
  void add(const std::string& row, const std::string& why) {
    names_ += (names_.empty() ? "" : "; ") + row + " (" + why + ")";
  }
  // At the end of the test.
  void report() const {
    if (!names_.empty()) GTEST_SKIP() << "rows not run: " << names_;
  }

 private:
  std::string names_;
};

}  // namespace test_support
