// Runs a fuzz target once over every file of its corpus, without libFuzzer: the unit-test
// build links each target with this main so that the corpus (seeds and every past crash)
// is replayed under the sanitizers by ctest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fs = std::filesystem;

// A single allocation this large from a small input is a finding (libFuzzer's runs say the
// same with -malloc_limit_mb); it fails the replay instead of only making it slow.
extern "C" const char *__asan_default_options()
{
    return "max_allocation_size_mb=1024";
}

namespace {

// The files named, and the regular files directly inside the folders named, in name order.
// False when a path is missing or unreadable: a corpus that silently vanished tests nothing.
bool collect_inputs(int argc, char **argv, std::vector<fs::path> *inputs)
{
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        std::error_code error;
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry &entry : fs::directory_iterator(path, error)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file() && name[0] != '.')
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            inputs->insert(inputs->end(), files.begin(), files.end());
        } else if (fs::is_regular_file(path, error)) {
            inputs->push_back(path);
        } else {
            fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            ok = false;
        }
        if (error) {
            fprintf(stderr, "replay: cannot read %s: %s\n", argv[i], error.message().c_str());
            ok = false;
        }
    }
    return ok;
}

// The whole file in a block of exactly its size, so that a read past the end is caught.
bool read_file(const fs::path &path, std::unique_ptr<uint8_t[]> *bytes, size_t *size)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    *size = content.size();
    bytes->reset(new uint8_t[content.size()]);
    std::copy(content.begin(), content.end(), bytes->get());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    bool ok = collect_inputs(argc, argv, &inputs);
    size_t replayed = 0;
    for (const fs::path &input : inputs) {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        if (!read_file(input, &bytes, &size)) {
            fprintf(stderr, "replay: cannot read %s\n", input.c_str());
            ok = false;
            continue;
        }
        // Named before it runs: a sanitizer report that follows belongs to this input.
        fprintf(stderr, "replay: %s (%zu bytes)\n", input.c_str(), size);
        LLVMFuzzerTestOneInput(bytes.get(), size);
        replayed++;
    }
    fprintf(stderr, "replay: %zu inputs\n", replayed);
    if (replayed == 0) {
        fprintf(stderr, "replay: the corpus is empty\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
