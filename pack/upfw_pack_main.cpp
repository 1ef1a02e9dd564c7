/*
 * Passes argv and SOURCE_DATE_EPOCH to upfw_pack_main and exits with its status.
 */
#include <cstdlib>

#include "pack/upfw_pack.h"

int main(int argc, char* argv[]) { return upfw::upfw_pack_main(argc, argv, std::getenv("SOURCE_DATE_EPOCH")); }
