#include "runner/diagnostics.h"

#include <cassert>
#include <iostream>

#include "runner/command.h"
#include "runner/output.h"
#include "runner/signals.h"

namespace runner {

namespace {

std::string name = "program";
std::ostream* sink = &std::cerr;

void program_line(std::string_view kind, std::string_view message) {
  std::string line(name);
  line.append(": ").append(kind).append(message);
  print_line(line);
}

}  // namespace

void set_program_name(std::string_view program) { name = program; }
std::string_view program_name() { return name; }

void set_diagnostics(std::ostream& out) { sink = &out; }
std::ostream& diagnostics() { return *sink; }

void report_error(std::string_view message) {
  program_line("error: ", message);
}
void report_warning(std::string_view message) {
  program_line("warning: ", message);
}
void report_note(std::string_view message) { program_line("note: ", message); }
void report(std::string_view message) { program_line("", message); }

void print_line(std::string_view line) { write_line(*sink, line); }

namespace {

// "VERB by signal N WHERE" for a stop or an interrupt: while running, or
// after running, the command that started last, before the first command,
// or what the program was waiting for.
std::string stop_message(const stop_record& stop) {
  std::string text = stop.interrupt ? "interrupted" : "stopped";
  text += " by signal " + std::to_string(stop.signal);
  const std::string& last = last_started_line();
  switch (stop.during) {
    case activity::running:
      return text + " while running: " + last;
    case activity::idle:
      return text + (last.empty() ? " before the first command"
                                  : " after running: " + last);
    case activity::waiting_for_lock:
    case activity::reading_check_list:
      return text + " " + activity_where(stop.during);
  }
  return text;
}

}  // namespace

int end_status(int status, int command_interrupt) {
  if (status != status_stopped) return status;
  stop_record stop = recorded_stop();
  if (stop.signal == 0) stop = {command_interrupt, true, activity::running};
  // A phase says it stopped only after a stop, or after a command's
  // interrupt.
  assert(stop.signal != 0);
  std::string message = stop_message(stop);
  if (group_killed_after_stop())
    message += "; its processes were killed after " +
               std::to_string(stop_grace_seconds) + " s";
  report_error(message);
  return 128 + stop.signal;
}

}  // namespace runner
