// Checks the stand-in pick and pad byte for byte: the image assembler's
// tests trust their output, so a fault here would hide one there.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Result {
  int status = -1;  // exit status, -1 if it did not exit normally
  std::string err;
};

class StandInTools : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const {
    return dir_.path + "/" + name;
  }

  Result run(const std::string& tool,
             const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::process_result p = test_support::run_process(argv, dir_.path);
    return {p.exit_status, p.err};
  }

  static std::string text(const std::string& file) {
    return test_support::read_file(file);
  }
  static Bytes bytes(const std::string& file) {
    const std::string content = test_support::read_file(file);
    return {content.begin(), content.end()};
  }
  static void put(const std::string& file, const Bytes& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  static bool exists(const std::string& file) {
    return test_support::file_exists(file);
  }

  static Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
      b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
  }

  test_support::temp_dir dir_;
};

// The arguments of a case, for the failure message.
std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "'" + a + "' ";
  return text;
}

const std::string kPick = PICK_PATH;
const std::string kPad = PAD_PATH;

TEST_F(StandInTools, PickRawKeepsExactlyTheRegionLength) {
  const Bytes in = counting(100);
  put(path("in"), in);
  struct Case {
    std::string start, end;
    std::size_t length;
  };
  for (const Case& c :
       {Case{"536870912", "536870960", 48}, Case{"0", "100", 100},
        Case{"4294967295", "4294967295", 0}}) {
    SCOPED_TRACE(c.start + ".." + c.end);
    Result r = run(kPick, {c.start, c.end, path("in"), path("out"), "raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes(path("out")),
              Bytes(in.begin(), in.begin() + static_cast<long>(c.length)));
  }
}

TEST_F(StandInTools, PickFinalPrefixesStartAndInputLengthLittleEndian) {
  // 258 bytes makes both length bytes non-zero; END plays no part.
  const Bytes in = counting(258);
  put(path("in"), in);
  Result r = run(kPick, {"305419896", "305419900", path("in"), path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Bytes want = {0x78, 0x56, 0x34, 0x12, 0x02, 0x01, 0x00, 0x00};
  want.insert(want.end(), in.begin(), in.end());
  EXPECT_EQ(bytes(path("out")), want);

  put(path("empty"), {});
  r = run(kPick, {"4294967295", "4294967295", path("empty"), path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes(path("out")), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST_F(StandInTools, PickInPlaceReadsBeforeWriting) {
  put(path("f"), {1, 2, 3});
  Result r = run(kPick, {"16", "16", path("f"), path("f")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes(path("f")), (Bytes{16, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}));

  put(path("g"), counting(10));
  r = run(kPick, {"0", "4", path("g"), path("g"), "raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes(path("g")), counting(4));
}

TEST_F(StandInTools, PickRejectsBadInputWithoutWritingOut) {
  put(path("in"), counting(16));
  const std::string in = path("in");
  const std::string out = path("out");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"0", "16", in},
      {"0", "16", in, out, "raw", "extra"},
      {"0", "16", in, out, "RAW"},
      {"0", "16", in, out, ""},
      {"", "16", in, out},
      {"-1", "16", in, out},
      {"+1", "16", in, out},
      {" 1", "16", in, out},
      {"1 ", "16", in, out},
      {"0x10", "16", in, out},
      {"12a", "16", in, out},
      {"0", "4294967296", in, out},
      {"0", "99999999999", in, out},
      {"17", "16", in, out},
      {"0", "17", in, out, "raw"},
      {"0", "16", path("missing"), out},
      {"0", "16", dir_.path, out},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(shown(args));
    Result r = run(kPick, args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, -1);
    EXPECT_EQ(r.err.rfind("pick: ", 0), 0u) << r.err;
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(StandInTools, PickReportsAnUnwritableOut) {
  put(path("in"), counting(16));
  for (const std::string& out : {path("no/such/dir/out"), dir_.path}) {
    SCOPED_TRACE(out);
    Result r = run(kPick, {"0", "16", path("in"), out, "raw"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind("pick: ", 0), 0u) << r.err;
  }
}

TEST_F(StandInTools, PadFillsWithErasedFlashUpToAMultiple) {
  struct Case {
    std::size_t size;
    std::string unit;
    std::size_t padded;
  };
  for (const Case& c :
       {Case{0, "16", 0}, Case{16, "16", 16}, Case{17, "16", 32},
        Case{1, "4096", 4096}, Case{5, "3", 6}, Case{7, "1", 7},
        Case{0, "4294967295", 0}}) {
    SCOPED_TRACE(std::to_string(c.size) + " to a multiple of " + c.unit);
    const Bytes original = counting(c.size);
    put(path("f"), original);
    Result r = run(kPad, {path("f"), c.unit});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Bytes want = original;
    want.resize(c.padded, 0xFF);
    EXPECT_EQ(bytes(path("f")), want);
  }
}

TEST_F(StandInTools, PadRejectsBadInputAndLeavesTheFileAlone) {
  const Bytes original = counting(5);
  put(path("f"), original);
  const std::string f = path("f");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {f},
      {f, "16", "16"},
      {f, "0"},
      {f, "-4"},
      {f, "abc"},
      {f, "4294967296"},
      {f, ""},
      {f, "0x10"},
      {path("missing"), "16"},
      {dir_.path, "16"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(shown(args));
    Result r = run(kPad, args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, -1);
    EXPECT_EQ(r.err.rfind("pad: ", 0), 0u) << r.err;
    EXPECT_EQ(bytes(f), original);
  }
  EXPECT_FALSE(exists(path("missing")));
}

}  // namespace
