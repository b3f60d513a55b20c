#pragma once

#include <string>
#include <string_view>

namespace runner {

// One argument as a single-quoted shell word; each ' becomes '\''.
// An empty text gives an empty result: the piece adds nothing.
std::string quote_argument(std::string_view text);

// The upload argument, kept as the words the shell would split it into:
// blanks and tabs stay as they are, a word of safe characters is copied,
// any other word is single-quoted. Text from the first end of line on is
// dropped.
std::string quote_upload_argument(std::string_view text);

}  // namespace runner
