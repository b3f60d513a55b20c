#pragma once

#include <string>
#include <string_view>

namespace runner {

// One argument as a single-quoted shell word; each ' becomes '\''.
// An empty text gives an empty result: the piece adds nothing.
std::string quote_argument(std::string_view text);

}  // namespace runner
