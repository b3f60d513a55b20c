#include "assembler/run.h"

int main(int argc, char** argv) {
  assembler::run_state state;
  return assembler::run(state, argc, argv);
}
