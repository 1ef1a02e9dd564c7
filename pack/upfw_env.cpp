/*
 * Runs the upfw-env command. It parses the command line into a Request, then either builds a
 * partition image from a listing file or prints the listing held in an image or device dump. Build
 * checks the geometry first, reads the listing under a size cap, refuses it on any line error or
 * when it exceeds a copy, and removes the output file if writing fails. Dump reads at most both
 * copies, prints the chosen copy's entries, then parses its own output again to warn when that
 * output would not rebuild the same variables. Status 2 marks command-line problems, including an
 * unusable geometry; status 1 marks every later failure.
 */
#include "pack/upfw_env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io.h"
#include "env/env_devices.h"
#include "pack/env_listing.h"
#include "pack/env_partition.h"
#include "platform/platform.h"

namespace upfw {
namespace {

constexpr const char* kProgram = "upfw-env";
// More text than any copy could take, whatever its line ends.
constexpr std::uint64_t kMaxListing = 1u << 20;

constexpr const char* kUsage =
    "Usage: upfw-env build --size SIZE --erase-size SIZE -o IMAGE VARIABLES\n"
    "       upfw-env dump IMAGE\n"
    "build: writes the boot environment partition's image for the factory from\n"
    "VARIABLES, a text file of NAME=VALUE lines: the name up to the first '=',\n"
    "the value up to the line end, blanks and tabs included. Both copies hold\n"
    "the variables in the order given, sealed as the device's own first save\n"
    "leaves them; the rest of the partition is erased (0xFF).\n"
    "dump: prints the variables of the copy the device would use, from such an\n"
    "image or a dump of a device's environment partition, as NAME=VALUE lines.\n"
    "\n"
    "  -o, --output IMAGE     where build writes the image\n"
    "      --size SIZE        the environment partition's size\n"
    "      --erase-size SIZE  the flash's erase-block size\n"
    "  -h, --help             show this help\n"
    "\n"
    "SIZE is in bytes: decimal, or hexadecimal with 0x, either followed by k\n"
    "(KiB) or m (MiB). Lines with CR line ends, without '=', with an empty name,\n"
    "with a NUL byte or repeating a name are refused.\n"
    "Exit status: 0 done, 1 an input refused or a file that could not be read or\n"
    "written, 2 bad command line.\n";

// Filled by parse_command_line. After a successful Build parse, output, input, size and erase_size
// are all set; a Dump sets only input, and Help sets none of them.
struct Request {
    enum class Mode { None, Help, Build, Dump } mode = Mode::None;
    std::string output;
    std::string input;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> erase_size;
};

// Strips one k/K or m/M suffix before looking for a 0x prefix, so "0x20k" is 0x20 × 1024 = 32768
// and "128k" is 131072. A bare suffix or prefix leaves no digits and is refused. A value whose
// product with the unit would pass 2^64 − 1 is refused before the multiplication.
std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) unit = 1u << 10;
    if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) unit = 1u << 20;
    if (unit != 1) text.remove_suffix(1);
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    // from_chars takes no sign into an unsigned value and must consume every remaining character,
    // so "12 k" and "-1" are both refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || value > UINT64_MAX / unit) return std::nullopt;
    return value * unit;
}

// The command line, or the reason it is refused.
std::optional<std::string> parse_command_line(std::span<char* const> args, Request& request) {
    // args holds only the arguments after the program name, so its first element must be the
    // command or a help request.
    if (args.empty()) return "no command given (build or dump)";
    const std::string_view command = args[0];
    if (command == "-h" || command == "--help") {
        request.mode = Request::Mode::Help;
        return std::nullopt;
    }
    if (command == "build") {
        request.mode = Request::Mode::Build;
    } else if (command == "dump") {
        request.mode = Request::Mode::Dump;
    } else {
        return "unknown command '" + std::string(command) + "' (build or dump)";
    }
    std::vector<std::string_view> operands;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Help ends parsing at once, so the arguments after it are never checked.
        if (arg == "-h" || arg == "--help") {
            request.mode = Request::Mode::Help;
            return std::nullopt;
        }
        // After "--", every remaining argument is an operand, even one that starts with '-'.
        if (arg == "--") {
            for (++i; i < args.size(); ++i) operands.emplace_back(args[i]);
            break;
        }
        // A lone "-" and any word not starting with '-' are operands.
        if (arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        // An option with its value, given as "--opt VALUE" or "--opt=VALUE".
        std::string_view option = arg;
        std::optional<std::string_view> value;
        // Only long options split at '='. "-o=FILE" stays one unknown option, and "-oFILE" is not
        // taken apart.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Dump accepts no options, so any option given to it is reported as unknown.
        const bool known = request.mode == Request::Mode::Build &&
                           (option == "-o" || option == "--output" || option == "--size" || option == "--erase-size");
        if (!known) return "unknown option '" + std::string(option) + "'";
        if (!value) {
            if (i + 1 == args.size()) return "option '" + std::string(option) + "' needs a value";
            value = args[++i];
        }
        if (option == "-o" || option == "--output") {
            if (!request.output.empty()) return "more than one output given";
            if (value->empty()) return "empty output name";
            request.output = *value;
            continue;
        }
        // Any other known option is --size or --erase-size, and both share the given-twice and
        // parse checks.
        auto& target = option == "--size" ? request.size : request.erase_size;
        if (target) return "option '" + std::string(option) + "' given twice";
        target = parse_size(*value);
        if (!target) {
            return std::string(option) + ": '" + std::string(*value) + "' is not a size (e.g. 131072, 0x20000, 128k)";
        }
    }
    // Exactly one operand is allowed: the listing for build, the image for dump.
    if (operands.size() != 1) {
        return request.mode == Request::Mode::Build ? "one VARIABLES file expected" : "one IMAGE file expected";
    }
    request.input = operands[0];
    // Missing build options are checked only after all arguments, in this order, so a missing
    // output is reported before a missing size.
    if (request.mode == Request::Mode::Build) {
        if (request.output.empty()) return "no output given (-o IMAGE)";
        if (!request.size) return "no partition size given (--size SIZE)";
        if (!request.erase_size) return "no erase-block size given (--erase-size SIZE)";
    }
    return std::nullopt;
}

// Prints "upfw-env: FILE: WHAT" to standard error and returns false, so a caller can return it or
// chain it in one expression. %.*s is used because a string_view need not end in NUL.
bool fail(const std::string& file, std::string_view what) {
    std::fprintf(stderr, "%s: %s: %.*s\n", kProgram, file.c_str(), static_cast<int>(what.size()), what.data());
    return false;
}
// Must be called right after the failing call, before anything else can change errno.
bool fail_errno(const std::string& file) { return fail(file, std::strerror(errno)); }

// The bytes read, plus the file's device and inode, which write_output uses to tell whether the
// output names this same file.
struct InputFile {
    std::vector<std::uint8_t> bytes;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Reads at most `limit` bytes of `path`: a regular file (and, with
// `devices`, a character device such as an MTD partition), opened without
// blocking so that a FIFO cannot hang the program. `over_limit` is the
// refusal of a regular file larger than `limit`; without one the file's
// first `limit` bytes are read.
std::optional<InputFile> read_input(const std::string& path, std::uint64_t limit, bool devices,
                                    const char* over_limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the type test below then
    // refuses the FIFO.
    sys::Fd fd(sys::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return fail_errno(path), std::nullopt;
    struct ::stat st {};
    if (sys::fstat(fd.get(), &st) != 0) return fail_errno(path), std::nullopt;
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && !(devices && S_ISCHR(st.st_mode))) {
        return fail(path, devices ? "not a regular file or a character device" : "not a regular file"), std::nullopt;
    }
    // A character device is read up to limit, and a regular file up to the smaller of its size and
    // limit.
    std::uint64_t want = limit;
    if (regular) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // When over_limit is given, a larger file is refused. Dump passes none, so a larger dump
        // is cut to its first 131072 bytes, which are the two copies.
        if (size > limit && over_limit) return fail(path, over_limit), std::nullopt;
        want = std::min(size, limit);
    }
    InputFile in;
    in.dev = st.st_dev;
    in.ino = st.st_ino;
    in.bytes.resize(static_cast<std::size_t>(want));
    const Transfer got = pread_exact(fd.get(), in.bytes, 0, EIO);
    if (got.count < 0) return fail_errno(path), std::nullopt;
    // A regular file that ended early changed while it was read; a device
    // is read for what it holds.
    if (!got.complete() && regular) return fail(path, "changed while it was read"), std::nullopt;
    // For a device, the buffer shrinks to what was actually read; a read shorter than two copies
    // is then refused by read_env_partition.
    in.bytes.resize(static_cast<std::size_t>(got.count));
    return in;
}

// The same-file test runs before the truncating open, the data is fsynced before close, and only
// the first error is reported.
bool write_output(const std::string& output, const InputFile& input, std::span<const std::uint8_t> bytes) {
    // Truncating the output must not destroy the input.
    struct ::stat st {};
    // Device and inode are compared, so another path or link to the input is caught too; a missing
    // output simply skips the test.
    if (sys::stat(output.c_str(), &st) == 0 && st.st_dev == input.dev && st.st_ino == input.ino) {
        return fail(output, "is also the input file");
    }
    sys::Fd out(sys::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) return fail_errno(output);
    // fail_errno returns false, so ok is true only when every byte was written.
    bool ok = write_all(out.get(), bytes, ENOSPC).complete() || fail_errno(output);
    if (ok && sys::fsync(out.get()) != 0) ok = fail_errno(output);
    // Close is always checked, but its error is reported only when nothing failed earlier.
    if (out.close() != 0 && ok) ok = fail_errno(output);
    // No partial image is left behind for a factory to flash.
    if (!ok) (void)sys::unlink(output.c_str());  // best effort: the failure is already reported
    return ok;
}

// Every refusal returns before the output is opened, so a refused build leaves an existing output
// file untouched.
int build(const Request& request) {
    const EnvGeometry geometry{*request.size, *request.erase_size};
    // The geometry comes straight from the options, so its problems exit with the usage status 2.
    if (const auto problem = env_geometry_problem(geometry)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, problem->c_str());
        return kEnvToolExitUsage;
    }
    // The 1 MiB cap only bounds the read; the real limit is the copy capacity checked below.
    const auto input = read_input(request.input, kMaxListing, false, "larger than an environment copy could hold");
    if (!input) return kEnvToolExitFailed;
    const auto& bytes = input->bytes;
    const EnvListing listing =
        parse_env_listing(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Every refused line is reported before failing, so one run lists them all.
    for (const std::string& error : listing.errors) fail(request.input, error);
    if (!listing.errors.empty()) return kEnvToolExitFailed;
    const std::size_t needed = env_listing_bytes(listing.variables);
    // Checked before building so the message can give the bytes needed against the bytes a copy
    // holds.
    if (needed > env_copy_capacity()) {
        fail(request.input, "the variables take " + std::to_string(needed) + " bytes, more than the " +
                                std::to_string(env_copy_capacity()) + " a copy holds");
        return kEnvToolExitFailed;
    }
    const auto image = build_env_partition(listing.variables, geometry);
    if (!image) return fail(request.output, "out of memory"), kEnvToolExitFailed;
    return write_output(request.output, *input, *image) ? kEnvToolExitOk : kEnvToolExitFailed;
}

int dump(const Request& request) {
    // Reads at most two copies; a shorter device read is left to read_env_partition to refuse.
    const auto input = read_input(request.input, 2 * std::uint64_t{kEnvCopySize}, true, nullptr);
    if (!input) return kEnvToolExitFailed;
    const EnvDump found = read_env_partition(input->bytes);
    if (found.error) return fail(request.input, *found.error), kEnvToolExitFailed;
    std::string listing;
    for (const std::string& entry : found.entries) {
        listing += entry;
        listing += '\n';
    }
    // The listing is written in one call, and a short write or failed flush is an output failure
    // with status 1.
    if (std::fwrite(listing.data(), 1, listing.size(), stdout) != listing.size() || std::fflush(stdout) != 0) {
        return fail("standard output", std::strerror(errno)), kEnvToolExitFailed;
    }
    // Entries the device holds but a listing cannot carry (a line end in a
    // value, no '=', a name stored twice) are printed as they are; a
    // listing that would not build the same variables says so.
    const EnvListing again = parse_env_listing(listing);
    // For example, an entry "a=x\ny=z" prints as two lines that parse cleanly into a and y. That
    // is two variables for one entry, so the counts differ with no errors and the line-end message
    // is printed. A repeated name or a missing '=' shows up as a parse error instead.
    if (!again.errors.empty() || again.variables.size() != found.entries.size()) {
        fail(request.input, "warning: these lines do not build the same variables again:");
        for (const std::string& error : again.errors) fail(request.input, error);
        if (again.errors.empty()) fail(request.input, "a value holds a line end");
    }
    // A warning does not change the status, since the dump itself succeeded.
    return kEnvToolExitOk;
}

}  // namespace

int upfw_env_main(int argc, char* const argv[]) {
    Request request;
    // argv[0] is skipped. With argc 0 or 1 the span is empty, and parsing reports that no command
    // was given.
    const std::span<char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    if (const auto error = parse_command_line(args, request)) {
        // On a usage error, the message and then the full usage text go to standard error.
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error->c_str(), kUsage);
        return kEnvToolExitUsage;
    }
    // A failed allocation thrown inside build or dump, for example when a buffer is resized for a
    // large input, ends as status 1 rather than an uncaught exception.
    try {
        if (request.mode == Request::Mode::Build) return build(request);
        if (request.mode == Request::Mode::Dump) return dump(request);
        // Only Help reaches this point; its usage text goes to standard output with status 0.
        std::fputs(kUsage, stdout);
        return kEnvToolExitOk;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return kEnvToolExitFailed;
    }
}

}  // namespace upfw
