#include "package/proven_package.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/crc32.h"
#include "common/progress.h"
#include "common/regular_file.h"
#include "common/report.h"
#include "common/transcript.h"
#include "package/entry_report.h"
#include "package/package_verify.h"
#include "package/rollback_index.h"
#include "package/signature.h"
#include "package/trusted_keys.h"

namespace upfw {
namespace {

// A slot whose bytes the pass reads: one with an offset and a size (the
// extraction's notion of present; the update's verified_slot() is stricter).
bool has_image(const PackageEntry& e) { return e.offset != 0 && e.size != 0; }

std::uint64_t image_end(const PackageEntry& e) { return std::uint64_t{e.offset} + e.size; }

}  // namespace

ProvenPackage::ProvenPackage(const PackageInput& input, ProofRequest request)
    : path_(input.path), signature_path_(input.signature_path), stall_seconds_(input.stall_seconds) {
    if (input.streamed()) {
        // Opened already; its length is known only once it ends.
        stream_fd_ = input.stream_fd;
        file_size_ = UINT64_MAX;
        if (path_ == nullptr) path_ = "-";
    } else if (input.path == nullptr) {
        open_errno_ = EFAULT;
    } else {
        open_package(input.path);
    }
    if (!opened() && open_problem_.empty()) open_problem_ = std::strerror(open_errno_);
    run_pass(request);
}

// The package is opened by the rule for files from outside
// (common/regular_file.h): a FIFO cannot stall the open, and only a
// regular file is read, so that every read below is bounded by the size
// fstat gives here (a device such as /dev/zero would never end).
void ProvenPackage::open_package(const char* path) {
    fd_ = sys::Fd(sys::open(path, kOutsideFileFlags));
    if (!fd_.valid()) {
        open_errno_ = errno;
        return;
    }
    struct ::stat st {};
    if (sys::fstat(fd(), &st) != 0) {
        stat_errno_ = errno;
        return;
    }
    std::string reason;
    if (const int err = refuse_irregular(st, path, reason); err != 0) {
        fd_.reset();
        open_errno_ = err;
        open_problem_ = reason.substr(std::strlen(path) + 2);  // after "<path>: "
        refused_kind_ = true;
        return;
    }
    file_size_ = static_cast<std::uint64_t>(st.st_size);
}

bool ProvenPackage::prepare_signature(const ProofRequest& request) {
    const std::string name = path_ != nullptr ? path_ : "(no package)";
    if (!request.signature) return false;
    const TrustedKeys keys = load_trusted_keys();
    if (keys.state == KeyState::none) return false;
    signature_.required = true;
    if (!opened()) {
        signature_reason_ = name + ": " + open_problem_;
    } else if (stat_errno_ != 0) {
        // Without the size, the whole file cannot be read within bounds.
        signature_reason_ = name + ": " + std::strerror(stat_errno_);
    } else if (stream_fd_ >= 0 && signature_path_.empty()) {
        // No file can stand beside a stream: "-.minisig" would be whatever
        // lies in the working folder.
        signature_reason_ = name + ": a package from standard input needs its signature named by --signature FILE";
    } else if (Outcome<PendingSignature> read = read_package_signature(keys, name, signature_path_); !read) {
        signature_reason_ = read.reason();
    } else {
        pending_ = std::move(*read);
        return true;
    }
    return false;
}

void ProvenPackage::run_pass(const ProofRequest& request) {
    const std::string name = path_ != nullptr ? path_ : "(no package)";
    hashing_ = prepare_signature(request);
    if (!opened()) return;
    // A stream is hashed by its reader thread as its bytes arrive.
    if (stream_fd_ >= 0) {
        StreamLimits limits;
        limits.stall_ms = std::min(stall_seconds_, 86400u) * 1000u;
        stream_ = std::make_unique<PackageStream>(stream_fd_, limits, hashing_);
    }
    const bool hashing = hashing_ && !streamed();
    // No read goes past the size the file had when it was opened (just the
    // header when that size is unknown); a stream is bounded by its header.
    const std::uint64_t bound = streamed() ? UINT64_MAX : stat_errno_ == 0 ? file_size_ : kHeaderSize;

    // With the signature pending the whole file is read, else as far as
    // the images (when asked for) reach; the header first, by itself.
    Blake2b512 whole;
    std::array<std::unique_ptr<ChunkHasher>, kSlotCount> chunkers;
    const bool chunked = request.images && request.chunk_digests && draw_chunk_key(chunk_key_);
    RawHeader raw{};
    bool decoded = false;
    std::uint64_t limit = kHeaderSize;
    std::array<std::uint32_t, kSlotCount> crcs{};

    ProgressMeter meter;  // on a terminal only: the images being verified
    std::size_t shown = kSlotCount;
    const auto feed_slots = [&](std::span<const std::uint8_t> bytes, std::uint64_t at) {
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            const PackageEntry& e = header_.entries[slot];
            if (!has_image(e)) continue;
            const std::uint64_t begin = std::max<std::uint64_t>(at, e.offset);
            const std::uint64_t end = std::min<std::uint64_t>(at + bytes.size(), image_end(e));
            if (begin >= end) continue;
            // Both bounds lie inside `bytes`, so they fit its size type.
            const auto part = bytes.subspan(static_cast<std::size_t>(begin - at), static_cast<std::size_t>(end - begin));
            crcs[slot] = crc32_of(part, crcs[slot]);
            if (chunkers[slot]) chunkers[slot]->add(part);
            if (!request.progress || !verified_slot(e)) continue;
            if (slot != shown) {
                meter.begin(entry_name(e), "verify", e.size);
                shown = slot;
            }
            meter.set_done(end - e.offset);
        }
    };

    std::vector<std::uint8_t> chunk(kVerifyChunk);
    std::uint64_t pos = 0;
    int stop_errno = 0;
    for (;;) {
        const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), std::min(limit, bound) - pos);
        if (want == 0) break;
        const ssize_t got =
            streamed() ? static_cast<ssize_t>(stream_->read(std::span(chunk).first(static_cast<std::size_t>(want))))
                       : sys::read(fd(), chunk.data(), static_cast<std::size_t>(want));
        if (got == 0 && streamed()) {
            stop_errno = stream_error();
            if (stop_errno == 0) stop_errno = ENODATA;
            break;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            stop_errno = errno;
            break;
        }
        if (got == 0) {
            stop_errno = ENODATA;  // the file ended
            if (stat_errno_ == 0) {
                changed_reason_ = name + ": changed while it was read: it ended after " + std::to_string(pos) +
                                  " of its " + std::to_string(file_size_) + " bytes";
            }
            break;
        }
        const auto bytes = std::span<const std::uint8_t>(chunk).first(static_cast<std::size_t>(got));
        if (hashing) whole.update(bytes);
        if (pos < kHeaderSize) std::memcpy(raw.data() + pos, bytes.data(), bytes.size());
        if (decoded) feed_slots(bytes, pos);
        pos += static_cast<std::uint64_t>(got);
        if (!decoded && pos == kHeaderSize) {
            decode_package_header(raw, header_);
            decoded = true;
            std::uint64_t images_end = kHeaderSize;
            for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
                const PackageEntry& e = header_.entries[slot];
                if (!has_image(e)) continue;
                images_end = std::max(images_end, image_end(e));
                crcs[slot] = 0;
                if (chunked) chunkers[slot] = std::make_unique<ChunkHasher>(chunk_key_);
            }
            // An image may claim bytes of the header itself.
            feed_slots(raw, 0);
            limit = hashing ? UINT64_MAX : request.images ? images_end : kHeaderSize;
            if (streamed()) {
                // A stream is as long as its images reach: more is refused.
                stream_length_ = images_end;
                stream_->limit(images_end);
            }
        }
    }
    meter.end();
    // Read up to its size: the file ends there, as far as this run goes.
    if (stop_errno == 0 && pos < limit) stop_errno = ENODATA;
    if (decoded && stat_errno_ == 0 && changed_reason_.empty() && !streamed()) check_size_unchanged(name);
    // A stream shorter than a header is a package too small, as a file is.
    if (streamed() && !decoded && stop_errno == ENODATA) file_size_ = pos;

    if (!decoded) {
        header_errno_ = stop_errno != 0 ? stop_errno : ENODATA;
        header_ = PackageHeader{};
    } else {
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            const PackageEntry& e = header_.entries[slot];
            if (!has_image(e) || limit < image_end(e)) continue;
            SlotRead& r = slots_[slot];
            // A file that changed size under the pass proves none of its images.
            r.complete = pos >= image_end(e) && changed_reason_.empty();
            r.error = r.complete ? 0 : stop_errno;
            r.crc = crcs[slot];
            if (chunkers[slot] && r.complete) r.chunks = chunkers[slot]->finish();
        }
    }
    if (streamed()) {
        // Without the images the update reads them and completes the pass.
        images_pending_ = decoded && !request.images;
        if (decoded && request.images) {
            const std::optional<Blake2b512::Digest> digest = stream_->finish();
            const int err = stream_error();
            finish_signature(err, err == 0 ? digest : std::nullopt);
        } else if (!decoded) {
            finish_signature(stop_errno, std::nullopt);
        }
        return;
    }
    if (!hashing) return;
    finish_signature(stop_errno, stop_errno == ENODATA ? std::optional(whole.finish()) : std::nullopt);
}

void ProvenPackage::finish_signature(int stop_errno, const std::optional<Blake2b512::Digest>& digest) {
    if (!hashing_) return;
    const std::string name = path_ != nullptr ? path_ : "(no package)";
    if (!changed_reason_.empty()) {
        signature_reason_ = changed_reason_;
        return;
    }
    if (!digest) {
        signature_reason_ = name + ": " + (streamed() ? stream_problem(stop_errno) : std::strerror(stop_errno));
        return;
    }
    const Outcome<SignedPackage> signed_package = verify_package_digest(pending_, name, *digest);
    if (!signed_package) {
        signature_reason_ = signed_package.reason();
        return;
    }
    // The rollback index is part of what was signed: a malformed token
    // refuses the package like a bad signature.
    const std::string signature_name =
        signature_path_.empty() ? name + std::string(kSignatureSuffix) : signature_path_;
    const Outcome<std::uint32_t> index = rollback_index_of(signed_package->trusted_comment, signature_name);
    if (!index) {
        signature_reason_ = index.reason();
        return;
    }
    signature_.rollback_index = *index;
    signature_verified_ = true;
    signature_.digest = signed_package->digest;
    signature_.key_file = signed_package->key_file;
}

int ProvenPackage::stream_error() const {
    if (!stream_) return 0;
    const StreamState state = stream_->state();
    switch (state.end) {
    case StreamEnd::Stalled: return ETIMEDOUT;
    case StreamEnd::TooLong: return EFBIG;
    case StreamEnd::Failed: return state.error != 0 ? state.error : EIO;
    case StreamEnd::Ended: return state.received < stream_length_ ? ENODATA : 0;
    case StreamEnd::Open: return 0;
    }
    return EIO;
}

std::string ProvenPackage::stream_problem(int err) const {
    const StreamState state = stream_ ? stream_->state() : StreamState{};
    switch (err) {
    case ETIMEDOUT: return "nothing came for " + std::to_string(stall_seconds_) + " s: the stream stalled";
    case EFBIG: return "the stream runs on past the " + std::to_string(stream_length_) + " bytes its header gives";
    case ENODATA:
        return stream_length_ == 0 ? "the stream ended before its header was whole"
                                   : "the stream ended after " + std::to_string(state.received) + " of its " +
                                         std::to_string(stream_length_) + " bytes";
    default: return std::strerror(err != 0 ? err : EIO);
    }
}

std::string ProvenPackage::stream_order_problem() const {
    const std::vector<std::size_t> order = slots_in_stream_order(header_);
    const std::size_t count = order.size();
    const auto described = [&](std::size_t slot) {
        const PackageEntry& e = header_.entries[slot];
        char text[96];
        std::snprintf(text, sizeof text, "image %zu (%.*s, bytes 0x%08x-0x%08llx)", slot,
                      static_cast<int>(entry_name(e).size()), entry_name(e).data(), e.offset,
                      static_cast<unsigned long long>(image_end(e) - 1));
        return std::string(text);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const PackageEntry& e = header_.entries[order[i]];
        if (e.offset < kHeaderSize) return described(order[i]) + " starts inside the header";
        if (i > 0 && e.offset < image_end(header_.entries[order[i - 1]])) {
            return described(order[i]) + " overlaps " + described(order[i - 1]) +
                   ": a stream cannot be read back";
        }
    }
    return {};
}

void ProvenPackage::complete_stream(const std::array<SlotRead, kSlotCount>& reads) {
    images_pending_ = false;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (has_image(header_.entries[slot])) slots_[slot] = reads[slot];
    }
    const std::optional<Blake2b512::Digest> digest = stream_->finish();
    const int err = stream_error();
    finish_signature(err, err == 0 ? digest : std::nullopt);
}

void ProvenPackage::check_size_unchanged(const std::string& name) {
    struct ::stat st {};
    if (sys::fstat(fd(), &st) != 0) {
        changed_reason_ = name + ": " + std::strerror(errno);
    } else if (static_cast<std::uint64_t>(st.st_size) != file_size_) {
        changed_reason_ = name + ": changed while it was read: " + std::to_string(file_size_) + " bytes when opened, " +
                          std::to_string(static_cast<std::uint64_t>(st.st_size)) + " now";
    }
}

namespace {

// The pass's failure `err` as the system error printer reports it; -1.
// errno is left at `err`, as the printer leaves it.
int failure_line(Transcript& lines, int err, const char* prefix) {
    lines.err_errno(prefix, err);
    errno = err;
    return -1;
}

}  // namespace

int ProvenPackage::open_failure(Transcript& lines) const {
    // What stood under the name, when it was no regular file: one line.
    if (refused_kind_) lines.err("%s: %s\n", path_, open_problem_.c_str());
    return failure_line(lines, open_errno_, "open output imager");
}

int ProvenPackage::header_problem(Transcript& lines, HeaderUse use) const {
    if (use == HeaderUse::Check) {
        if (!opened()) return open_failure(lines);
        if (header_errno_ != 0) return failure_line(lines, header_errno_, "read output imager");
        return 0;
    }
    if (path_ == nullptr) {
        lines.err("Please input datafile\n");
        return -1;
    }
    if (!opened()) return open_failure(lines);
    if (stat_errno_ != 0) return failure_line(lines, stat_errno_, "fstat output imager");
    // Taken as unsigned, as the size is everywhere else in the format.
    if (file_size_ < kHeaderSize) {
        lines.err("Bad size: \"%s\" is no valid image\n", path_);
        return -1;
    }
    if (header_errno_ != 0) return failure_line(lines, header_errno_, "read output imager");
    return 0;
}

int ProvenPackage::report_header() const {
    Transcript lines;
    const int result = header_problem(lines);
    const int err = errno;
    lines.print();
    errno = err;
    return result;
}

Verdict ProvenPackage::signature_verdict(const EnvStore& env) const {
    if (!signature_.required) return {};
    // A stream's signature is checked once its last byte was read; what can
    // be checked before (the keys, the signature file) is.
    if (images_pending_ && hashing_) return {};
    if (!signature_verified_) return {RESULT_SIGNATURE_INVALID, signature_reason_};
    return rollback_floor_verdict(env, path_ != nullptr ? path_ : "(no package)", signature_.rollback_index);
}

int ProvenPackage::check_signature(const EnvStore& env) const {
    const Verdict verdict = signature_verdict(env);
    if (verdict.refused()) say_err("%s\n", verdict.reason.c_str());
    return verdict.code;
}

int ProvenPackage::verify_images(PackageProofs& proofs, Transcript& lines, ImageCheck check) const {
    const bool entries = check != ImageCheck::Crcs;
    const bool crcs = check != ImageCheck::Entries;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        const PackageEntry& e = header_.entries[slot];
        if (!verified_slot(e)) continue;
        if (entries) entry_lines(lines, e, SizeStyle::HexAndKib, true);
        if (images_pending_ || !crcs) continue;
        const SlotRead& r = slots_[slot];
        if (!changed_reason_.empty()) {
            lines.err("%s\n", changed_reason_.c_str());
            return -1;
        }
        if (!r.complete) return failure_line(lines, r.error != 0 ? r.error : ENODATA, "read output imager");
        if (r.crc != e.crc) {
            const std::string_view name = entry_name(e);
            lines.err("check_img_crc %.*s failed\n", static_cast<int>(name.size()), name.data());
            return -1;
        }
        proofs[slot] = proof(slot);
    }
    return 0;
}

std::string ProvenPackage::verification_failure() const {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        const PackageEntry& e = header_.entries[slot];
        if (!verified_slot(e)) continue;
        const SlotRead& r = slots_[slot];
        if (!changed_reason_.empty()) return changed_reason_;
        if (!r.complete) return std::string("read output imager: ") + std::strerror(r.error != 0 ? r.error : ENODATA);
        if (r.crc != e.crc) return "check_img_crc " + std::string(entry_name(e)) + " failed";
    }
    return {};
}

ImageProof ProvenPackage::proof(std::size_t slot) const {
    const SlotRead& r = slots_[slot];
    ImageProof p;
    // Without its chunk digests an image cannot be read again checked.
    p.checked = r.complete && !r.chunks.empty();
    if (!r.complete) p.read_error = r.error != 0 ? r.error : ENODATA;
    p.crc = r.crc;
    p.signed_package = signature_verified_;
    p.size = header_.entries[slot].size;
    p.chunk_key = chunk_key_;
    p.chunks = r.chunks;
    return p;
}

}  // namespace upfw
