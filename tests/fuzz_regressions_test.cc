// The word parser the shell-quoting fuzzer trusts, pinned against a real sh.
// Every input a fuzzer finds becomes a case here too.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/sh_words.h"
#include "launcher/upload_words.h"
#include "runner/shell_quote.h"
#include "tests/support/process.h"

namespace {

using test_support::list_dir;
using test_support::read_file;
using test_support::run_process;
using test_support::temp_dir;

// The words a real sh makes of `text` after a command name, each printed
// with a NUL after it; a leading "x" keeps "no words" apart from one empty
// word. Runs in `cwd`.
std::vector<std::string> real_sh_words(const std::string& text,
                                       const std::string& cwd) {
  const auto run =
      run_process({"/bin/sh", "-c", "printf '%s\\0' x " + text}, cwd);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> words;
  std::string_view out = run.out;
  while (!out.empty()) {
    std::size_t end = out.find('\0');
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "output does not end in NUL: " << run.out;
      break;
    }
    words.emplace_back(out.substr(0, end));
    out.remove_prefix(end + 1);
  }
  if (words.empty() || words.front() != "x") {
    ADD_FAILURE() << "the leading word is missing: " << run.out;
    return words;
  }
  words.erase(words.begin());
  return words;
}

// Each seed of the shell-quoting fuzzer, quoted both ways, gives the parser
// and a real sh the same intended words, and nothing in it runs. A seed's
// NULs part the program arguments it stands for.
TEST(ShWords, SeedsQuotedAgreeWithARealShell) {
  const std::string corpus = FUZZ_CORPUS_DIR "/fuzz_shell_quote/";
  const std::vector<std::string> seeds = list_dir(corpus);
  ASSERT_FALSE(seeds.empty()) << corpus;
  temp_dir cwd;
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    const std::string content = read_file(corpus + seed);
    const std::vector<std::string_view> arguments =
        sh_words::program_arguments(content);
    const std::string_view text = arguments.front();
    const std::vector<std::string_view> later(arguments.begin() + 1,
                                              arguments.end());

    const launcher::upload_words read =
        launcher::read_upload_words(text, later);
    const sh_words::parse_result upload = sh_words::upload_words(text, later);
    EXPECT_EQ(read.ok, upload.ok);
    EXPECT_EQ(read.words, upload.words);

    struct form {
      const char* name;
      std::string quoted;
      std::vector<std::string> words;
    };
    std::vector<form> forms = {{"argument", runner::quote_argument(text),
                                sh_words::argument_words(text)}};
    if (read.ok)
      forms.push_back(
          {"upload", launcher::quote_upload_words(read), read.words});
    for (const form& f : forms) {
      SCOPED_TRACE(f.name);
      const sh_words::parse_result parsed = sh_words::parse(f.quoted);
      EXPECT_TRUE(parsed.ok) << f.quoted << " at " << parsed.error_at;
      EXPECT_EQ(parsed.words, f.words);
      EXPECT_EQ(real_sh_words(f.quoted, cwd.path), f.words) << f.quoted;
    }
  }
  EXPECT_EQ(list_dir(cwd.path), std::vector<std::string>{});
}

// Texts that use quoting alone, written by hand to reach each rule of the
// upload argument's reader: a real sh must make the same words of them.
TEST(ShWords, QuotedWordsAgreeWithARealShell) {
  struct row {
    std::string text;
    std::vector<std::string> words;
  } rows[] = {
      {"", {}},
      {"\t a  b\t", {"a", "b"}},
      {R"('' "" '""' "''")", {"", "", "\"\"", "''"}},
      {R"(a''""b "a b"c'd e' "")", {"ab", "a bcd e", ""}},
      {"'\t' \" \"", {"\t", " "}},
      {R"('\' '"' "'" 'a\"b')", {"\\", "\"", "'", "a\\\"b"}},
      {R"("\"\\\$\`" "\a\'\ \n\;")", {"\"\\$`", R"(\a\'\ \n\;)"}},
      {"\\a\\ b\\'\\\"\\\\ \\\tx", {"a b'\"\\", "\tx"}},
      {R"(\;\|\&\<\>\(\)\$x\`\*\?\[a]\~\#\!\{a,b\})",
       {";|&<>()$x`*?[a]~#!{a,b}"}},
      {R"("; | & < > ( ) * ? [a] ~ # ! {a,b}" '$x `y` $(z)')",
       {"; | & < > ( ) * ? [a] ~ # ! {a,b}", "$x `y` $(z)"}},
      {R"(a\)", {"a\\"}},
      {R"(\)", {"\\"}},
      {"\"\r\" \xc3\xa9", {"\r", "\xc3\xa9"}},
  };
  temp_dir cwd;
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const sh_words::parse_result read = sh_words::quoted_words(r.text);
    EXPECT_TRUE(read.ok) << read.error_at;
    EXPECT_EQ(read.words, r.words);
    EXPECT_EQ(real_sh_words(r.text, cwd.path), r.words);
  }
  EXPECT_EQ(list_dir(cwd.path), std::vector<std::string>{});
}

// Where the reader finds a quote unclosed, a real sh refuses the text too.
TEST(ShWords, UnclosedQuotesAreUnclosedToARealShell) {
  struct row {
    std::string text;
    std::size_t error_at;
  } rows[] = {
      {"it's", 2},    {"\"open", 0}, {R"(a "b\")", 2},
      {R"("a'b)", 0}, {"'a'b'", 4},  {R"(x \"y ")", 6},
  };
  temp_dir cwd;
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const sh_words::parse_result read = sh_words::quoted_words(r.text);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error_at, r.error_at);
    EXPECT_TRUE(read.words.empty());
    const auto run = run_process({"/bin/sh", "-c", "true " + r.text}, cwd.path);
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.err, "");
  }
}

// Texts the parser takes, written by hand to reach the corners of its
// syntax; a real sh must make the same words of them.
TEST(ShWords, AcceptedTextsAgreeWithARealShell) {
  struct row {
    std::string text;
    std::vector<std::string> words;
  } rows[] = {
      {"", {}},
      {" \t ", {}},
      {"''", {""}},
      {"'' ''", {"", ""}},
      {"a''b", {"ab"}},
      {"'a b'c 'd'", {"a bc", "d"}},
      {"\\'", {"'"}},
      {"'it'\\''s'", {"it's"}},
      {"\\'\\'x\\'", {"''x'"}},
      {"\t-p\t\tCOM3 ", {"-p", "COM3"}},
      {"'two\nlines' '\t;$`\"\\*~#'", {"two\nlines", "\t;$`\"\\*~#"}},
      {"a=b %@+:,./-_ =x", {"a=b", "%@+:,./-_", "=x"}},
      {"'\r' '\xc3\xa9'", {"\r", "\xc3\xa9"}},
  };
  temp_dir cwd;
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const sh_words::parse_result parsed = sh_words::parse(r.text);
    EXPECT_TRUE(parsed.ok) << parsed.error_at;
    EXPECT_EQ(parsed.words, r.words);
    EXPECT_EQ(real_sh_words(r.text, cwd.path), r.words);
  }
}

// A parser that let any of these through unquoted would hide the very
// faults the fuzzer looks for.
TEST(ShWords, RefusesWhatTheShellWouldActOn) {
  struct row {
    std::string text;
    std::size_t error_at;
  } rows[] = {
      {"a;b", 1},
      {"a|b", 1},
      {"a&", 1},
      {">f", 0},
      {"<f", 0},
      {"$x", 0},
      {"`x`", 0},
      {"(a)", 0},
      {"{a,b}", 0},
      {"*", 0},
      {"a?", 1},
      {"[a]", 0},
      {"~", 0},
      {"#c", 0},
      {"!x", 0},
      {"\"a\"", 0},
      {"a\\b", 1},
      {"a\\", 1},
      {"a\nb", 1},
      {"a\rb", 1},
      {"\vx", 0},
      {"\xc3\xa9", 0},
      {"'open", 0},
      {"ok 'a'b'", 7},
      {std::string("'a\0b'", 5), 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const sh_words::parse_result parsed = sh_words::parse(r.text);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error_at, r.error_at);
    EXPECT_TRUE(parsed.words.empty());
  }
}

}  // namespace
