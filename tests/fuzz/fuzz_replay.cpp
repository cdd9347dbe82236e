// Fuzz target: the replay reader. Whatever the bytes, it accepts or refuses them with the
// file and line named; what it accepts holds only keys and times within bounds, times that
// never go back, reads the same a second time, and no part of it cut short is accepted.
#include "fuzz_support.h"

#include "replay/replay_file.h"

#include <cmath>
#include <string>

namespace {

const char NAME[] = "fuzz.qxr";

void check_accepted(const ReplayLog &log, const std::string &text)
{
    FUZZ_CHECK(log.program_version.size() >= 1 && log.program_version.size() <= 64);
    size_t keys = 0;
    double previous_ms = 0;
    for (const ReplayFrame &f : log.frames) {
        FUZZ_CHECK(std::isfinite(f.time_ms) && f.time_ms >= 0 && f.time_ms <= REPLAY_LONGEST_TIME_MS);
        FUZZ_CHECK(f.time_ms >= previous_ms);
        previous_ms = f.time_ms;
        FUZZ_CHECK(f.first_key == keys);
        FUZZ_CHECK(f.key_count <= uint32_t(REPLAY_MOST_KEYS_PER_FRAME));
        keys += f.key_count;
    }
    FUZZ_CHECK(keys == log.keys.size());
    for (const ReplayKey &k : log.keys)
        FUZZ_CHECK(k.input < REPLAY_KEY_COUNT);

    ReplayLog again;
    std::string error;
    FUZZ_CHECK(replay_parse(text, NAME, &again, &error));
    FUZZ_CHECK(again.frames.size() == log.frames.size() && again.keys.size() == log.keys.size());
    FUZZ_CHECK(again.seed == log.seed && again.autoplay == log.autoplay && again.no_sound == log.no_sound);

    // The end line comes last, so a replay cut anywhere is refused.
    for (size_t cut : {text.size() - 1, text.size() / 2, size_t(0)}) {
        ReplayLog part;
        FUZZ_CHECK(!replay_parse(text.substr(0, cut), NAME, &part, &error));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    ReplayLog log;
    std::string error;
    if (replay_parse(text, NAME, &log, &error)) {
        FUZZ_CHECK(error.empty());
        check_accepted(log, text);
        return 0;
    }
    // "fuzz.qxr:LINE: what", the line a number from 1 on.
    const std::string prefix = std::string(NAME) + ":";
    FUZZ_CHECK(error.compare(0, prefix.size(), prefix) == 0);
    size_t at = prefix.size();
    FUZZ_CHECK(at < error.size() && error[at] >= '1' && error[at] <= '9');
    while (at < error.size() && error[at] >= '0' && error[at] <= '9')
        ++at;
    FUZZ_CHECK(error.compare(at, 2, ": ") == 0 && error.size() > at + 2);
    return 0;
}
