/*
 * Runs upfw-pack, which builds an upgrade package from one image file per slot. CommandLine fills
 * a Request with the slot table's defaults and applies options and SLOT=FILE arguments on top.
 * build_time chooses the header time. Packer reads each image once to open it, size it, place it
 * in a PackageLayout and compute its padded CRC. It then encodes the header and reads every image
 * a second time while writing it after the header; that second pass must reproduce each CRC, or
 * the output file is removed.
 */
#include "pack/upfw_pack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crc32.h"
#include "common/io.h"
#include "package/package_header.h"
#include "package/package_layout.h"
#include "package/slot_tables.h"
#include "platform/platform.h"

namespace upfw {
namespace {

constexpr const char* kProgram = "upfw-pack";
// Size of the one read buffer that is reused for every image read.
constexpr std::size_t kChunk = 64 * 1024;

constexpr const char* kUsage =
    "Usage: upfw-pack -o OUTPUT [OPTION]... SLOT=FILE...\n"
    "Builds an upgrade package from image files. SLOT is one of\n"
    "bld, ker, fs, cmd, jpg, bld2, tool; the images are stored in that order,\n"
    "each padded with 0xFF bytes to a multiple of 2048. The inputs are not changed.\n"
    "\n"
    "  -o, --output FILE        write the package to FILE\n"
    "      --version SLOT=A.B.C.D\n"
    "                           the slot's version: platform.major.minor.patch, each 0-255\n"
    "      --flag SLOT=N        the slot's flag word\n"
    "      --load-addr SLOT=N   the slot's load address\n"
    "      --date YYYY-MM-DD    the image date of every entry (default 2024-01-17)\n"
    "  -h, --help               show this help\n"
    "\n"
    "Numbers are decimal, or hexadecimal with 0x. Versions, flags and load\n"
    "addresses default to the updater's slot table. The build time in the header\n"
    "is SOURCE_DATE_EPOCH (seconds, taken as UTC) when that is set, otherwise the\n"
    "current local time.\n"
    "Exit status: 0 package written, 1 a file could not be read or written,\n"
    "2 bad command line.\n";

// A refused command line; its text is printed together with the usage, and the program exits with
// status 2.
struct UsageError {
    std::string text;
};

// Compares the name with slot_name for each slot index in turn; an unknown name gives nothing.
std::optional<std::size_t> slot_of(std::string_view name) {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (name == slot_name(slot)) return slot;
    }
    return std::nullopt;
}

// Accepts decimal, or hexadecimal after 0x, and the number must span the whole text. A value over
// 32 bits makes from_chars report out of range, so "0x100000000" is refused.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal number in [min, max] spanning all of `text`.
std::optional<unsigned> parse_decimal(std::string_view text, unsigned min, unsigned max) {
    unsigned value = 0;
    // Text longer than five characters is refused before parsing; five digits cover every range
    // used here, the largest being 9999.
    if (text.empty() || text.size() > 5) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

// "A.B.C.D", most significant first.
std::optional<std::uint32_t> parse_version(std::string_view text) {
    std::uint32_t version = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto byte = parse_decimal(text.substr(0, dot), 0, 255);
        if (!byte) return std::nullopt;
        version = version << 8 | *byte;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return version;
}

// "YYYY-MM-DD" as the entry date word.
std::optional<std::uint32_t> parse_date(std::string_view text) {
    // The fixed layout is checked first, then each field's range. For example, "2024-01-17" packs
    // as 2024 << 16 | 1 << 8 | 17 = 0x07E80111.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = parse_decimal(text.substr(0, 4), 0, 9999);
    const auto month = parse_decimal(text.substr(5, 2), 1, 12);
    const auto day = parse_decimal(text.substr(8, 2), 1, 31);
    if (!year || !month || !day) return std::nullopt;
    return *year << 16 | *month << 8 | *day;
}

// Filled by CommandLine: inputs[slot] stays empty for a slot without an image, and settings start
// from default_slot_settings.
struct Request {
    std::string output;
    std::array<std::string, kSlotCount> inputs;
    std::array<SlotSettings, kSlotCount> settings;
    // Which settings the command line gave, to refuse a second one.
    std::array<std::array<bool, 3>, kSlotCount> given{};
    bool help = false;
};

// Indexes the three flags that Request::given keeps for each slot.
enum Setting : std::size_t { kVersionSetting, kFlagSetting, kLoadAddrSetting };

class CommandLine {
public:
    // Defaults are loaded before parsing, so each option overrides only the field it names.
    explicit CommandLine(Request& request) : request_(request) {
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) request_.settings[slot] = default_slot_settings(slot);
    }

    std::optional<UsageError> parse(std::span<char* const> args) {
        bool options = true;
        bool date_given = false;
        // Arguments are handled in order and an error returns at once. Help stops parsing without
        // checking the arguments after it, or running check().
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string_view arg = args[i];
            // After "--", and for any word not starting with '-' (a lone "-" included), the
            // argument is taken as an image given as SLOT=FILE.
            if (!options || arg.size() < 2 || arg[0] != '-') {
                if (auto error = image(arg)) return error;
                continue;
            }
            if (arg == "--") {
                options = false;
                continue;
            }
            if (arg == "-h" || arg == "--help") {
                request_.help = true;
                return std::nullopt;
            }
            // "--name=value", "--name value", "-o value", "-ovalue".
            std::string_view name = arg;
            std::optional<std::string_view> value;
            if (arg.starts_with("--")) {
                if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
                    name = arg.substr(0, eq);
                    value = arg.substr(eq + 1);
                }
            } else if (arg.size() > 2) {
                name = arg.substr(0, 2);
                value = arg.substr(2);
            }
            const bool known = name == "-o" || name == "--output" || name == "--version" || name == "--flag" ||
                               name == "--load-addr" || name == "--date";
            if (!known) return UsageError{"unknown option '" + std::string(name) + "'"};
            // Without an attached value, the next argument is taken whole as the value, even if it
            // starts with '-'.
            if (!value) {
                if (i + 1 == args.size()) return UsageError{"option '" + std::string(name) + "' needs a value"};
                value = args[++i];
            }
            std::optional<UsageError> error;
            if (name == "-o" || name == "--output") {
                if (!request_.output.empty()) return UsageError{"more than one output given"};
                if (value->empty()) return UsageError{"empty output file name"};
                request_.output = *value;
            } else if (name == "--date") {
                if (date_given) return UsageError{"more than one --date given"};
                date_given = true;
                const auto date = parse_date(*value);
                if (!date) return UsageError{"--date: '" + std::string(*value) + "' is not a date YYYY-MM-DD"};
                // The single date goes into every slot's settings, whether or not that slot has an
                // image.
                for (SlotSettings& s : request_.settings) s.date = *date;
            } else if (name == "--version") {
                error = setting(name, *value, kVersionSetting);
            } else if (name == "--flag") {
                error = setting(name, *value, kFlagSetting);
            } else {
                error = setting(name, *value, kLoadAddrSetting);
            }
            if (error) return error;
        }
        return check();
    }

private:
    // SLOT=TEXT: the slot and TEXT.
    std::optional<UsageError> split(std::string_view what, std::string_view arg, std::size_t& slot,
                                    std::string_view& text) {
        // what is empty for an image argument, which gives "is not SLOT=FILE", and is the option
        // prefix for a setting, which gives "is not SLOT=VALUE". The slot name stops at the first
        // '=', so the text after it may itself contain '='.
        const std::size_t eq = arg.find('=');
        if (eq == std::string_view::npos) {
            return UsageError{std::string(what) + "'" + std::string(arg) + "' is not SLOT=" +
                              (what.empty() ? "FILE" : "VALUE")};
        }
        const auto found = slot_of(arg.substr(0, eq));
        if (!found) {
            return UsageError{std::string(what) + "unknown slot '" + std::string(arg.substr(0, eq)) +
                              "' (bld, ker, fs, cmd, jpg, bld2, tool)"};
        }
        slot = *found;
        text = arg.substr(eq + 1);
        return std::nullopt;
    }

    std::optional<UsageError> image(std::string_view arg) {
        std::size_t slot = 0;
        std::string_view file;
        if (auto error = split("", arg, slot, file)) return error;
        // "bld=" names a slot but no file, and is refused as well.
        if (file.empty()) return UsageError{"no file given for slot " + std::string(slot_name(slot))};
        if (!request_.inputs[slot].empty()) {
            return UsageError{"more than one image given for slot " + std::string(slot_name(slot))};
        }
        request_.inputs[slot] = file;
        return std::nullopt;
    }

    std::optional<UsageError> setting(std::string_view option, std::string_view arg, Setting which) {
        const std::string what = std::string(option) + ": ";
        std::size_t slot = 0;
        std::string_view text;
        if (auto error = split(what, arg, slot, text)) return error;
        bool& given = request_.given[slot][which];
        // Refuses a second --version, --flag or --load-addr for the same slot, even when the value
        // is the same.
        if (given) return UsageError{what + "given twice for slot " + slot_name(slot)};
        given = true;
        SlotSettings& s = request_.settings[slot];
        if (which == kVersionSetting) {
            const auto version = parse_version(text);
            if (!version) return UsageError{what + "'" + std::string(text) + "' is not a version A.B.C.D (each 0-255)"};
            s.version = *version;
            return std::nullopt;
        }
        const auto number = parse_u32(text);
        if (!number) return UsageError{what + "'" + std::string(text) + "' is not a 32-bit number"};
        (which == kFlagSetting ? s.flag : s.load_addr) = *number;
        return std::nullopt;
    }

    // Runs after all arguments, so a setting may come before or after its slot's image.
    std::optional<UsageError> check() const {
        if (request_.output.empty()) return UsageError{"no output given (-o OUTPUT)"};
        bool any = false;
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            if (!request_.inputs[slot].empty()) {
                any = true;
                continue;
            }
            for (const bool given : request_.given[slot]) {
                if (given) return UsageError{"a setting for slot " + std::string(slot_name(slot)) + " without its image"};
            }
        }
        if (!any) return UsageError{"no image given (SLOT=FILE)"};
        return std::nullopt;
    }

    Request& request_;
};

// The build time for the header.
std::optional<struct tm> build_time(const char* source_date_epoch, std::string& error) {
    // Without SOURCE_DATE_EPOCH, the current time is broken down in local time. With it, the text
    // must be plain decimal seconds, broken down in UTC.
    if (!source_date_epoch) return sys::localtime(sys::now());
    const std::string_view text = source_date_epoch;
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds, 10);
    // A leading '-' is refused explicitly because from_chars accepts one for a signed type. The
    // max test keeps the cast below from truncating where time_t is narrower than 64 bits.
    if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size() ||
        seconds > std::numeric_limits<std::time_t>::max()) {
        error = "SOURCE_DATE_EPOCH: '" + std::string(text) + "' is not a number of seconds";
        return std::nullopt;
    }
    const auto t = static_cast<std::time_t>(seconds);
    struct tm utc {};
    // gmtime_r fails when the broken-down year does not fit, which happens for very large second
    // counts.
    if (!::gmtime_r(&t, &utc)) {
        error = "SOURCE_DATE_EPOCH: '" + std::string(text) + "' is out of range";
        return std::nullopt;
    }
    return utc;
}

// One image. Its descriptor stays open from the first pass to the second, so both passes read the
// same file, and dev and ino let write_package refuse an output that names it.
struct Input {
    std::size_t slot = 0;
    std::string path;
    sys::Fd fd;
    std::uint64_t size = 0;  // unpadded
    std::uint32_t crc = 0;   // of the padded image
    dev_t dev = 0;
    ino_t ino = 0;
};

class Packer {
public:
    explicit Packer(const Request& request) : request_(request), chunk_(kChunk) {}

    // Slots are visited in index order, which is the order in which the images are placed and
    // later written.
    bool run(const struct tm& when) {
        PackageLayout layout;
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            if (request_.inputs[slot].empty()) continue;
            Input& in = inputs_.emplace_back();
            in.slot = slot;
            in.path = request_.inputs[slot];
            if (!open_input(in)) return false;
            // The layout is given the padded size; a null entry means the images no longer fit in
            // a 4 GiB package.
            PackageEntry* entry = layout.place(slot, padded_size(in.size), request_.settings[slot]);
            if (!entry) return fail(in.path, "package larger than 4 GiB");
            std::uint32_t crc = 0;
            // First pass, writing nothing: only the CRC of the padded image is needed before the
            // header can exist.
            if (!copy_image(in, -1, crc)) return false;
            in.crc = crc;
            entry->crc = crc;
        }
        // The header is complete only once every entry is placed and has its CRC; stamping and
        // encoding then give the bytes written first.
        layout.stamp(when);
        return write_package(layout.encode());
    }

private:
    // Prints "upfw-pack: FILE: WHAT" to standard error and returns false, so a call can serve as
    // the return value.
    bool fail(const std::string& file, std::string_view what) {
        std::fprintf(stderr, "%s: %s: %.*s\n", kProgram, file.c_str(), static_cast<int>(what.size()), what.data());
        return false;
    }
    bool fail_errno(const std::string& file) { return fail(file, std::strerror(errno)); }

    bool open_input(Input& in) {
        in.fd = sys::Fd(sys::open(in.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.fd.valid()) return fail_errno(in.path);
        struct ::stat st {};
        if (sys::fstat(in.fd.get(), &st) != 0) return fail_errno(in.path);
        if (!S_ISREG(st.st_mode)) return fail(in.path, "not a regular file");
        if (st.st_size == 0) return fail(in.path, "empty image");
        in.size = static_cast<std::uint64_t>(st.st_size);
        in.dev = st.st_dev;
        in.ino = st.st_ino;
        return true;
    }

    // Reads the image and its padding, folding them into `crc`, and writes
    // them to `out` unless it is -1.
    bool copy_image(const Input& in, int out, std::uint32_t& crc) {
        std::uint64_t done = 0;
        while (done < in.size) {
            // Reads at most one chunk, and less for the last piece of the image.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), in.size - done));
            const ssize_t got = sys::pread(in.fd.get(), chunk_.data(), want, static_cast<std::int64_t>(done));
            if (got < 0) {
                // An interrupted read is retried at the same offset.
                if (errno == EINTR) continue;
                return fail_errno(in.path);
            }
            // Reaching end of file before the size fstat gave means the file shrank after it was
            // opened.
            if (got == 0) return fail(in.path, "changed while the package was built");
            const auto bytes = std::span<const std::uint8_t>(chunk_).first(static_cast<std::size_t>(got));
            crc = crc32_of(bytes, crc);
            if (out >= 0 && !write_all(out, bytes, ENOSPC).complete()) return fail_errno(request_.output);
            done += static_cast<std::size_t>(got);
        }
        // For example, padded to a multiple of 2048 as the usage text states, a 5000-byte image
        // becomes 6144 bytes, so 1144 fill bytes follow it and enter the CRC.
        const auto tail = static_cast<std::size_t>(padded_size(in.size) - in.size);
        if (tail > 0) {
            const std::vector<std::uint8_t> fill(tail, kImageFill);
            crc = crc32_of(fill, crc);
            if (out >= 0 && !write_all(out, fill, ENOSPC).complete()) return fail_errno(request_.output);
        }
        return true;
    }

    // Writes the header, then each image with its padding in placement order; the image bytes are
    // read again rather than kept from the first pass.
    bool write_package(const RawHeader& header) {
        const std::string& output = request_.output;
        // Truncating the output must not destroy an input.
        struct ::stat st {};
        // A missing output skips the test; an existing one is compared by device and inode against
        // every input.
        if (sys::stat(output.c_str(), &st) == 0) {
            for (const Input& in : inputs_) {
                if (st.st_dev == in.dev && st.st_ino == in.ino) return fail(output, "is also an input file");
            }
        }
        sys::Fd out(sys::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!out.valid()) return fail_errno(output);
        bool ok = write_all(out.get(), header, ENOSPC).complete() || fail_errno(output);
        for (std::size_t i = 0; ok && i < inputs_.size(); ++i) {
            const Input& in = inputs_[i];
            std::uint32_t crc = 0;
            // Each image's CRC is recomputed from 0 while it is being written.
            ok = copy_image(in, out.get(), crc);
            // The image must be what the header's CRC describes.
            if (ok && crc != in.crc) ok = fail(in.path, "changed while the package was built");
        }
        // fsync runs before close so that a write error held back by the system is still reported.
        // Close is always checked, but reported only if nothing failed earlier.
        if (ok && sys::fsync(out.get()) != 0) ok = fail_errno(output);
        if (out.close() != 0 && ok) ok = fail_errno(output);
        // No half-written package is left behind.
        if (!ok) (void)sys::unlink(output.c_str());  // best effort: the failure is already reported
        return ok;
    }

    // The request belongs to upfw_pack_main and outlives the Packer it creates.
    const Request& request_;
    std::vector<Input> inputs_;
    std::vector<std::uint8_t> chunk_;
};

}  // namespace

// The caller supplies source_date_epoch. Command-line errors and a bad SOURCE_DATE_EPOCH give
// status 2, and a failed build gives 1.
int upfw_pack_main(int argc, char* const argv[], const char* source_date_epoch) {
    Request request;
    // argv[0] is skipped. An empty argument list reaches check(), which reports that no output was
    // given.
    const std::span<char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    if (const auto error = CommandLine(request).parse(args)) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error->text.c_str(), kUsage);
        return kPackExitUsage;
    }
    // parse returns at the help option before check() runs, so help needs no output or image.
    if (request.help) {
        std::fputs(kUsage, stdout);
        return kPackExitOk;
    }
    std::string error;
    const auto when = build_time(source_date_epoch, error);
    if (!when) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kPackExitUsage;
    }
    if (!Packer(request).run(*when)) return kPackExitFailed;
    // The device's compatibility check reads the platform from the boot
    // loader's slot: without one, update -u and -a refuse the package.
    if (request.inputs[kBldSlot].empty() && request.inputs[kBld2Slot].empty()) {
        std::fprintf(stderr,
                     "%s: warning: no boot-loader slot (bld, bld2): update -u and -a will refuse the package "
                     "(\"platform dismatch !\")\n"
                     "%s: add the installed boot loader, bld=FILE --version bld=A.B.C.D with its installed "
                     "version: it is checked, and written only when newer\n",
                     kProgram, kProgram);
    }
    return kPackExitOk;
}

}  // namespace upfw
