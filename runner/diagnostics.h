#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace runner {

// The program's name in front of its own lines; set once at start.
void set_program_name(std::string_view name);
std::string_view program_name();

// Where every error, warning and note line goes: standard error, unless a
// test gives another stream.
void set_diagnostics(std::ostream& out);
std::ostream& diagnostics();

// "PROGRAM: error: MESSAGE", and the same with "warning" and "note".
void report_error(std::string_view message);
void report_warning(std::string_view message);
void report_note(std::string_view message);
// "PROGRAM: MESSAGE", for what the program says of its own progress.
void report(std::string_view message);
// A line as it stands, such as the "ERROR: " lines of a failed run.
void print_line(std::string_view line);

struct stop_record;

// Says so ("PROGRAM: error: VERB by signal N WHERE") when there is a stop or an
// interrupt (a signal other than 0), and gives 128 + its signal; gives 0
// otherwise. The line ends "; its processes were killed after 5 s" when
// a command's processes outlived the stop.
int report_stop(const stop_record& stop);

// At a program's end: `status`, unless a stop or an interrupt was recorded
// and not yet reported; then says so and gives 128 + its signal.
int stop_status_or(int status);

}  // namespace runner
