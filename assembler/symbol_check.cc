#include "assembler/assembler.h"

namespace assembler {

bool read_check_entry(std::istream& in, check_entry& entry) {
  entry.symbol.clear();
  entry.message.clear();
  // >> skips the white space in front of the symbol and stops right after it.
  if (!(in >> entry.symbol)) return false;
  if (!in.eof()) std::getline(in, entry.message);
  return true;
}

long find_symbol(const std::vector<std::string_view>& lines,
                 std::string_view symbol) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(symbol) != std::string_view::npos)
      return static_cast<long>(i);
  return -1;
}

bool check_forbidden_symbols(run_state& state) {
  state.input.open(state.check_list_path);
  std::ostream& out = *state.commands.echo;
  out << state.check_list_path << '\n';
  out.flush();
  if (!state.input.is_open()) return false;

  bool refused = false;
  check_entry entry;
  while (read_check_entry(state.input, entry)) {
    if (find_symbol(state.map_lines, entry.symbol) < 0) continue;
    std::ostream& err = *state.err;
    err << '\n';
    err.flush();
    err << "ERROR: " << entry.message << '\n';
    err.flush();
    err << '\n';
    err.flush();
    refused = true;
    break;
  }
  state.input.close();
  return refused;
}

}  // namespace assembler
