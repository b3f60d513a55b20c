#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace assembler {

enum class check_result { passed, refused, unreadable, stopped };

// Prints the list's path on `echo` and refuses the firmware when a listed
// symbol is in the map, after the refusal lines. A list that exists but cannot
// be read whole is unreadable, after an error line (a file named with a
// trailing slash too); one that does not exist passes. A stop or an interrupt
// ends the opening, the reading and the search.
check_result check_forbidden_symbols(const std::string& list_path,
                                     const std::vector<std::string_view>& map,
                                     std::ostream& echo);

}  // namespace assembler
