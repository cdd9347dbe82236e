// The frame writer: a worker thread that stores the frames of a disk run (encodes and writes
// image files, or feeds a movie encoder) while the render thread draws the next ones, fed
// through a bounded FrameQueue so that a slow output slows the render instead of filling
// memory.
#pragma once

#include "video/disk/frame_queue.h"

#include <thread>

// What the worker does with each frame, in the order the frames were submitted. Called on the
// writer's thread (or on the caller's, when no thread could be started).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void store(const QueuedFrame &frame) = 0;
};

class FrameWriter {
public:
    // A writer with `capacity` frames of width x height in its queue. When the thread cannot
    // be started the frames are stored on the caller's thread instead, one at a time. ok() is
    // false when the queue's frames could not be allocated.
    FrameWriter(FrameSink *sink, size_t capacity, int width, int height);
    // Stores every frame submitted so far, then ends the thread.
    ~FrameWriter();
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;

    bool ok() const { return queue_.ok(); }
    bool threaded() const { return worker_.joinable(); }
    size_t frame_bytes() const { return queue_.frame_bytes(); }

    // The frame to fill next; waits while the queue is full. submit() hands it to the worker.
    QueuedFrame *acquire();
    void submit(QueuedFrame *frame);
    void discard(QueuedFrame *frame);

    // Waits until every submitted frame has been stored. What the sink recorded is then safe
    // to read on this thread.
    void wait();

private:
    void run();

    FrameSink *sink_;
    FrameQueue queue_;
    std::thread worker_;
};
