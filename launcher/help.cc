#include "launcher/help.h"

#include <string_view>

#include "launcher/launcher.h"

namespace launcher {

bool answer_request(int argc, const char* const* argv, std::ostream& out) {
  if (argc != 2) return false;
  const std::string_view request = argv[1];
  if (request == "--help") {
    out << "usage: upload_launcher PACKAGE_DIR UPLOAD_ARGUMENT [ARGUMENT...]\n"
           "       upload_launcher --help | --version\n"
           "  PACKAGE_DIR      the package directory: the upload tool runs "
           "there\n"
           "  UPLOAD_ARGUMENT  the upload tool's options, as one argument "
           "of shell words\n"
           "  ARGUMENT         one more word for the upload tool, as it is\n";
  } else if (request == "--version") {
    out << program_name << ' ' << FIT_VERSION << '\n';
  } else {
    return false;
  }
  out.flush();
  return true;
}

}  // namespace launcher
