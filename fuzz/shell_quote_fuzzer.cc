// The quoted forms of an argument piece and of the upload argument must give
// a POSIX sh exactly the intended words and nothing it could act on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/sh_words.h"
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
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both texts come from program arguments, which end at a NUL.
  text = text.substr(0, text.find('\0'));

  const std::vector<std::string> argument_words =
      sh_words::argument_words(text);
  const std::string quoted = runner::quote_argument(text);
  sh_words::parse_result parsed = sh_words::parse(quoted);
  FUZZ_CHECK(parsed.ok);
  FUZZ_CHECK(parsed.words == argument_words);

  const std::vector<std::string> upload_words = sh_words::upload_words(text);
  const std::string upload = runner::quote_upload_argument(text);
  parsed = sh_words::parse(upload);
  FUZZ_CHECK(parsed.ok);
  FUZZ_CHECK(parsed.words == upload_words);

  // Composed the way the programs do it, through one stream that lives
  // across compositions: no text of an earlier input may show up. Arguments
  // holding an end of line are refused before any composition.
  static runner::command_runner commands;
  if (text.find('\n') == std::string_view::npos) {
    const std::string& line =
        runner::compose(commands, runner::literal{"cp "},
                        runner::argument{text}, runner::literal{" ./"});
    parsed = sh_words::parse(line);
    FUZZ_CHECK(parsed.ok);
    std::vector<std::string> expected = with_command("cp", argument_words);
    expected.push_back("./");
    FUZZ_CHECK(parsed.words == expected);
  }
  const std::string& upload_line = runner::compose(
      commands, runner::literal{"./tool "}, runner::literal{upload});
  parsed = sh_words::parse(upload_line);
  FUZZ_CHECK(parsed.ok);
  FUZZ_CHECK(parsed.words == with_command("./tool", upload_words));

  // A run composes a few dozen commands; millions of inputs would make the
  // never-emptied stream outgrow the fuzzer's memory limit.
  if (commands.command_stream.tellp() > (1 << 20)) {
    commands.command_stream.str({});
    commands.command_stream.clear();
  }
  return 0;
}
