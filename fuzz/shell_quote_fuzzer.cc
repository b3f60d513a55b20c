// The quoted forms of an argument piece and of the upload's words must give
// a POSIX sh exactly the intended words and nothing it could act on, and the
// upload argument must be read into the words a POSIX sh would make of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/sh_words.h"
#include "launcher/upload_words.h"
#include "runner/command.h"
#include "runner/shell_quote.h"

namespace {

std::vector<std::string> with_command(const char* name,
                                      std::vector<std::string> words) {
  words.insert(words.begin(), name);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // A program's arguments, which cannot hold a NUL: the first is the text
  // of an argument piece and the upload argument, the rest follow it.
  const std::vector<std::string_view> arguments = sh_words::program_arguments(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view text = arguments.front();
  const std::vector<std::string_view> later(arguments.begin() + 1,
                                            arguments.end());

  const std::vector<std::string> argument_words =
      sh_words::argument_words(text);
  const std::string quoted = runner::quote_argument(text);
  sh_words::parse_result parsed = sh_words::parse(quoted);
  FUZZ_CHECK(parsed.ok);
  FUZZ_CHECK(parsed.words == argument_words);

  // The launcher's reader makes the words the shell would, and writes them
  // so that the shell gets them back with nothing left to act on.
  const launcher::upload_words read = launcher::read_upload_words(text, later);
  const sh_words::parse_result shell = sh_words::upload_words(text, later);
  FUZZ_CHECK(read.ok == shell.ok);
  FUZZ_CHECK(read.words == shell.words);
  const std::string upload = launcher::quote_upload_words(read);
  parsed = sh_words::parse(upload);
  FUZZ_CHECK(parsed.ok);
  FUZZ_CHECK(parsed.words == read.words);
  // Text without quotes or backslashes keeps its layout in the echo.
  const std::string_view first_line = text.substr(0, text.find('\n'));
  if (read.ok && later.empty() &&
      first_line.find_first_of("'\"\\") == std::string_view::npos) {
    std::string layout;
    for (std::size_t i = 0; i < read.words.size(); ++i)
      layout += read.gaps[i] + read.words[i];
    layout += read.gaps.back();
    FUZZ_CHECK(layout == first_line);
  }

  // Composed the way the programs do it: the argument reaches the shell as
  // one word, and a piece with an end of line gives no line at all.
  const auto line = runner::compose(
      runner::literal{"cp "}, runner::argument{text}, runner::literal{" ./"});
  FUZZ_CHECK(line.has_value() == (text.find('\n') == std::string_view::npos));
  if (line) {
    parsed = sh_words::parse(*line);
    FUZZ_CHECK(parsed.ok);
    std::vector<std::string> expected = with_command("cp", argument_words);
    expected.push_back("./");
    FUZZ_CHECK(parsed.words == expected);
  }
  const auto upload_line =
      runner::compose(runner::literal{"./tool "}, runner::literal{upload});
  FUZZ_CHECK(upload_line.has_value());
  parsed = sh_words::parse(*upload_line);
  FUZZ_CHECK(parsed.ok);
  FUZZ_CHECK(parsed.words == with_command("./tool", read.words));
  return 0;
}
