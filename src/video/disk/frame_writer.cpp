// The frame writer's thread: it takes frames from the queue in order, hands each to the sink
// and gives its buffer back. Stop signals stay with the render thread.
#include "video/disk/frame_writer.h"

#include "core/log.h"
#include "host/stop_request.h"

#include <pthread.h>

#include <csignal>
#include <system_error>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_FRAME_WRITER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_FRAME_WRITER);

FrameWriter::FrameWriter(FrameSink *sink, size_t capacity, int width, int height)
    : sink_(sink), queue_(capacity, width, height)
{
    if (!queue_.ok())
        return;
    // The thread starts with the stop signals blocked, so that their handler always runs on
    // the render thread, whose loop is the one that acts on a stop request.
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    for (int stop : RUN_STOP_SIGNALS)
        sigaddset(&stop_signals, stop);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    try {
        worker_ = std::thread(&FrameWriter::run, this);
    } catch (const std::system_error &error) {
        LOG_WARNING("couldn't start the frame writer's thread (%s): frames are written as they are shown.",
                    error.what());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

FrameWriter::~FrameWriter()
{
    queue_.close();
    if (worker_.joinable())
        worker_.join();
}

QueuedFrame *FrameWriter::acquire()
{
    return queue_.acquire();
}

void FrameWriter::submit(QueuedFrame *frame)
{
    if (!worker_.joinable()) {
        sink_->store(*frame);
        queue_.discard(frame);
        return;
    }
    queue_.submit(frame);
}

void FrameWriter::discard(QueuedFrame *frame)
{
    queue_.discard(frame);
}

void FrameWriter::wait()
{
    queue_.wait_until_drained();
}

void FrameWriter::run()
{
    while (QueuedFrame *frame = queue_.next()) {
        sink_->store(*frame);
        queue_.release(frame);
    }
}
