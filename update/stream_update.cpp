#include "update/stream_update.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "bootcfg/bank_state.h"
#include "bootcfg/partition_table.h"
#include "bootcfg/rollback_floor.h"
#include "package/rollback_index.h"
#include "bootcfg/run_context.h"
#include "common/transcript.h"
#include "common/progress.h"
#include "common/report.h"
#include "common/text_field.h"
#include "env/env_store.h"
#include "package/image_source.h"
#include "package/package_admission.h"
#include "package/package_header.h"
#include "package/proven_package.h"
#include "package/stream_image.h"
#include "platform/mtd.h"
#include "platform/platform.h"
#include "update/cache_flush.h"
#include "update/image_record.h"
#include "update/nand_writer.h"
#include "update/spi_writer.h"
#include "update/target_listing.h"
#include "update/update_engine.h"
#include "update/update_plan.h"

namespace upfw {
namespace {

// How far behind the furthest byte it read a NAND write may go back: to
// the start of the block it programs (a page programmed once more, a block
// retired), and one batch on from there.
std::size_t nand_window(const UpdateTarget& target) {
    constexpr std::size_t kLargestBlock = 512 * 1024;  // when the device cannot say
    sys::Fd device(sys::open(target.dev_path, O_RDONLY));
    mtd::Info info{};
    const bool known = device.valid() && mtd::get_info(device.get(), info) == 0 && info.erasesize != 0;
    return (known ? std::size_t{info.erasesize} : kLargestBlock) + kNandBatchSize;
}

// Reads a whole image into memory, as the stream gives it.
ImageRead hold_image(StreamImage& image, std::vector<std::uint8_t>& bytes, std::size_t window) {
    for (std::uint64_t pos = 0; pos < bytes.size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window, bytes.size() - pos));
        const ImageRead r = image.read(std::span(bytes).subspan(static_cast<std::size_t>(pos), n), pos);
        if (!r.complete()) return r;
        pos += n;
    }
    return {};
}

SlotRead slot_read(const StreamImage& image, const ImageRead& end) {
    SlotRead read;
    read.complete = image.complete() && end.complete();
    read.error = read.complete ? 0 : (end.error != 0 ? end.error : ENODATA);
    read.crc = image.crc();
    return read;
}

// Reports the bytes taken from the stream as the phase "receive", beside
// the writers' phases, for as long as it lives.
class ReceiveProgress {
public:
    explicit ReceiveProgress(ProvenPackage& package) : stream_(package.stream()) {
        meter_.begin(package.path(), "receive", package.stream_length(), false);
        meter_.set_done(stream_.state().delivered);
        stream_.on_delivered([this](std::uint64_t delivered) { meter_.set_done(delivered); });
    }
    ~ReceiveProgress() { stream_.on_delivered({}); }
    ReceiveProgress(const ReceiveProgress&) = delete;
    ReceiveProgress& operator=(const ReceiveProgress&) = delete;

    void finish() {
        meter_.set_done(stream_.state().delivered);
        meter_.end();
    }

private:
    PackageStream& stream_;
    ProgressMeter meter_;
};

}  // namespace

int update_from_stream(const PackageInput& input, RunContext& run) {
    ProvenPackage package(input, ProofRequest{.images = false, .signature = true, .progress = false});
    if (package.report_header() != 0) {
        say_err("image_get_header_info faild!\n");
        return RESULT_FAILED;
    }
    const UpdatePlan plan = plan_update(package, admit_package(package, run, /*compatibility=*/false), run);
    if (const int refused = carry_out_admission(plan.admission, false); refused != 0) return refused;
    return carry_out_streamed_plan(package, plan, run.env);
}

int carry_out_streamed_plan(ProvenPackage& package, const UpdatePlan& plan, EnvStore& env) {
    if (const int begun = begin_plan(plan, env); begun != RESULT_SUCCESS) return begun;

    const PackageHeader& header = package.header();
    PackageStream& stream = package.stream();
    std::array<SlotRead, kSlotCount> reads{};
    std::array<std::vector<std::uint8_t>, kSlotCount> held;  // images written in place, until proven
    std::vector<std::size_t> bank_written;
    bool marked = false;
    std::uint64_t at = kHeaderSize;  // stream position
    ReceiveProgress receive(package);
    for (const std::size_t slot : slots_in_stream_order(header)) {
        const PackageEntry& entry = header.entries[slot];
        if (stream.skip(entry.offset - at) != entry.offset - at) break;  // the stream stopped
        at = std::uint64_t{entry.offset} + entry.size;
        const UpdateTarget& target = plan.targets[slot];
        const bool chosen = target.selected == 1;
        const std::size_t window = chosen && is_bank_slot(slot) ? nand_window(target) : PackageStream::kStreamBuffer;
        StreamImage image(stream, entry.size, window);
        ImageRead end;
        if (chosen && is_bank_slot(slot)) {
            print_target(target);
            if (!marked) {
                if (mark_bank_not_bootable(env, plan.new_bank) != 0) return RESULT_PTB_FAILED;
                marked = true;
            }
            (void)flush_caches();
            const int written = nand_write_image(image, target, false);
            (void)flush_caches();
            // A write that stopped short because the stream did is the
            // package's fault, told by the checks below; any other failure
            // (also one after the image's last byte came) is the flash's.
            if (written != 0) {
                if (image.complete() || package.stream_error() == 0) return write_failure_result(slot);
                end = {.end = ImageReadEnd::Failed, .error = package.stream_error()};
            } else {
                bank_written.push_back(slot);
            }
        } else if (chosen) {
            // Bounded by the partition: the plan held the image against it.
            held[slot].resize(entry.size);
            end = hold_image(image, held[slot], window);
        } else {
            end = image.take_rest();
        }
        reads[slot] = slot_read(image, end);
        if (!reads[slot].complete) break;
    }

    // Everything read, the signature, the floor and every image's CRC are
    // checked, in the order a package file's are.
    package.complete_stream(reads);
    receive.finish();
    if (const Verdict verdict = package.signature_verdict(env); verdict.refused()) {
        say_err("%s\n", verdict.reason.c_str());
        return verdict.code;
    }
    PackageProofs proofs;
    Transcript verification;
    const int verified = package.verify_images(proofs, verification, ProvenPackage::ImageCheck::Crcs);
    verification.print();
    if (verified != 0) {
        say_err("Verify update firmware faild!\n");
        return RESULT_VERIFY_FAILED;
    }

    // Proven: the images written in place, from memory, in slot order.
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        const UpdateTarget& target = plan.targets[slot];
        if (target.selected != 1 || is_bank_slot(slot)) continue;
        print_target(target);
        (void)flush_caches();
        MemoryImage image(held[slot], reads[slot].crc);
        const int written = slot == kBldSlot || slot == kBld2Slot ? spi_write_image(image, target)
                                                                  : nand_write_image(image, target, true);
        // The image's record, as the plan decided it, right after its write.
        const bool recorded = written == 0 && store_image_record(env, slot, target, plan.records[slot],
                                                                 plan.record_ver_warnings[slot]) == 0;
        if (!recorded) return write_failure_result(slot);
        (void)flush_caches();
    }

    // The bank's records, decided by the plan, join the save that switches
    // to it.
    std::vector<std::string> texts;
    texts.reserve(bank_written.size());
    for (const std::size_t slot : bank_written) {
        if (!plan.records[slot]) {
            say_err("Not valid image, exit without update ptb!\n");
            return write_failure_result(slot);
        }
        texts.push_back(format_partition_record(*plan.records[slot]));
    }
    std::vector<EnvSetting> records;
    for (std::size_t i = 0; i < bank_written.size(); ++i) {
        records.push_back({field_text(plan.targets[bank_written[i]].part_name), texts[i]});
    }
    return activate_new_bank(plan, env, rollback_floor_after_update(env, package.signature()), records);
}

}  // namespace upfw
