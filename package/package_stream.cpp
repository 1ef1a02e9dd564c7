/*
 * A reader thread fills a ring of buffers while the consumer drains it in order. head_, tail_ and
 * filled_count_ track the ring under mutex_, along with state_. The reader waits on drained_ for a
 * free buffer, and the consumer waits on filled_ for a full one or an end. read() and skip() go
 * through front() and consume(). limit() narrows the allowed length, and finish() drains the rest,
 * then returns the hash only when the stream Ended.
 */
#include "package/package_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace upfw {

namespace {

// The longest the reader waits in one call, so that it notices a stop.
constexpr unsigned kPollSliceMs = 200;

}  // namespace

// The ring always has at least two buffers and the stall limit is at least 1 ms. The thread is
// started in the body, after every member it uses is initialized.
PackageStream::PackageStream(int fd, const StreamLimits& limits, bool hash)
    : fd_(fd),
      stall_ms_(std::max(1u, limits.stall_ms)),
      hash_(hash),
      ring_(std::max<std::size_t>(2, limits.buffers), std::vector<std::uint8_t>(kStreamBuffer)),
      lengths_(ring_.size(), 0),
      max_bytes_(limits.max_bytes) {
    reader_ = std::thread([this] { run(); });
}

PackageStream::~PackageStream() {
    {
        const std::lock_guard lock(mutex_);
        // stop_ is set under the lock so the reader's wait predicates cannot miss it. The reader
        // also checks it between read slices, so join() waits about one slice at most.
        stop_ = true;
    }
    drained_.notify_all();
    reader_.join();
}

void PackageStream::run() {
    // Each read waits 200 ms, or the stall limit when that is shorter.
    const unsigned slice = std::min(kPollSliceMs, stall_ms_);
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            // A full ring makes the reader wait here, and that time does not count toward the
            // stall.
            drained_.wait(lock, [&] { return stop_ || filled_count_ < ring_.size(); });
            if (stop_) return;
            slot = head_;
        }
        // The slot is the reader's until it is published below: the consumer
        // only takes filled buffers.
        std::vector<std::uint8_t>& buffer = ring_[slot];
        StreamEnd end = StreamEnd::Open;
        int error = 0;
        ssize_t got = 0;
        unsigned waited = 0;
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (stop_) return;
            }
            got = sys::read_within(fd_, buffer.data(), buffer.size(), static_cast<int>(slice));
            if (got > 0) break;
            if (got == 0) {
                end = StreamEnd::Ended;
                break;
            }
            // Interrupted or would-block reads retry at once without adding to the wait.
            if (errno == EINTR || errno == EAGAIN) continue;
            // Timed-out slices add up: with 120000 ms and 200 ms slices, 600 empty slices in a row
            // end the stream as Stalled.
            if (errno == ETIMEDOUT) {
                waited += slice;
                if (waited < stall_ms_) continue;
                end = StreamEnd::Stalled;
                break;
            }
            end = StreamEnd::Failed;
            error = errno;
            break;
        }
        std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
        {
            const std::lock_guard lock(mutex_);
            if (length > 0) {
                // Bytes past the limit are neither hashed nor handed out.
                const std::uint64_t room = max_bytes_ > state_.received ? max_bytes_ - state_.received : 0;
                if (length > room) {
                    length = static_cast<std::size_t>(room);
                    end = StreamEnd::TooLong;
                }
                state_.received += got > 0 ? static_cast<std::uint64_t>(got) : 0;
            }
        }
        // Hashing outside the lock: the consumer meanwhile takes other buffers.
        if (hash_ && length > 0) whole_.update(std::span<const std::uint8_t>(buffer).first(length));
        {
            const std::lock_guard lock(mutex_);
            if (length > 0) {
                lengths_[slot] = length;
                head_ = (head_ + 1) % ring_.size();
                ++filled_count_;
            }
            // Only the first end is kept, so a TooLong set by limit() is not replaced by a later
            // end.
            if (state_.end == StreamEnd::Open && end != StreamEnd::Open) {
                state_.end = end;
                state_.error = error;
            }
            end = state_.end;  // limit() may have ended it meanwhile
        }
        filled_.notify_all();
        if (end != StreamEnd::Open) return;
    }
}

// The span is empty when nothing is filled after an end, or when delivered has reached max_bytes_
// even with buffers left. Otherwise it is cut to what the limit still allows.
std::span<const std::uint8_t> PackageStream::front(std::unique_lock<std::mutex>& lock) {
    filled_.wait(lock, [&] { return filled_count_ > 0 || state_.end != StreamEnd::Open; });
    if (filled_count_ == 0 || state_.delivered >= max_bytes_) return {};
    const auto bytes = std::span<const std::uint8_t>(ring_[tail_]).subspan(taken_, lengths_[tail_] - taken_);
    const std::uint64_t room = max_bytes_ - state_.delivered;
    return bytes.size() > room ? bytes.first(static_cast<std::size_t>(room)) : bytes;
}

void PackageStream::consume(std::size_t count) {
    taken_ += count;
    state_.delivered += count;
    // The tail buffer is released, and the reader woken, only once all of its bytes are taken.
    if (taken_ < lengths_[tail_]) return;
    taken_ = 0;
    tail_ = (tail_ + 1) % ring_.size();
    --filled_count_;
    drained_.notify_one();
}

std::size_t PackageStream::read(std::span<std::uint8_t> dst) {
    std::size_t done = 0;
    std::uint64_t delivered = 0;
    {
        std::unique_lock lock(mutex_);
        while (done < dst.size()) {
            const auto bytes = front(lock);
            if (bytes.empty()) break;
            const std::size_t n = std::min(bytes.size(), dst.size() - done);
            std::memcpy(dst.data() + done, bytes.data(), n);
            consume(n);
            done += n;
        }
        delivered = state_.delivered;
    }
    // The hook runs after the lock is released, so it may call state().
    if (on_delivered_) on_delivered_(delivered);
    return done;
}

std::uint64_t PackageStream::skip(std::uint64_t count) {
    std::uint64_t done = 0;
    std::uint64_t delivered = 0;
    {
        std::unique_lock lock(mutex_);
        while (done < count) {
            const auto bytes = front(lock);
            if (bytes.empty()) break;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), count - done));
            consume(n);
            done += n;
        }
        delivered = state_.delivered;
    }
    if (on_delivered_) on_delivered_(delivered);
    return done;
}

void PackageStream::limit(std::uint64_t max_bytes) {
    {
        const std::lock_guard lock(mutex_);
        max_bytes_ = max_bytes;
        // A Stalled or Failed end stays as it is. Only Open or Ended turn into TooLong when more
        // was received than the new limit.
        if (state_.received > max_bytes && (state_.end == StreamEnd::Open || state_.end == StreamEnd::Ended)) {
            state_.end = StreamEnd::TooLong;
        }
    }
    filled_.notify_all();
    drained_.notify_all();
}

std::optional<Blake2b512::Digest> PackageStream::finish() {
    (void)skip(UINT64_MAX);  // the rest, up to the end or the limit
    StreamEnd end;
    {
        std::unique_lock lock(mutex_);
        // skip() can stop at the limit while the reader is still Open, so this waits for the
        // reader to publish its end.
        filled_.wait(lock, [&] { return state_.end != StreamEnd::Open; });
        end = state_.end;
    }
    // The reader has returned or returns without touching the hash again:
    // it hashes only before it publishes an end.
    if (!hash_ || end != StreamEnd::Ended) return std::nullopt;
    return whole_.finish();
}

// The copy is taken under the lock, so the end, the error and both counters agree with each other.
StreamState PackageStream::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace upfw
