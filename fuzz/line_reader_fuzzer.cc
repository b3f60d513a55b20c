// The line runner's reader must read every line the programs write into
// exactly the words they meant, and any text without a crash: an argument
// piece quoted for the assembler, the upload's words as the launcher writes
// them, and text that sh reads as plain words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/sh_words.h"
#include "launcher/upload_words.h"
#include "lines/reader.h"
#include "runner/shell_quote.h"

namespace {

// The words of a line read as one command without patterns, or none.
bool plain_words(const lines::read_result& read,
                 std::vector<std::string>& words) {
  if (!read.ok() || read.commands.size() != 1 || read.output_file) return false;
  for (const lines::word& w : read.commands[0].words) {
    if (w.is_pattern()) return false;
    words.push_back(w.text);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Any text: read, or refused with a reason, and what is read holds up.
  const lines::read_result any = lines::read_line(input);
  FUZZ_CHECK(any.ok() != !any.refusal.empty());
  if (any.ok()) {
    FUZZ_CHECK(any.commands.size() == 1 || any.commands.size() == 2);
    for (const lines::command& c : any.commands) {
      FUZZ_CHECK(!c.words.empty());
      for (const lines::word& w : c.words)
        for (std::size_t at : w.stars)
          FUZZ_CHECK(at < w.text.size() && w.text[at] == '*');
    }
  }

  const std::vector<std::string_view> arguments =
      sh_words::program_arguments(input);
  const std::string_view text = arguments.front();
  const std::vector<std::string_view> later(arguments.begin() + 1,
                                            arguments.end());

  // Text that sh reads as plain words gives the same words. An end of line,
  // which the programs never write, is refused even inside quotes.
  const bool one_line = text.find('\n') == std::string_view::npos;
  const sh_words::parse_result shell = sh_words::parse(text);
  if (shell.ok && one_line) {
    std::vector<std::string> words;
    FUZZ_CHECK(
        plain_words(lines::read_line("./tool " + std::string(text)), words));
    words.erase(words.begin());
    FUZZ_CHECK(words == shell.words);
  }

  // An argument piece as the assembler quotes it stays one word.
  if (!text.empty() && one_line) {
    std::vector<std::string> words;
    FUZZ_CHECK(plain_words(
        lines::read_line("cp " + runner::quote_argument(text) + " ./x"),
        words));
    FUZZ_CHECK(words ==
               (std::vector<std::string>{"cp", std::string(text), "./x"}));
  }

  // The upload's words come back as the launcher read them.
  const launcher::upload_words upload =
      launcher::read_upload_words(text, later);
  if (upload.ok) {
    std::vector<std::string> words;
    FUZZ_CHECK(plain_words(
        lines::read_line("./tool " + launcher::quote_upload_words(upload)),
        words));
    words.erase(words.begin());
    FUZZ_CHECK(words == upload.words);
  }
  return 0;
}
