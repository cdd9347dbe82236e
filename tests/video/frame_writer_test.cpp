// The disk driver's writer thread: the bounded frame queue (order, a full queue holding the
// renderer back, closing), the writer storing every frame in order and what is queued when
// it stops, and the disk driver's write errors coming through the thread with their files.
#include "video/disk/disk_driver.h"
#include "video/disk/frame_writer.h"

#include "host/render_result.h"
#include "host/stop_request.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Waits up to `limit` for done() to hold. Used only where the expected outcome is that it
// does not: a correct queue passes after the whole wait, however loaded the machine.
template <typename Done>
bool happens_within(std::chrono::milliseconds limit, Done done)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace

TEST(FrameQueue, FramesComeOutInTheOrderTheyWentInAndTheBuffersGoRound)
{
    FrameQueue queue(3, 4, 2);
    ASSERT_TRUE(queue.ok());
    EXPECT_EQ(queue.frame_bytes(), 4u * 2 * 4);
    std::set<uint32_t *> buffers;
    std::thread consumer([&] {
        int expected = 0;
        while (QueuedFrame *frame = queue.next()) {
            EXPECT_EQ(frame->number, expected++);
            EXPECT_EQ(frame->pixels[0], uint32_t(frame->number));
            queue.release(frame);
        }
        EXPECT_EQ(expected, 50);
    });
    for (int number = 0; number < 50; number++) {
        QueuedFrame *frame = queue.acquire();
        ASSERT_NE(frame, nullptr);
        buffers.insert(frame->pixels);
        frame->pixels[0] = uint32_t(number);
        frame->number = number;
        queue.submit(frame);
    }
    queue.wait_until_drained();
    EXPECT_EQ(queue.pending(), 0u);
    queue.close();
    consumer.join();
    // Fifty frames went through three buffers: memory does not grow with the frames.
    EXPECT_LE(buffers.size(), 3u);
}

TEST(FrameQueue, AFullQueueHoldsTheProducerUntilTheConsumerReleasesAFrame)
{
    FrameQueue queue(2, 1, 1);
    ASSERT_TRUE(queue.ok());
    for (int i = 0; i < 2; i++)
        queue.submit(queue.acquire());
    std::atomic<bool> acquired{false};
    std::thread producer([&] {
        QueuedFrame *frame = queue.acquire();
        acquired = true;
        if (frame)
            queue.submit(frame);
    });
    // Both frames are queued: the third acquire has to wait.
    EXPECT_FALSE(happens_within(std::chrono::milliseconds(200), [&] { return acquired.load(); }));
    queue.release(queue.next());
    producer.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(queue.pending(), 2u);
    queue.release(queue.next());
    queue.release(queue.next());
    queue.wait_until_drained();
}

TEST(FrameQueue, ClosingDeliversWhatWasQueuedAndWakesAWaitingProducer)
{
    FrameQueue queue(1, 2, 2);
    ASSERT_TRUE(queue.ok());
    QueuedFrame *frame = queue.acquire();
    frame->number = 7;
    queue.submit(frame);
    std::atomic<bool> returned{false};
    QueuedFrame *late = reinterpret_cast<QueuedFrame *>(1);
    std::thread producer([&] {
        late = queue.acquire();  // the only frame is queued
        returned = true;
    });
    EXPECT_FALSE(happens_within(std::chrono::milliseconds(100), [&] { return returned.load(); }));
    queue.close();
    producer.join();
    EXPECT_EQ(late, nullptr);
    QueuedFrame *last = queue.next();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->number, 7);
    queue.release(last);
    EXPECT_EQ(queue.next(), nullptr);
    EXPECT_EQ(queue.acquire(), nullptr);
}

TEST(FrameQueue, SizesThatAreNotAFramesAreRefused)
{
    struct Case {
        size_t capacity;
        int width, height;
        bool ok;
    } cases[] = {{1, 800, 600, true}, {1, 0, 0, true}, {0, 4, 4, false}, {1, -1, 4, false}, {2, 4, -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " of " + std::to_string(c.width) + "x" + std::to_string(c.height));
        FrameQueue queue(c.capacity, c.width, c.height);
        EXPECT_EQ(queue.ok(), c.ok);
    }
}

namespace {

// Records the frames it is given; a closed gate holds it in store, so that frames pile up.
class RecordingSink : public FrameSink {
public:
    void store(const QueuedFrame &frame) override
    {
        std::unique_lock<std::mutex> guard(lock_);
        opened_.wait(guard, [this] { return open_; });
        numbers_.push_back(frame.number);
        firsts_.push_back(frame.pixels[0]);
        threads_.insert(std::this_thread::get_id());
    }
    void set_gate(bool open)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = open;
        }
        opened_.notify_all();
    }
    std::vector<int> numbers()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return numbers_;
    }
    std::vector<uint32_t> firsts()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return firsts_;
    }
    std::set<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return threads_;
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = true;
    std::vector<int> numbers_;
    std::vector<uint32_t> firsts_;
    std::set<std::thread::id> threads_;
};

void submit(FrameWriter &writer, int number)
{
    QueuedFrame *frame = writer.acquire();
    ASSERT_NE(frame, nullptr);
    frame->number = number;
    frame->pixels[0] = uint32_t(1000 + number);
    writer.submit(frame);
}

}  // namespace

TEST(FrameWriter, StoresEveryFrameInOrderOnItsOwnThread)
{
    RecordingSink sink;
    FrameWriter writer(&sink, 4, 8, 8);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.threaded());
    std::vector<int> expected;
    std::vector<uint32_t> expected_firsts;
    for (int number = 0; number < 40; number++) {
        submit(writer, number);
        expected.push_back(number);
        expected_firsts.push_back(uint32_t(1000 + number));
    }
    writer.wait();
    EXPECT_EQ(sink.numbers(), expected);
    // Each frame kept its own pixels while it waited, although buffers are reused.
    EXPECT_EQ(sink.firsts(), expected_firsts);
    EXPECT_EQ(sink.threads().size(), 1u);
    EXPECT_EQ(sink.threads().count(std::this_thread::get_id()), 0u);
}

TEST(FrameWriter, FramesQueuedWhenItStopsAreStoredBeforeItEnds)
{
    RecordingSink sink;
    sink.set_gate(false);
    std::thread opener;
    {
        FrameWriter writer(&sink, 3, 2, 2);
        ASSERT_TRUE(writer.ok());
        for (int number = 0; number < 3; number++)
            submit(writer, number);
        // The writer is destroyed with its queue full and its sink held; it must still store
        // them all before it ends.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sink.set_gate(true);
        });
    }
    opener.join();
    EXPECT_EQ(sink.numbers(), (std::vector<int>{0, 1, 2}));
}

namespace {

// Runs each case in a temporary folder: the driver writes relative to the working directory.
struct WriterDriverFixture : ::testing::Test {
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-frame-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        char previous[PATH_MAX];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        home = previous;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        ASSERT_NE(DiskKgoDriver_new(&driver), nullptr);
    }
    void TearDown() override
    {
        object_retire(&driver);
        free(frame);
        EXPECT_EQ(chdir(home.c_str()), 0);
        fs::remove_all(folder);
    }
    void open(const char *output, DiskFormat format, int width, int height)
    {
        output_folder = output;
        driver.setup.folder = output_folder.c_str();
        driver.setup.format = format;
        driver.setup.result = &result;
        ASSERT_EQ(driver.open(&driver, "intro", width, height), 1);
        frame = static_cast<uint32_t *>(driver.new_frame(&driver));
        ASSERT_NE(frame, nullptr);
    }
    // Shows frames without waiting for the writer, as the disk run does.
    void show_frames(int count)
    {
        for (int n = 0; n < count; n++) {
            for (int i = 0; i < driver.image.width * driver.image.height; i++)
                frame[i] = 0xFF000000u | uint32_t(n * 7 + i);
            driver.show(&driver, frame, 0);
        }
    }

    DiskKgoDriver driver = {};
    RenderResult result;  // read after end, which waits for the writer
    std::string output_folder;
    uint32_t *frame = nullptr;
    std::string folder, home;
};

std::string frame_file(const std::string &folder, int number, const char *extension)
{
    char name[64];
    snprintf(name, sizeof name, "intro-%010d.%s", number, extension);
    return folder + "/" + name;
}

}  // namespace

// Frames shown and not yet stored are the driver's business: at end every one is a whole
// file, numbered in the order shown, even with a queue that was full most of the time.
TEST_F(WriterDriverFixture, EndWaitsForTheQueuedFramesWhichKeepTheirNumbersAndPixels)
{
    for (DiskFormat format : {DISK_FORMAT_TGA, DISK_FORMAT_PNG}) {
        const char *extension = format == DISK_FORMAT_PNG ? "png" : "tga";
        SCOPED_TRACE(extension);
        const std::string out = std::string("out-") + extension;
        open(out.c_str(), format, 160, 120);
        const int first = driver.frame_number;  // numbers go on across opens
        driver.begin(&driver);
        show_frames(30);
        driver.end(&driver);
        EXPECT_EQ(result.frames_written, 30);
        for (int n = first; n < first + 30; n++)
            EXPECT_TRUE(fs::exists(frame_file(out, n, extension))) << n;
        EXPECT_EQ(result.first_file, frame_file(out, first, extension));
        EXPECT_EQ(result.last_file, frame_file(out, first + 29, extension));
        driver.close(&driver);
        free(frame);
        frame = nullptr;
    }
}

// Write errors happen on the writer thread, and are still told with the file they concern,
// once: the first frame that fails ends the output (the run stops there), and the report counts
// only what was stored.
TEST_F(WriterDriverFixture, WriteErrorsOnTheWriterThreadNameTheirFiles)
{
    struct Case {
        const char *name;
        bool folder_replaced;  // the output folder turned into a file after open
        int full_frame;        // the shown frame whose file is /dev/full (-1: none)
        int written;
        const char *error;     // what the one line says of the first frame that failed
    } cases[] = {
        {"a full disk behind the fourth frame", false, 3, 3, "couldn't write '%s': No space left on device"},
        {"the folder made unwritable", true, -1, 0, "couldn't create '%s': Not a directory"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = "out-" + std::to_string(index++);
        open(out.c_str(), DISK_FORMAT_TGA, 64, 48);
        const int first = driver.frame_number;  // numbers go on across opens
        if (c.full_frame >= 0) {
            ASSERT_EQ(symlink("/dev/full", frame_file(out, first + c.full_frame, "tga").c_str()), 0);
        }
        if (c.folder_replaced) {
            // Permissions do not stop root; a file where the folder was stops everyone.
            fs::remove_all(out);
            FILE *plain = fopen(out.c_str(), "w");
            ASSERT_NE(plain, nullptr);
            fclose(plain);
        }
        run_forget_failed_write();
        LogCapture capture;
        driver.begin(&driver);
        show_frames(6);
        driver.end(&driver);
        EXPECT_EQ(result.frames_written, c.written);
        for (int n = 0; n < c.written; n++)
            EXPECT_EQ(fs::file_size(frame_file(out, first + n, "tga")), 18u + 64 * 48 * 3 + 26) << n;
        char error[512];
        snprintf(error, sizeof error, c.error, frame_file(out, first + c.written, "tga").c_str());
        EXPECT_TRUE(capture.contains(error)) << capture.text();
        EXPECT_EQ(capture.count("ERROR"), 1) << capture.text();
        EXPECT_TRUE(run_write_failed());
        run_forget_failed_write();
        driver.close(&driver);
        free(frame);
        frame = nullptr;
    }
}

// The frame belongs to the caller again as soon as show returns: changing it then must not
// change what is written.
TEST_F(WriterDriverFixture, TheCallerMayReuseItsFrameAsSoonAsShowReturns)
{
    open("out", DISK_FORMAT_TGA, 2, 1);
    driver.begin(&driver);
    frame[0] = 0xFF102030u;
    frame[1] = 0xFF405060u;
    driver.show(&driver, frame, 0);
    frame[0] = frame[1] = 0;  // the next picture is drawn at once
    driver.end(&driver);
    FILE *file = fopen("out/intro-0000000000.tga", "rb");
    ASSERT_NE(file, nullptr);
    unsigned char bytes[24] = {};
    EXPECT_EQ(fread(bytes, 1, sizeof bytes, file), sizeof bytes);
    fclose(file);
    EXPECT_EQ(std::vector<unsigned char>(bytes + 18, bytes + 24),
              (std::vector<unsigned char>{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
}
