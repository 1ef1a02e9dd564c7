// One package, opened once and read once from its first byte on, before
// anything else uses it.
//
// The proof pass takes from the same bytes: the 2048-byte header (decoded
// once; every later step uses this decoded copy), the CRC-32 of every image
// and the keyed digest of each of its 64 KiB chunks under a key drawn for
// this run (package/image_chunks.h), and, when the signature is checked,
// the BLAKE2b-512 of the whole file, which the signature is checked
// against. Nothing is
// printed while it runs: each step that uses the package later reports what
// the pass found with the very messages it printed when it read the file
// itself, at the point of the run where it printed them. Image bytes read
// again later (to write or extract them) come through a CheckedImage
// (package/checked_image.h), which hands out a chunk only after its digest
// matched the slot's proof().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/blake2b.h"
#include "common/verdict.h"
#include "package/image_chunks.h"
#include "package/package_header.h"
#include "package/package_policy.h"
#include "package/package_stream.h"
#include "package/signature.h"
#include "platform/platform.h"
#include "upfw_records.h"

namespace upfw {

class EnvStore;
class Transcript;

struct ProofRequest {
    bool images = true;     // read through every image, not just the header
    bool signature = true;  // with keys provisioned, check the package's signature
    bool progress = true;   // on a terminal, a progress line per image verified
    // Record each image chunk's keyed digest, so that the images can be read
    // again through CheckedImage. An action that only reports (--test,
    // UPFW_verify) leaves it off: no image is read again, and without the
    // digests none could be.
    bool chunk_digests = true;
};

// Where a package comes from: a file by its path, or a stream (a pipe or a
// socket) read once, in order.
struct PackageInput {
    const char* path = nullptr;  // the package file; for a stream, the name shown ("-")
    int stream_fd = -1;          // >= 0: the stream (not owned)
    // The detached signature; empty: "<path>.minisig" beside the package.
    std::string signature_path;
    unsigned stall_seconds = 120;  // a stream: the longest wait for its next byte

    bool streamed() const { return stream_fd >= 0; }
    static PackageInput file(const char* path) {
        PackageInput input;
        input.path = path;
        return input;
    }
};

// What the pass read of one image (a slot with an offset and a size).
struct SlotRead {
    bool complete = false;  // every byte of the image was read
    int error = 0;          // else the errno of the read that stopped (ENODATA: the file ended)
    std::uint32_t crc = 0;  // CRC-32 of the bytes read
    std::vector<ChunkDigest> chunks;  // keyed digest of each chunk read, when complete
};

class ProvenPackage {
public:
    // Opens `path` and runs the pass.
    ProvenPackage(const char* path, ProofRequest request) : ProvenPackage(PackageInput::file(path), request) {}
    // Runs the pass on `input`. From a stream without `request.images`, the
    // pass stops after the header: the update then takes the images from
    // stream() as it writes them and hands what it read to
    // complete_stream(), which settles the proofs and the signature.
    ProvenPackage(const PackageInput& input, ProofRequest request);
    ProvenPackage(const ProvenPackage&) = delete;
    ProvenPackage& operator=(const ProvenPackage&) = delete;

    const char* path() const { return path_; }
    // The open package, for the later reads of image bytes (-1 when it
    // could not be opened).
    int fd() const { return fd_.get(); }
    bool opened() const { return fd_.valid() || stream_fd_ >= 0; }
    int open_errno() const { return open_errno_; }
    // Why it could not be opened, without the path: the system error, or
    // what stood under the name when it was no regular file.
    const std::string& open_problem() const { return open_problem_; }
    // The whole header was read.
    bool has_header() const { return header_errno_ == 0 && opened(); }
    const PackageHeader& header() const { return header_; }
    // The size fstat gave when the package was opened (0 when it failed);
    // the pass reads no further.
    std::uint64_t file_size() const { return file_size_; }

    // How a step takes the header: the listing, verification, extraction
    // and update read it (Read); the compatibility check asks no file
    // status (Check).
    enum class HeaderUse { Read, Check };
    // The header as a step gets it: 0, or -1 with its lines added to
    // `lines`: "Please input datafile", "open output imager" (preceded by
    // "<path>: not a regular file (a FIFO)" or "<path>: Is a directory"
    // when something else stood under the name), "fstat output imager", the
    // bad-size line or "read output imager" (Check: only the open and read
    // failures).
    int header_problem(Transcript& lines, HeaderUse use = HeaderUse::Read) const;
    // The same, its lines printed.
    int report_header() const;

    // Whether keys are provisioned, so that the signature is required.
    bool signature_required() const { return signature_.required; }
    // 0 when no key is provisioned or the signature verifies and the
    // package's rollback index is not below `env`'s floor; otherwise the
    // one-line reason on standard error and RESULT_SIGNATURE_INVALID (or
    // RESULT_ROLLBACK_REFUSED).
    int check_signature(const EnvStore& env) const;
    // The same as a value, printing nothing: the result code (0, -15, or
    // -16 for the rollback floor) and the line check_signature prints.
    Verdict signature_verdict(const EnvStore& env) const;
    // With keys: whether the signature verified, else why not (the line of
    // check_signature without its newline).
    bool signature_verified() const { return signature_verified_; }
    const std::string& signature_reason() const { return signature_reason_; }
    const PackageSignature& signature() const { return signature_; }

    // UPFW_verify's lines and outcome from what the pass read: every slot
    // verified_slot() accepts, in slot order, added to `lines`, then its CRC
    // compared ("read output imager" for an image the file does not hold,
    // "check_img_crc %s failed"; the changed_reason() line for a package
    // that changed size under the pass). Each slot checked is marked in `proofs`.
    // 0 or -1. `check` takes only the entries' lines, or only the CRCs.
    // A stream whose images are still to come (images_pending()): the
    // entries are added and nothing else is checked yet; the update checks
    // the CRCs once complete_stream() ran.
    enum class ImageCheck { Whole, Entries, Crcs };
    int verify_images(PackageProofs& proofs, Transcript& lines, ImageCheck check = ImageCheck::Whole) const;
    // A stream whose pass stopped after the header: its images, and with
    // keys its signature, are checked once the update read them.
    bool images_pending() const { return images_pending_; }
    // Why a stream cannot be read in one pass: two images to verify that
    // overlap, or one that starts inside the header; empty when it can.
    std::string stream_order_problem() const;
    // Why verify_images fails, as its last line says it (empty when it
    // does not).
    std::string verification_failure() const;

    // The proof of `slot`'s bytes as the pass read them: their CRC-32 and
    // their chunk digests. Not `checked` when the pass did not read the
    // whole image.
    ImageProof proof(std::size_t slot) const;
    const SlotRead& slot_read(std::size_t slot) const { return slots_[slot]; }

    // Read from a stream: read once, in order, and never again.
    bool streamed() const { return stream_ != nullptr; }
    // The stream, left after the header by a pass without images.
    PackageStream& stream() const { return *stream_; }
    // What the update read of each image from the stream (a slot it did
    // not reach: not complete, with the stream's error): reads the rest of
    // the stream up to the length the header gives, then settles the
    // slots' reads and, with keys, the signature over everything read.
    void complete_stream(const std::array<SlotRead, kSlotCount>& reads);
    // The errno of a stream that stopped (ENODATA: it ended early;
    // ETIMEDOUT: it stalled; EFBIG: longer than its header says), or 0.
    int stream_error() const;
    // The length the header gives a stream (the end of its last image).
    std::uint64_t stream_length() const { return stream_length_; }

    // Why the package is refused as changed under the pass (its size
    // differed from the one at open), or empty. It then proves no image, and
    // with keys it is the signature's refusal.
    const std::string& changed_reason() const { return changed_reason_; }

private:
    void open_package(const char* path);
    void run_pass(const ProofRequest& request);
    // With keys provisioned: the signature file and keys, checked before
    // any package byte. Whether the package is to be hashed.
    bool prepare_signature(const ProofRequest& request);
    // The last check of the signature, on the digest of everything read
    // (none: the package could not be read whole; `stop_errno` says why).
    void finish_signature(int stop_errno, const std::optional<Blake2b512::Digest>& digest);
    // Why a stream could not be read whole, for a person.
    std::string stream_problem(int err) const;
    void check_size_unchanged(const std::string& name);
    int open_failure(Transcript& lines) const;

    const char* path_;
    std::string signature_path_;
    sys::Fd fd_;
    int stream_fd_ = -1;  // a stream's descriptor (not owned)
    std::unique_ptr<PackageStream> stream_;
    std::uint64_t stream_length_ = 0;  // what the header says the stream holds
    unsigned stall_seconds_ = 0;
    PendingSignature pending_;
    bool hashing_ = false;
    bool images_pending_ = false;
    int open_errno_ = 0;
    std::string open_problem_;
    bool refused_kind_ = false;  // opened, but no regular file
    int stat_errno_ = 0;
    int header_errno_ = 0;
    std::uint64_t file_size_ = 0;
    PackageHeader header_{};
    std::array<SlotRead, kSlotCount> slots_{};
    PackageSignature signature_;
    bool signature_verified_ = false;
    std::string signature_reason_;
    std::string changed_reason_;
    ChunkKey chunk_key_{};
};

}  // namespace upfw
