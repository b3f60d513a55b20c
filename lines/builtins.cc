#include "lines/builtins.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "lines/program.h"

namespace lines {

namespace fs = std::filesystem;

namespace {

enum exit_status : int { exit_success = 0, exit_failure = 1 };

// The system's words for an error, as strerror gives them on every system:
// "No such file or directory".
std::string reason(const std::error_code& error) {
  return error.default_error_condition().message();
}

std::string reason(std::errc error) {
  return std::make_error_code(error).message();
}

// Reads a whole file in binary; false with the reason.
bool read_file(const std::string& name, std::string& out, std::string& why) {
  const fs::path path = fs::u8path(name);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) {
    why = reason(error);
    return false;
  }
  if (status.type() == fs::file_type::not_found) {
    why = reason(std::errc::no_such_file_or_directory);
    return false;
  }
  if (fs::is_directory(status)) {
    why = reason(std::errc::is_a_directory);
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int saved = errno;
    why = saved != 0 ? reason(std::error_code(saved, std::generic_category()))
                     : reason(std::errc::permission_denied);
    return false;
  }
  constexpr std::size_t chunk = 1 << 16;
  while (in) {
    const std::size_t have = out.size();
    out.resize(have + chunk);
    in.read(&out[have], static_cast<std::streamsize>(chunk));
    out.resize(have + static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    why = reason(std::errc::io_error);
    return false;
  }
  return true;
}

// Options are not built in: a word that begins with '-' is one, as it would
// be for the utility.
bool refuse_options(std::string_view name,
                    const std::vector<std::string>& operands,
                    std::ostream& errors) {
  for (const std::string& operand : operands) {
    if (operand.empty() || operand[0] != '-') continue;
    errors << name << ": option '" << operand << "' is not built in\n";
    return true;
  }
  return false;
}

int cat(const std::vector<std::string>& operands, builtin_streams& streams) {
  if (refuse_options("cat", operands, streams.errors)) return exit_failure;
  if (operands.empty()) {
    streams.output.append(streams.input);
    return exit_success;
  }
  int status = exit_success;
  for (const std::string& name : operands) {
    std::string why;
    if (read_file(name, streams.output, why)) continue;
    streams.errors << "cat: " << name << ": " << why << '\n';
    status = exit_failure;
  }
  return status;
}

void add_lines(std::string_view text, std::vector<std::string_view>& lines) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

int sort(const std::vector<std::string>& operands, builtin_streams& streams) {
  if (refuse_options("sort", operands, streams.errors)) return exit_failure;
  std::vector<std::string> texts;
  for (const std::string& name : operands) {
    std::string why;
    texts.emplace_back();
    if (read_file(name, texts.back(), why)) continue;
    // Nothing is sorted when an input is missing.
    streams.errors << "sort: cannot read: " << name << ": " << why << '\n';
    return exit_failure;
  }
  std::vector<std::string_view> lines;
  if (operands.empty()) add_lines(streams.input, lines);
  for (const std::string& text : texts) add_lines(text, lines);
  // string_view compares as unsigned bytes, as in the C locale.
  std::sort(lines.begin(), lines.end());
  for (std::string_view line : lines) streams.output.append(line) += '\n';
  return exit_success;
}

bool copy_one(const std::string& source, const std::string& target,
              std::ostream& errors) {
  std::error_code error;
  const fs::file_status status = fs::status(fs::u8path(source), error);
  if (error || status.type() == fs::file_type::not_found) {
    errors << "cp: cannot stat '" << source << "': "
           << (error ? reason(error)
                     : reason(std::errc::no_such_file_or_directory))
           << '\n';
    return false;
  }
  if (fs::is_directory(status)) {
    errors << "cp: -r not specified; omitting directory '" << source << "'\n";
    return false;
  }
  // Opening the target would empty the source.
  if (fs::equivalent(fs::u8path(source), fs::u8path(target), error)) {
    errors << "cp: '" << source << "' and '" << target
           << "' are the same file\n";
    return false;
  }
  std::string bytes;
  std::string why;
  if (!read_file(source, bytes, why)) {
    errors << "cp: cannot open '" << source << "' for reading: " << why << '\n';
    return false;
  }
  handle file;
  if (!open_for_output(target, file, why)) {
    errors << "cp: cannot create regular file '" << target << "': " << why
           << '\n';
    return false;
  }
  if (!write_all(file, bytes, why)) {
    errors << "cp: error writing '" << target << "': " << why << '\n';
    return false;
  }
  return true;
}

int cp(const std::vector<std::string>& operands, builtin_streams& streams) {
  if (refuse_options("cp", operands, streams.errors)) return exit_failure;
  if (operands.size() < 2) {
    if (operands.empty())
      streams.errors << "cp: missing file operand\n";
    else
      streams.errors << "cp: missing destination file operand after '"
                     << operands[0] << "'\n";
    return exit_failure;
  }
  const std::string& target = operands.back();
  std::error_code error;
  const bool into_directory = fs::is_directory(fs::u8path(target), error);
  if (operands.size() > 2 && !into_directory) {
    streams.errors << "cp: target '" << target << "' is not a directory\n";
    return exit_failure;
  }
  int status = exit_success;
  for (std::size_t i = 0; i + 1 < operands.size(); ++i) {
    const std::string& source = operands[i];
    std::string to = target;
    if (into_directory) {
      if (to.back() != '/') to += '/';
      to += fs::u8path(source).filename().u8string();
    }
    if (!copy_one(source, to, streams.errors)) status = exit_failure;
  }
  return status;
}

int rm(const std::vector<std::string>& operands, builtin_streams& streams) {
  if (operands.empty() || operands[0] != "-f") {
    streams.errors << "rm: only 'rm -f' is built in\n";
    return exit_failure;
  }
  const std::vector<std::string> files(operands.begin() + 1, operands.end());
  if (refuse_options("rm", files, streams.errors)) return exit_failure;
  int status = exit_success;
  for (const std::string& name : files) {
    const fs::path path = fs::u8path(name);
    std::error_code error;
    const fs::file_status link = fs::symlink_status(path, error);
    // -f: a file that is not there, or a path through a file, is no error.
    if (link.type() == fs::file_type::not_found) continue;
    if (!error && fs::is_directory(link))
      error = std::make_error_code(std::errc::is_a_directory);
    if (!error) fs::remove(path, error);
    if (!error || error == std::errc::no_such_file_or_directory) continue;
    streams.errors << "rm: cannot remove '" << name << "': " << reason(error)
                   << '\n';
    status = exit_failure;
  }
  return status;
}

}  // namespace

bool is_builtin(std::string_view name) {
  return name == "cp" || name == "rm" || name == "cat" || name == "sort";
}

int run_builtin(const std::vector<std::string>& words,
                builtin_streams& streams) {
  const std::vector<std::string> operands(words.begin() + 1, words.end());
  const std::string& name = words[0];
  if (name == "cat") return cat(operands, streams);
  if (name == "sort") return sort(operands, streams);
  if (name == "cp") return cp(operands, streams);
  return rm(operands, streams);
}

}  // namespace lines
