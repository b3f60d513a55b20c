#include "launcher/run.h"
#include "runner/output.h"

int main(int argc, char** argv) {
  return runner::finish_output(launcher::run(argc, argv));
}
