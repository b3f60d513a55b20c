#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The words of an upload, and the blanks and tabs that stood between them.
struct upload_words {
  bool ok = false;  // false: a quote in the upload argument is not closed
  std::vector<std::string> words;
  // gaps[i] comes before words[i]; the last one follows the last word.
  std::vector<std::string> gaps;
};

// Reads the upload argument, up to its first end of line, as the shell
// would with quoting only: blanks and tabs split words, '...' keeps all,
// "..." keeps all but \" \\ \$ \` (which stand for the second character),
// and a backslash outside quotes keeps the next character. Nothing expands
// or acts as an operator. Each later argument, also up to its first end of
// line, is one more word, one blank after what comes before it.
upload_words read_upload_words(
    std::string_view argument,
    const std::vector<std::string_view>& later_arguments = {});

// The words written back for the shell, in the gaps as read: a word of safe
// characters as it is, an empty word as '', any other single-quoted.
std::string quote_upload_words(const upload_words& upload);

}  // namespace launcher
