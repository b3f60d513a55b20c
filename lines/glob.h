#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lines/reader.h"

namespace lines {

// Whether `name` matches the last part of a path read with stars at the
// given positions (counted from the part's start), as sh matches: each star
// any run of bytes, every other byte itself, case counting. A name that
// begins with a dot matches only a part that begins with a literal dot.
bool matches(std::string_view part, const std::vector<std::size_t>& stars,
             std::string_view name);

// The words that one word stands for. A word with stars outside quotes
// gives the paths in its directory that its last part matches, in byte
// order ("." and ".." among them, as sh lists them), or itself when none
// does; any other word gives itself.
std::vector<std::string> expand(const word& w);

}  // namespace lines
