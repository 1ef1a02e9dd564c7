/*
 * Entry point of upfw-env: passes argc and argv on and returns its exit status.
 */
#include "pack/upfw_env.h"

int main(int argc, char* argv[]) { return upfw::upfw_env_main(argc, argv); }
