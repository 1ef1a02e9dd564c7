/*
 * Feeds a package to update_from_stream through a Unix socket pair. A sender thread writes the
 * bytes into one end and then shuts down writing, which the reader sees as end of stream.
 * Meanwhile the calling thread runs the update on the other end.
 */
#include "support/streamed_update.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bootcfg/run_context.h"
#include "env/env_store.h"
#include "package/proven_package.h"
#include "update/stream_update.h"

namespace upfw::test {

int update_from_bytes(const std::vector<std::uint8_t>& bytes, const std::string& signature_path) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -100;
    std::thread sender([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE, so the break ends the thread.
            const ssize_t n = ::send(fds[1], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
    });
    PackageInput input;
    input.path = "-";
    input.stream_fd = fds[0];
    input.signature_path = signature_path;
    DeviceFacts device;
    RunContext run{process_env(), device};
    const int result = update_from_stream(input, run);
    ::close(fds[0]);
    sender.join();
    ::close(fds[1]);
    return result;
}

}  // namespace upfw::test
