/*
 * Hands the command line to upfw::update_main; main then returns 0.
 */
#include "cli/run_sequence.h"

int main(int argc, char* argv[]) { upfw::update_main(argc, argv); }
