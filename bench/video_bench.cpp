// Writing 800 x 600 frames through the disk video driver against plain fwrite calls of the
// same number of bytes per file, into the same temporary folder.
#include "ratio.h"

#include "video/kgo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int WIDTH = 800, HEIGHT = 600;
const size_t TGA_BYTES = 18 + size_t(WIDTH) * HEIGHT * 3 + 26;
const int FRAMES = 60;

// A temporary working folder for one benchmark, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/qx-bench-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
        if (!getcwd(previous_, sizeof previous_) || path_.empty() || chdir(path_.c_str()) != 0)
            path_.clear();
    }
    ~ScratchFolder()
    {
        if (path_.empty())
            return;
        if (chdir(previous_) == 0)
            system(("rm -rf '" + path_ + "'").c_str());
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    char previous_[4096] = {};
};

void disk_frames_subject(benchmark::State &state)
{
    ScratchFolder folder;
    if (!folder.ok() || !kgo_open("disk", "bench", WIDTH, HEIGHT)) {
        state.SkipWithError("cannot open the disk driver in a temporary folder");
        return;
    }
    uint32_t *frame = static_cast<uint32_t *>(kgo_new_frame());
    for (int i = 0; i < WIDTH * HEIGHT; i++)
        frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    kgo_begin();
    for (auto _ : state)
        kgo_show(frame, 0);
    kgo_end();
    kgo_close();
    free(frame);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * TGA_BYTES));
}

void disk_frames_baseline(benchmark::State &state)
{
    ScratchFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    std::vector<uint8_t> bytes(TGA_BYTES, 0x5A);
    int number = 0;
    for (auto _ : state) {
        char name[64];
        snprintf(name, sizeof name, "plain-%010d.raw", number++);
        FILE *file = fopen(name, "wb");
        if (!file) {
            state.SkipWithError("cannot create a file");
            break;
        }
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * TGA_BYTES));
}

}  // namespace

BENCHMARK(disk_frames_subject)->Name("disk_frames_800x600/subject")->Iterations(FRAMES)->Unit(benchmark::kMillisecond);
BENCHMARK(disk_frames_baseline)->Name("disk_frames_800x600/baseline")->Iterations(FRAMES)->Unit(benchmark::kMillisecond);
QX_RATIO_GOAL(disk_frames_800x600, 1.3);
