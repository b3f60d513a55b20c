#include "assembler/program.h"

int main(int argc, char** argv) { return assembler::run(argc, argv); }
