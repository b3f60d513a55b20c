#pragma once

#include <ostream>

namespace launcher {

// Answers --help or --version given as the only argument, on `out`.
// Returns false, having printed nothing, for every other call.
bool answer_request(int argc, const char* const* argv, std::ostream& out);

}  // namespace launcher
