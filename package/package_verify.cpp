/*
 * Reads the header and every image once, checking neither the signature nor chunk digests. It then
 * prints what verify_images found and returns -1 on any failure.
 */
#include "package/package_verify.h"

#include "common/transcript.h"
#include "package/proven_package.h"
#include "upfw.h"

extern "C" int UPFW_verify(const char* path, PartitionTable* /*table: the update hands it over; unused*/) {
    const upfw::ProvenPackage package(path, upfw::ProofRequest{.images = true, .signature = false, .chunk_digests = false});
    if (package.report_header() != 0) return -1;
    upfw::PackageProofs proofs{};
    upfw::Transcript lines;
    const int verified = package.verify_images(proofs, lines);
    lines.print();
    return verified;
}
