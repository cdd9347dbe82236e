// The bounded frame queue: a pool of frame buffers, a FIFO of filled ones, and the waits of
// both sides on one lock.
#include "video/disk/frame_queue.h"

#include <cstdlib>

void FrameQueue::FreeDeleter::operator()(uint32_t *pixels) const
{
    free(pixels);
}

FrameQueue::FrameQueue(size_t capacity, int width, int height)
{
    size_t bytes = 0;
    if (capacity == 0 || width < 0 || height < 0 ||
        __builtin_mul_overflow(size_t(width), size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, sizeof(uint32_t), &bytes))
        return;
    frame_bytes_ = bytes;
    frames_.resize(capacity);
    for (QueuedFrame &frame : frames_) {
        // A zero-sized picture still gets a buffer, so that every frame has one.
        buffers_.emplace_back(static_cast<uint32_t *>(malloc(bytes ? bytes : 1)));
        if (!buffers_.back())
            return;
        frame.pixels = buffers_.back().get();
        frame.width = width;
        frame.height = height;
        free_.push_back(&frame);
    }
    ok_ = true;
}

FrameQueue::~FrameQueue() = default;

QueuedFrame *FrameQueue::acquire()
{
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [this] { return closed_ || !free_.empty(); });
    if (closed_)
        return nullptr;
    QueuedFrame *frame = free_.back();
    free_.pop_back();
    return frame;
}

void FrameQueue::submit(QueuedFrame *frame)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(frame);
        in_flight_++;
    }
    queued_.notify_one();
}

void FrameQueue::discard(QueuedFrame *frame)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        free_.push_back(frame);
    }
    freed_.notify_all();
}

void FrameQueue::wait_until_drained()
{
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [this] { return in_flight_ == 0; });
}

QueuedFrame *FrameQueue::next()
{
    std::unique_lock<std::mutex> guard(lock_);
    queued_.wait(guard, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty())
        return nullptr;
    QueuedFrame *frame = queue_.front();
    queue_.pop_front();
    return frame;
}

void FrameQueue::release(QueuedFrame *frame)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        free_.push_back(frame);
        in_flight_--;
    }
    // Both the producer waiting for a buffer and one waiting for the drain may be asleep.
    freed_.notify_all();
}

void FrameQueue::close()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    freed_.notify_all();
    queued_.notify_all();
}

size_t FrameQueue::pending()
{
    std::lock_guard<std::mutex> guard(lock_);
    return in_flight_;
}
