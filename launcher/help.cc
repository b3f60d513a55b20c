#include "launcher/help.h"

#include "launcher/launcher.h"
#include "runner/command.h"

namespace launcher {

bool answer_request(int argc, const char* const* argv, std::ostream& out) {
  return runner::answer_help_or_version(
      program_name,
      "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT [ARGUMENT...]\n"
      "       upload_launcher --help | --version\n"
      "  PACKAGE_DIR      the package directory: the upload tool runs there\n"
      "  UPLOAD_ARGUMENT  the upload tool's options, as one argument of shell "
      "words\n"
      "  ARGUMENT         one more word for the upload tool, as it is\n",
      argc, argv, out);
}

}  // namespace launcher
