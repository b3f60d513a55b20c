#pragma once

#include <string>

namespace runner {

// Changes into the package directory. On failure tells why and gives false:
// the tools' relative paths must never resolve anywhere else.
bool enter_package_directory(const std::string& dir);

// How taking the package directory's lock ended.
enum class lock_result {
  held,     // the lock is held, or the file system has none and the run
            // goes on without
  failed,   // it cannot be had; the program said why
  stopped,  // a stop or an interrupt came while waiting for it
};

// Locks the current directory, which is the package directory `dir`:
// exclusive for a run that writes images, shared for one that reads them.
// Says once when it has to wait for another run, and waits until the lock
// is free or a stop or an interrupt comes. The lock lasts until the program
// ends; no command inherits it.
lock_result lock_package_directory(const std::string& dir, bool shared);

}  // namespace runner
