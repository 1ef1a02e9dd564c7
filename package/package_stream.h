// A package read once, in order, from a pipe or a socket (`update -u -`).
//
// A reader thread fills a small ring of 64 KiB buffers from the descriptor
// and, when asked, hashes every byte as it arrives (BLAKE2b-512 of the whole
// stream, what the package's signature covers), so that on a device with
// two cores the reading and the hash overlap the consumer's flash writes.
// The consumer takes the bytes in order; nothing can be read twice, so what
// a writer may need again (a block to program once more) it keeps itself.
//
// Nothing blocks for ever: a stream that sends nothing for the stall limit
// ends as Stalled; one that runs on past the length the consumer allows
// (the package's header says how long it is) ends as TooLong; a full ring
// makes the reader wait for the consumer, which is not a stall.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/blake2b.h"

namespace upfw {

enum class StreamEnd {
    Open,     // more may come
    Ended,    // the writer closed the stream: everything was handed out or is held
    Stalled,  // nothing came for the stall limit
    Failed,   // a read failed: `error`
    TooLong,  // more bytes came than the limit allows
};

struct StreamState {
    StreamEnd end = StreamEnd::Open;
    int error = 0;                // Failed: the errno
    std::uint64_t received = 0;   // bytes read from the descriptor so far
    std::uint64_t delivered = 0;  // bytes handed to the consumer (or skipped) so far
};

struct StreamLimits {
    unsigned stall_ms = 120000;                  // the longest wait for the next byte
    std::uint64_t max_bytes = UINT64_MAX;        // more than this ends the stream as TooLong
    std::size_t buffers = 8;                     // ring size, in buffers of kStreamBuffer bytes
};

class PackageStream {
public:
    static constexpr std::size_t kStreamBuffer = 64 * 1024;

    // Starts reading `fd` (not owned; it must outlive the stream). With
    // `hash`, every byte read is hashed into the whole stream's BLAKE2b-512.
    PackageStream(int fd, const StreamLimits& limits, bool hash);
    // Stops the reader (within one poll slice) and waits for it.
    ~PackageStream();
    PackageStream(const PackageStream&) = delete;
    PackageStream& operator=(const PackageStream&) = delete;

    // Copies the next bytes into `dst`, waiting for them; fewer only when
    // the stream ended (state() says how).
    std::size_t read(std::span<std::uint8_t> dst);
    // Takes the next `count` bytes without handing them out (they are still
    // hashed); the bytes skipped.
    std::uint64_t skip(std::uint64_t count);
    // Lowers the limit once the consumer knows the package's length: a
    // stream already longer ends as TooLong at its next read.
    void limit(std::uint64_t max_bytes);
    // Reads and drops the rest of the stream up to its end (or the limit),
    // then gives the BLAKE2b-512 of everything read, when hashing and the
    // stream Ended within the limit.
    std::optional<Blake2b512::Digest> finish();

    StreamState state() const;

    // Called on the consumer's thread after each read() and skip() with
    // the bytes handed out so far (the progress of a stream install).
    void on_delivered(std::function<void(std::uint64_t)> hook) { on_delivered_ = std::move(hook); }

private:
    void run();
    // The next filled buffer's bytes from `taken_`, waiting for them; empty
    // at the end.
    std::span<const std::uint8_t> front(std::unique_lock<std::mutex>& lock);
    void consume(std::size_t count);

    const int fd_;
    const unsigned stall_ms_;
    const bool hash_;

    mutable std::mutex mutex_;
    std::condition_variable filled_;  // reader -> consumer: a buffer is ready, or the end
    std::condition_variable drained_;  // consumer -> reader: a buffer is free, or stop
    std::vector<std::vector<std::uint8_t>> ring_;
    std::vector<std::size_t> lengths_;  // bytes in each buffer
    std::size_t head_ = 0;   // the next buffer the reader fills
    std::size_t tail_ = 0;   // the buffer the consumer takes from
    std::size_t filled_count_ = 0;
    std::size_t taken_ = 0;  // bytes of the tail buffer already handed out
    std::uint64_t max_bytes_;
    bool stop_ = false;
    StreamState state_;
    std::function<void(std::uint64_t)> on_delivered_;  // the consumer's only
    Blake2b512 whole_;  // written by the reader only, read after it ended
    std::thread reader_;
};

}  // namespace upfw
