// Test helpers for running the qx5151 program as a process: a scratch folder to run it in,
// the files it wrote, and what its rendered frames and sound files hold.
#pragma once

#include "support/image_files.h"
#include "support/process.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(QX_PROGRAM_PATH) || !defined(QX_SOURCE_ROOT)
#error "a program test defines QX_PROGRAM_PATH (the qx5151 binary) and QX_SOURCE_ROOT"
#endif

inline const std::string program = QX_PROGRAM_PATH;
inline const std::string source_root = QX_SOURCE_ROOT;

// Runs SDL's video without a display.
inline const Environment offscreen = {{"SDL_VIDEODRIVER", "offscreen"}};

// A scratch folder the program runs in, removed with everything in it at the end. By default
// the game's data is reachable from it as ./data; without, the program finds its data only
// where QX5151_DATA points.
class Scratch {
public:
    enum Data { WITH_DATA, WITHOUT_DATA };

    explicit Scratch(Data data = WITH_DATA)
    {
        char pattern[] = "/tmp/qx-program-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
        if (!path_.empty() && data == WITH_DATA &&
            symlink((source_root + "/data").c_str(), (path_ + "/data").c_str()) != 0)
            path_.clear();
    }
    ~Scratch()
    {
        if (!path_.empty())
            run_process({"rm", "-rf", path_});
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names in folder ending in suffix, sorted.
inline std::vector<std::string> files_in(const std::string &folder, const std::string &suffix)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Waits (up to ten seconds) until the folder holds n files with the suffix.
inline bool wait_for_files(const std::string &folder, const std::string &suffix, size_t n)
{
    for (int i = 0; i < 100; ++i) {
        if (files_in(folder, suffix).size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The name of frame index of a TGA render of the demo "intro".
inline std::string frame_name(int index)
{
    char name[32];
    snprintf(name, sizeof name, "intro-%010d.tga", index);
    return name;
}

inline int red(uint32_t rgb) { return int(rgb >> 16 & 0xFF); }
inline int green(uint32_t rgb) { return int(rgb >> 8 & 0xFF); }
inline int blue(uint32_t rgb) { return int(rgb & 0xFF); }

// What a rendered frame of the game shows.
enum Screen { TITLE, PRESS_START, BLACK, PLAYING, GAME_OVER, OTHER };

inline const char *screen_name(Screen s)
{
    static const char *const names[] = {"title", "press start", "black", "playing", "game over", "other"};
    return names[s];
}

inline Screen classify(const Picture &p)
{
    const uint32_t corner = p.at(5, 5);
    if (corner == 0x00FF00u)
        return GAME_OVER;
    size_t black = 0, white = 0;
    for (uint32_t rgb : p.pixels) {
        black += rgb == 0;
        white += rgb == 0xFFFFFFu;
    }
    if (black == p.pixels.size())
        return BLACK;
    // The world: mostly black, white wall bands, and the avatar in neither colour.
    const size_t coloured = p.pixels.size() - black - white;
    if (black > p.pixels.size() / 3)
        return white > 1000 && coloured > 50 ? PLAYING : OTHER;
    if (red(corner) == 255 && green(corner) == blue(corner)) {
        // Both screens show the name; "press start." is the line below it.
        int lowest_text_row = 0;
        for (int y = 200; y < 400; ++y)
            for (int x = 200; x < 600; x += 2)
                if (red(p.at(x, y)) > 240 && green(p.at(x, y)) > 240 && blue(p.at(x, y)) > 240)
                    lowest_text_row = y;
        if (green(corner) == 255 || lowest_text_row < 310)
            return TITLE;
        return PRESS_START;
    }
    return OTHER;
}

// Writes 16-bit stereo samples (left, right, ...) as a WAV file at rate; false when it can't.
inline bool write_wav(const std::string &path, const std::vector<int16_t> &samples, uint32_t rate = 44100)
{
    const uint32_t data = uint32_t(samples.size() * 2);
    std::string header = "RIFF";
    const auto word = [&header](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            header.push_back(char(value >> (8 * i) & 0xFF));
    };
    word(36 + data, 4);
    header += "WAVEfmt ";
    word(16, 4);
    word(1, 2);  // PCM
    word(2, 2);
    word(rate, 4);
    word(rate * 4, 4);
    word(4, 2);
    word(16, 2);
    header += "data";
    word(data, 4);
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = fwrite(header.data(), 1, header.size(), file) == header.size() &&
                         fwrite(samples.data(), 2, samples.size(), file) == samples.size();
    return fclose(file) == 0 && written;
}

// The 16-bit stereo samples of a WAV file's data chunk.
inline std::vector<int16_t> wav_samples(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    std::vector<int16_t> samples;
    if (!file)
        return samples;
    unsigned char riff[12];
    if (fread(riff, 1, 12, file) == 12 && memcmp(riff, "RIFF", 4) == 0 && memcmp(riff + 8, "WAVE", 4) == 0) {
        unsigned char chunk[8];
        while (fread(chunk, 1, 8, file) == 8) {
            const uint32_t size = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 |
                                  uint32_t(chunk[7]) << 24;
            if (memcmp(chunk, "data", 4) == 0) {
                samples.resize(size / 2);
                samples.resize(fread(samples.data(), 2, samples.size(), file));
                break;
            }
            fseek(file, long(size + (size & 1)), SEEK_CUR);
        }
    }
    fclose(file);
    return samples;
}

// Start times (ms) of the loud stretches of a 44100 Hz stereo recording, 10 ms windows apart,
// a stretch ending after 50 ms of quiet.
inline std::vector<int> noise_bursts(const std::vector<int16_t> &samples)
{
    const size_t window = 441 * 2;
    std::vector<int> peaks;
    for (size_t k = 0; k < samples.size(); k += window) {
        int peak = 0;
        for (size_t i = k; i < std::min(samples.size(), k + window); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        peaks.push_back(peak);
    }
    std::vector<int> starts;
    int quiet = 5;
    for (size_t k = 0; k < peaks.size(); ++k) {
        if (peaks[k] > 1000) {
            if (quiet >= 5)
                starts.push_back(int(k) * 10);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}
