// The bounded queue between the render thread and the frame writer: a fixed set of frame
// buffers that go round from the renderer to the writer and back, so that memory stays the
// same however far the writer falls behind; the renderer waits for a free buffer instead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One frame on its way to the output: its pixels (0xAARRGGBB, stride == width) and where it
// goes. The pixels are allocated once, with the queue.
struct QueuedFrame {
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int number = 0;     // the frame's number in the output sequence
    std::string name;   // the file it becomes (or the movie it joins), for writing and for errors
};

class FrameQueue {
public:
    // capacity frames of width x height pixels. ok() is false when they could not be allocated
    // or the size is not a frame's.
    FrameQueue(size_t capacity, int width, int height);
    ~FrameQueue();
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    bool ok() const { return ok_; }
    size_t capacity() const { return frames_.size(); }
    size_t frame_bytes() const { return frame_bytes_; }

    // Producer side. acquire() waits while every frame is queued or being written and returns
    // a free one, or null once the queue is closed. submit() queues it behind the others.
    QueuedFrame *acquire();
    void submit(QueuedFrame *frame);
    // Returns an acquired frame unsubmitted.
    void discard(QueuedFrame *frame);
    // Waits until every submitted frame has been released by the consumer.
    void wait_until_drained();

    // Consumer side. next() waits for the oldest queued frame; null once the queue is closed
    // and nothing is left in it. release() hands the frame back for reuse.
    QueuedFrame *next();
    void release(QueuedFrame *frame);

    // No frame is acquired after this; the consumer still gets what was submitted before.
    void close();

    // Frames submitted and not yet released (queued or being written).
    size_t pending();

private:
    struct FreeDeleter {
        void operator()(uint32_t *pixels) const;
    };

    std::vector<QueuedFrame> frames_;
    std::vector<std::unique_ptr<uint32_t, FreeDeleter>> buffers_;
    size_t frame_bytes_ = 0;
    bool ok_ = false;

    std::mutex lock_;
    std::condition_variable freed_;   // a frame was released, or the queue closed
    std::condition_variable queued_;  // a frame was submitted, or the queue closed
    std::vector<QueuedFrame *> free_;
    std::deque<QueuedFrame *> queue_;
    size_t in_flight_ = 0;            // submitted, not yet released
    bool closed_ = false;
};
