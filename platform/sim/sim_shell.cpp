// The simulated shell: the few commands the system runs, interpreted in
// process against the simulated device instead of being executed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_state.h"

namespace upfw::sim {
namespace {

// One pipeline stage; when a stage names several '>' targets, the last one wins.
struct Stage {
    std::vector<std::string> args;
    std::string redirect;  // "> path" target, empty when none
};

// Splits like a POSIX shell would for these simple forms: blanks separate
// words, quotes group, '|' separates stages, '>' redirects output.
std::vector<Stage> parse(std::string_view command) {
    // Starts with one stage, so an empty command still yields a stage with no arguments. For
    // example, cat /proc/mtd | grep mtd3 > /tmp/x gives {cat, /proc/mtd} and {grep, mtd3}
    // redirected to /tmp/x.
    std::vector<Stage> stages(1);
    std::string word;
    bool in_word = false;
    bool redirect_next = false;
    // Moves the word being built into the stage's arguments, or into its redirect if a '>' came
    // before it.
    auto finish_word = [&] {
        if (!in_word) return;
        if (redirect_next) {
            stages.back().redirect = word;
            redirect_next = false;
        } else {
            stages.back().args.push_back(word);
        }
        word.clear();
        in_word = false;
    };
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        // Quoted text is taken literally up to the matching quote, or to the end if there is none,
        // and joins any adjacent text. So a"b c"d is the single word ab cd, and an empty pair of
        // quotes still makes a word.
        if (c == '\'' || c == '"') {
            std::size_t end = command.find(c, i + 1);
            if (end == std::string_view::npos) end = command.size();
            word.append(command.substr(i + 1, end - i - 1));
            in_word = true;
            i = end;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            finish_word();
        } else if (c == '|') {
            finish_word();
            stages.emplace_back();
        } else if (c == '>') {
            finish_word();
            redirect_next = true;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    finish_word();
    return stages;
}

// Keeps what follows the last slash, so /usr/sbin/flash_erase is matched as flash_erase.
std::string basename_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Retries on EINTR and gives up quietly on any other error or a zero-byte write.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Base 0 follows C rules, so 0x20000 reads as 131072 and a leading 0 means octal. The whole text
// must be consumed, and an out-of-range value fails through errno.
bool parse_number(const std::string& text, std::uint64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

}  // namespace

// Runs stages in order, each stage's output becoming the next stage's input, and returns the last
// stage's status as a shell would. Error text goes straight to descriptor 2 after each stage. A
// failing erase makes it return -1 at once, skipping later stages and all output.
int SimDevice::State::execute(std::string_view command, std::string* out) {
    std::string input;
    int status = 0;
    std::vector<Stage> stages = parse(command);
    for (std::size_t si = 0; si < stages.size(); ++si) {
        const Stage& stage = stages[si];
        std::string output;
        std::string err;
        const auto& a = stage.args;
        std::string name = a.empty() ? std::string() : basename_of(a[0]);
        if (a.empty()) {
            status = 0;
        } else if (name == "cat") {
            status = 0;
            // With no file arguments, cat passes its input through, which lets it sit
            // mid-pipeline.
            if (a.size() == 1) output = input;
            for (std::size_t i = 1; i < a.size(); ++i) {
                // Device paths are compared after dropping the first root.size() characters of the
                // host path. /proc/mtd is produced from the simulated MTD table rather than read
                // from a host file.
                std::string normal = host_path(a[i]).substr(root.size());
                if (normal == "/proc/mtd") {
                    output += proc_mtd();
                    continue;
                }
                int fd = ::open(host_path(a[i]).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    err += "cat: " + a[i] + ": " + std::strerror(errno) + "\n";
                    status = 1;
                    continue;
                }
                char buf[4096];
                ssize_t n;
                while ((n = ::read(fd, buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
                ::close(fd);
            }
        } else if (name == "grep") {
            // The first argument not starting with '-' is the pattern. Options are ignored, and
            // only the piped input is searched, never file arguments.
            std::string pattern;
            for (std::size_t i = 1; i < a.size(); ++i) {
                if (a[i].empty() || a[i][0] != '-') {
                    pattern = a[i];
                    break;
                }
            }
            // The status stays 1 unless some line matches; a final line without a newline gets one
            // on output.
            status = 1;
            std::size_t at = 0;
            while (at < input.size()) {
                std::size_t end = input.find('\n', at);
                std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
                at = end == std::string::npos ? input.size() : end + 1;
                if (line.find(pattern) != std::string::npos) {
                    output += line + "\n";
                    status = 0;
                }
            }
        } else if (name == "echo") {
            // Words are joined by single spaces with a trailing newline; options are not
            // interpreted.
            for (std::size_t i = 1; i < a.size(); ++i) output += (i > 1 ? " " : "") + a[i];
            output += "\n";
            status = 0;
        } else if (name == "sync" || name == "true") {
            status = 0;
        } else if (name == "false") {
            status = 1;
        } else if (name == "reboot") {
            // A reboot is only counted; nothing restarts.
            ++shared->reboots;
            status = 0;
        } else if (name == "qvchip_update") {
            // Prints the configured model line, or nothing when none is set.
            if (model_line) output = *model_line + "\n";
            status = 0;
        } else if (name == "flash_erase") {
            std::uint64_t start = 0;
            std::uint64_t count = 0;
            // Needs exactly three operands: device, start and count. The device path must name a
            // known MTD, and start and count go through parse_number.
            int number = a.size() == 4 ? mtd_number(host_path(a[1]).substr(root.size())) : -1;
            if (number < 0 || !parse_number(a[2], start) || !parse_number(a[3], count)) {
                err += "flash_erase: error!: " + (a.size() > 1 ? a[1] : std::string()) + ": cannot erase\n";
                status = 1;
            } else {
                MtdDevice& dev = mtds.at(number);
                std::uint64_t blocks = dev.blocks();
                // With erasesize 0x20000, start 0x40000 and count 2, the loop covers blocks 2 and
                // 3; a count of 0 runs to the last block. Start must be block-aligned and inside
                // the device.
                std::uint64_t first = start / dev.geometry.erasesize;
                std::uint64_t last = count == 0 ? blocks : std::min(blocks, first + count);
                if (start % dev.geometry.erasesize != 0 || first >= blocks) {
                    err += "flash_erase: error!: " + a[1] + ": bad start offset\n";
                    status = 1;
                } else {
                    status = 0;
                    // One erase request per block; bad blocks are left alone,
                    // and a block that fails to erase does not stop the rest.
                    for (std::uint64_t b = first; b < last; ++b) {
                        if (dev.geometry.type == kMtdNand && dev.bad[b]) continue;
                        if (erase_worn(number, static_cast<std::uint32_t>(b))) continue;
                        // A negative result ends the whole command with -1. A result of 1 on the
                        // final block ends the loop with status 0, and on any earlier block ends
                        // the command with -1 and EIO.
                        int rc = erase_block(dev, static_cast<std::uint32_t>(b));
                        if (rc < 0) return -1;
                        if (rc == 1) {
                            if (b + 1 == last) break;
                            errno = EIO;
                            return -1;
                        }
                    }
                }
            }
        } else if ((name == "chmod" && a.size() < 3) || (name == "touch" && a.size() < 2)) {
            err += name + ": missing operand\n";
            status = 1;
        } else if (name == "chmod") {
            std::uint64_t mode = 0;
            status = 0;
            char* end = nullptr;
            // The mode is read as octal digits, so 755 gives 0755. A trailing non-octal character
            // or a value above 07777 is rejected before any file is touched.
            mode = std::strtoull(a[1].c_str(), &end, 8);
            if (*end != '\0' || mode > 07777) {
                err += "chmod: invalid mode: '" + a[1] + "'\n";
                status = 1;
            } else {
                for (std::size_t i = 2; i < a.size(); ++i) {
                    if (::chmod(host_path(a[i]).c_str(), static_cast<mode_t>(mode)) != 0) {
                        err += "chmod: cannot access '" + a[i] + "': " + std::strerror(errno) + "\n";
                        status = 1;
                    }
                }
            }
        } else if (name == "touch") {
            status = 0;
            for (std::size_t i = 1; i < a.size(); ++i) {
                std::string host = host_path(a[i]);
                // Creates a missing file with mode 0644; futimens with a null times pointer sets
                // both timestamps to now. Each failing file is reported, and the rest are still
                // processed.
                int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0 || ::futimens(fd, nullptr) != 0) {
                    err += "touch: cannot touch '" + a[i] + "': " + std::strerror(errno) + "\n";
                    status = 1;
                }
                if (fd >= 0) ::close(fd);
            }
        } else {
            // Unknown commands get the shell's not-found message and status 127.
            err += "sh: 1: " + a[0] + ": not found\n";
            status = 127;
        }

        // Redirected output goes to the file and is dropped from the pipe, so the next stage, or
        // the caller, receives nothing from this stage.
        if (!stage.redirect.empty()) {
            std::string normal = host_path(stage.redirect).substr(root.size());
            // The kernel's files cannot be created, only written when present,
            // and their mode bits are what decides (tests run as root, whom
            // the real permission check would let through).
            bool kernel_file = normal.rfind("/proc/", 0) == 0;
            // Files under /proc are opened without O_CREAT, so a missing one fails with the open's
            // errno; /proc/mtd is always refused with EACCES.
            int flags = O_WRONLY | O_TRUNC | O_CLOEXEC;
            if (!kernel_file) flags |= O_CREAT;
            struct ::stat st {};
            bool denied = normal == "/proc/mtd" ||
                          (kernel_file && ::stat(host_path(stage.redirect).c_str(), &st) == 0 && !(st.st_mode & 0222));
            int fd = denied ? -1 : ::open(host_path(stage.redirect).c_str(), flags, 0644);
            if (fd < 0) {
                // A failed redirect replaces the stage's error text with the shell's message and
                // sets status 2.
                int e = denied ? EACCES : errno;
                err = "sh: 1: cannot create " + stage.redirect + ": " + std::strerror(e) + "\n";
                status = 2;
            } else {
                write_all(fd, output);
                ::close(fd);
            }
            output.clear();
        }
        if (!err.empty()) write_all(2, err);
        input = std::move(output);
    }
    // The last stage's output is appended to *out for popen_read, or written to descriptor 1 for
    // run.
    if (out) {
        *out += input;
    } else {
        write_all(1, input);
    }
    return status;
}

namespace {

class SimPipe final : public sys::Pipe {
public:
    SimPipe(std::string text, int status) : text_(std::move(text)), status_(status) {}
    // Behaves like fgets over the captured text: it copies up to size - 1 bytes, stops just after
    // a newline and NUL-terminates. Text a\nbc with size 10 gives a\n, then bc, then false. A size
    // of 1 yields an empty string without consuming anything.
    bool gets(char* buf, int size) override {
        if (closed_ || !buf || size <= 0) return false;
        if (size == 1) {
            buf[0] = '\0';
            return true;
        }
        if (pos_ >= text_.size()) return false;
        std::size_t limit = static_cast<std::size_t>(size) - 1;
        std::size_t n = 0;
        while (n < limit && pos_ + n < text_.size()) {
            if (text_[pos_ + n++] == '\n') break;
        }
        std::memcpy(buf, text_.data() + pos_, n);
        buf[n] = '\0';
        pos_ += n;
        return true;
    }
    // Returns the command's status on the first close and -1 on any later one; gets also fails
    // once closed.
    int close() override {
        if (closed_) return -1;
        closed_ = true;
        return status_;
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
    int status_;
    bool closed_ = false;
};

// The status forced for `command` by set_command_status: the longest
// matching prefix wins.
const std::pair<std::string, int>* forced_status(const SimDevice::State& s, std::string_view command) {
    const std::pair<std::string, int>* best = nullptr;
    for (const auto& entry : s.command_status) {
        // The prefix comparison is exact, and the longest match wins. With entries flash and
        // flash_erase, the command flash_erase /dev/mtd3 0 0 gets the second entry's status.
        if (command.substr(0, entry.first.size()) == entry.first && (!best || entry.first.size() > best->first.size())) {
            best = &entry;
        }
    }
    return best;
}

}  // namespace

// Every command is counted, but the log, a 4-byte length followed by the text, keeps only what
// fits. A command that does not fit is skipped, while a later, shorter one may still be logged.
void SimDevice::State::record_command(std::string_view command) {
    ++shared->command_count;
    std::size_t need = sizeof(std::uint32_t) + command.size();
    if (shared->command_bytes + need > Shared::kCommandBytes) return;
    auto length = static_cast<std::uint32_t>(command.size());
    std::memcpy(shared->command_log + shared->command_bytes, &length, sizeof length);
    std::memcpy(shared->command_log + shared->command_bytes + sizeof length, command.data(), command.size());
    shared->command_bytes += static_cast<std::uint32_t>(need);
}

// ---- the command log and settings ------------------------------------------------------------

std::vector<std::string> SimDevice::commands() const {
    const Shared& sh = *state_->shared;
    std::vector<std::string> out;
    std::size_t at = 0;
    // Decodes the length-prefixed records in order, stopping when fewer than four bytes remain.
    while (at + sizeof(std::uint32_t) <= sh.command_bytes) {
        std::uint32_t length = 0;
        std::memcpy(&length, sh.command_log + at, sizeof length);
        at += sizeof length;
        out.emplace_back(sh.command_log + at, length);
        at += length;
    }
    return out;
}

// Resetting the byte count empties the log; the stored bytes are overwritten by later commands.
void SimDevice::clear_commands() {
    state_->shared->command_count = 0;
    state_->shared->command_bytes = 0;
}

void SimDevice::set_model_line(std::optional<std::string> line) { state_->model_line = std::move(line); }

// Setting the same prefix again replaces its status instead of adding a second entry.
void SimDevice::set_command_status(std::string prefix, int status) {
    auto& table = state_->command_status;
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == prefix; });
    if (it != table.end()) {
        it->second = status;
    } else {
        table.emplace_back(std::move(prefix), status);
    }
}

int SimDevice::reboots() const { return state_->shared->reboots; }

int SimDevice::run(const char* command) {
    State& s = *state_;
    if (!command) {
        errno = EFAULT;
        return -1;
    }
    // The power and fault gate comes before logging, so refused commands are not recorded. A
    // forced status then skips execution entirely, with no output and no effect on the device.
    if (!s.gate(Op::Run, command)) return -1;
    s.record_command(command);
    if (const auto* forced = forced_status(s, command)) return forced->second;
    return s.execute(command, nullptr);
}

std::unique_ptr<sys::Pipe> SimDevice::popen_read(const char* command) {
    State& s = *state_;
    if (!command) {
        errno = EFAULT;
        return nullptr;
    }
    if (!s.gate(Op::Popen, command)) return nullptr;
    s.record_command(command);
    // A forced status gives a pipe with no text that reports that status on close.
    if (const auto* forced = forced_status(s, command)) return std::make_unique<SimPipe>(std::string(), forced->second);
    std::string text;
    int status = s.execute(command, &text);
    // A negative status means execute gave up during an erase, so no pipe is returned.
    if (status < 0) return nullptr;
    return std::make_unique<SimPipe>(std::move(text), status);
}

}  // namespace upfw::sim
