// Audio effects: the cutting of a buffer at message times, the delivery of each message
// between the pieces, silence over a piece, and the chained effect.
#include "audio/audio_effect.h"

#include "audio/pan.h"
#include "scripting/compile.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_AUDIO_EFFECT);

namespace {

// One compute_part call, or one delivered "mark" message (count = -1, start = its value).
struct Event {
    const void *effect;
    int start;
    int count;
    double time;
};
std::vector<Event> events;

void record_part(AudioEffect *effect, AudioArea *part, double time_ms)
{
    events.push_back({effect, part->start, part->count, time_ms});
}

void on_mark(void *target, int value, MessageStamp *stamp)
{
    events.push_back({target, value, -1, stamp->time});
}

Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

const double RATE = 44100.0;

// An audio effect at 44100 Hz, stereo, 1764-frame buffers, that records its pieces and
// answers the verb "mark".
class AudioEffectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        ASSERT_EQ(AudioEffect_new(&effect), &effect);
        effect.compute_part = record_part;
        BytecodeStream *signature = compile("integer", nullptr);
        effect.define(&effect, atom("mark"), signature, reinterpret_cast<void *>(on_mark));
        object_retire(signature);
        configure(&effect, 44100, 1764);
    }
    void TearDown() override
    {
        object_retire(&effect);  // releases what is still queued
        log_setThreshold(&MOBR_DEMOS_SYSTEM_AUDIO_EFFECT, LOG_PRIORITY_WARNING);
    }

    static void configure(AudioEffect *e, int rate, int frames)
    {
        AudioFormat format = {};
        AudioFormat_new(&format, rate, frames, 2);
        e->configure(e, &format);
        object_retire(&format);
    }
    // Queues a message for later, as a sender on another thread would.
    void queue(const char *text, double time_ms)
    {
        MessageStamp *stamp = MessageStamp_new(nullptr);
        stamp->time = time_ms;
        effect.deliver(&effect, compile(text, nullptr), stamp);
    }
    void mark(int value, double time_ms) { queue(("integer:" + std::to_string(value) + " mark").c_str(), time_ms); }
    void compute(double time_ms, int frames = 1764)
    {
        buffer.assign(size_t(frames) * 2, 1.0f);
        AudioArea area = {buffer.data(), 0, frames};
        effect.compute(&effect, &area, time_ms);
    }

    AudioEffect effect = {};
    std::vector<float> buffer;
};

TEST_F(AudioEffectTest, BaseSlotsAndFormat)
{
    AudioEffect plain = {};
    AudioEffect_new(&plain);
    Dictionary *d = dictionary_instance();
    EXPECT_EQ(plain.frame_type(&plain), d->get_atom(d, "audio_area"));
    EXPECT_EQ(plain.frame_type(&plain), frame_type_audio_area());
    EXPECT_EQ(plain.open(&plain), 1);
    EXPECT_EQ(plain.close(&plain), 1);
    EXPECT_EQ(static_cast<EffectCompute>(plain.compute), audio_effect_computes_in_parts);
    EXPECT_EQ(plain.compute_part, audio_effect_compute_silence);
    configure(&plain, 48000, 512);
    EXPECT_EQ(plain.rate, 48000);
    EXPECT_EQ(plain.frames, 512);
    EXPECT_EQ(plain.channels, 2);
    object_retire(&plain);
}

TEST_F(AudioEffectTest, WithoutMessagesTheBufferIsOnePieceAndNoCut)
{
    log_setThreshold(&MOBR_DEMOS_SYSTEM_AUDIO_EFFECT, LOG_PRIORITY_TRACE);
    LogCapture capture;
    compute(500.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].effect, &effect);
    EXPECT_EQ(events[0].start, 0);
    EXPECT_EQ(events[0].count, 1764);
    EXPECT_EQ(events[0].time, 500.0);
    EXPECT_FALSE(capture.contains("cut at")) << capture.text();
}

TEST_F(AudioEffectTest, AMessageAtTenMillisecondsCutsAfter442Frames)
{
    log_setThreshold(&MOBR_DEMOS_SYSTEM_AUDIO_EFFECT, LOG_PRIORITY_TRACE);
    mark(7, 10.0);
    LogCapture capture;
    compute(0.0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].start, 0);
    EXPECT_EQ(events[0].count, 442);
    EXPECT_EQ(events[0].time, 0.0);
    // Delivered between the pieces, with its own stamp.
    EXPECT_EQ(events[1].count, -1);
    EXPECT_EQ(events[1].start, 7);
    EXPECT_EQ(events[1].effect, &effect);
    EXPECT_EQ(events[1].time, 10.0);
    EXPECT_EQ(events[2].start, 442);
    EXPECT_EQ(events[2].count, 1322);
    EXPECT_DOUBLE_EQ(events[2].time, 442 * 1000.0 / 44100);
    EXPECT_TRUE(capture.contains("(audio_effect_computes_in_parts) cut at: 10.022676\n")) << capture.text();
}

// Pieces a buffer is cut into, and where each message lands, for messages around the buffer.
TEST_F(AudioEffectTest, MessagesCutAtTheLastSampleAtOrBeforeTheirTime)
{
    struct Case {
        const char *what;
        double time;                 // of the buffer (1764 frames)
        std::vector<double> marks;   // message times, marked 1, 2, ... in this order
        std::vector<int> sequence;   // piece lengths; -n: message n delivered here
    };
    const Case cases[] = {
        {"at the buffer's time: before the first sample", 250.0, {250.0}, {-1, 1764}},
        {"already due", 250.0, {100.0}, {-1, 1764}},
        {"one piece per message", 0.0, {15.0, 10.0}, {442, -2, 220, -1, 1102}},
        {"inside the last frame", 0.0, {40.01}, {1764}},
        {"past the end plus one frame", 0.0, {40.05}, {1764}},
        {"on the first sample after the start", 0.0, {0.01}, {1, -1, 1763}},
    };
    for (const Case &c : cases) {
        events.clear();
        for (size_t i = 0; i < c.marks.size(); i++)
            mark(int(i + 1), c.marks[i]);
        compute(c.time);
        std::vector<int> sequence;
        int start = 0;
        for (const Event &e : events) {
            if (e.count < 0) {
                sequence.push_back(-e.start);
                continue;
            }
            sequence.push_back(e.count);
            EXPECT_EQ(e.start, start) << c.what;
            EXPECT_DOUBLE_EQ(e.time, c.time + start * 1000.0 / RATE) << c.what;
            start += e.count;
        }
        EXPECT_EQ(sequence, c.sequence) << c.what;
        // What this buffer did not deliver, the next one does before its first sample.
        const size_t delivered = size_t(std::count_if(sequence.begin(), sequence.end(), [](int n) { return n < 0; }));
        events.clear();
        compute(c.time + 100.0);
        ASSERT_FALSE(events.empty()) << c.what;
        EXPECT_EQ(events.size() - 1, c.marks.size() - delivered) << c.what;
        EXPECT_EQ(events.back().count, 1764) << c.what;
        TearDown();  // a fresh effect with empty queues for the next case
        SetUp();
    }
}

TEST_F(AudioEffectTest, AQueuedSetModeMutesFromTheNextBuffer)
{
    queue("integer:1 set-mode", 10.0);
    compute(0.0);
    ASSERT_EQ(events.size(), 2u);  // the buffer is still finished in pieces
    EXPECT_EQ(effect.muted.load(), 1);
    events.clear();
    compute(40.0);
    EXPECT_TRUE(events.empty());
}

// A driver may hand over the same buffer each time: a muted effect must write silence into
// it, not leave the last sound to be played again, and must still take the message that
// switches it on again, with the others, at their times.
TEST_F(AudioEffectTest, AMutedEffectIsSilentKeepsItsMessagesAndComesBack)
{
    queue("integer:1 set-mode", 10.0);
    queue("integer:0 set-mode", 90.0);
    mark(7, 60.0);
    compute(0.0);
    events.clear();
    compute(40.0);  // muted: nothing computed, every sample silent, the mark at its time
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].count, -1);
    EXPECT_EQ(events[0].start, 7);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](float f) { return f == 0.0f; }));
    compute(80.0);  // the unmute falls in this buffer and takes effect from the next
    EXPECT_EQ(effect.muted.load(), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](float f) { return f == 0.0f; }));
    events.clear();
    compute(120.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].count, 1764);
    EXPECT_EQ(events[0].time, 120.0);
}

TEST_F(AudioEffectTest, WithoutAFormatTheBufferIsOnePieceAndAnError)
{
    AudioEffect unformatted = {};
    AudioEffect_new(&unformatted);
    unformatted.compute_part = record_part;
    LogCapture capture;
    std::vector<float> samples(64);
    AudioArea area = {samples.data(), 0, 32};
    unformatted.compute(&unformatted, &area, 5.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].count, 32);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("audio effect computed before its format was set.")) << capture.text();
    object_retire(&unformatted);
}

TEST_F(AudioEffectTest, EmptyAreasComputeNothing)
{
    for (int frames : {0, -5}) {
        std::vector<float> samples(2);
        AudioArea area = {samples.data(), 0, frames};
        effect.compute(&effect, &area, 0.0);
    }
    effect.compute(&effect, nullptr, 0.0);
    EXPECT_TRUE(events.empty());
}

TEST(AudioEffectSilence, WritesZerosOnlyInsideThePiece)
{
    AudioEffect effect = {};
    AudioEffect_new(&effect);
    AudioFormat format = {};
    AudioFormat_new(&format, 44100, 8, 2);
    effect.configure(&effect, &format);
    object_retire(&format);

    std::vector<float> samples(16, 1.0f);
    AudioArea piece = {samples.data(), 3, 4};
    effect.compute_part(&effect, &piece, 0.0);
    for (size_t i = 0; i < samples.size(); i++) {
        const bool inside = i >= 6 && i < 14;
        EXPECT_EQ(samples[i], inside ? 0.0f : 1.0f) << i;
    }
    // The whole buffer through compute: silence everywhere.
    AudioArea whole = {samples.data(), 0, 8};
    effect.compute(&effect, &whole, 0.0);
    EXPECT_EQ(samples, std::vector<float>(16, 0.0f));
    object_retire(&effect);
}

TEST(ChainedAudioEffect, PassesFormatAndAreaOnWithoutCutting)
{
    events.clear();
    ChainedAudioEffect chain = {};
    AudioEffect next = {};
    ChainedAudioEffect_new(&chain);
    AudioEffect_new(&next);
    chain.compute_part = record_part;
    next.compute_part = record_part;

    chain.set_next(&chain, &next);  // no format announced yet: nothing passed on
    EXPECT_EQ(next.rate, 0);
    chain.set_next(&chain, nullptr);
    chain.set_format(&chain, 44100, 1764, 2);
    EXPECT_EQ(next.rate, 0);
    chain.set_next(&chain, &next);
    EXPECT_EQ(next.rate, 44100);
    EXPECT_EQ(next.frames, 1764);
    EXPECT_EQ(next.channels, 2);
    chain.set_format(&chain, 48000, 2048, 2);
    EXPECT_EQ(next.rate, 48000);
    EXPECT_EQ(next.frames, 2048);

    // The chain's own messages do not cut its piece.
    BytecodeStream *signature = compile("integer", nullptr);
    chain.define(&chain, atom("mark"), signature, reinterpret_cast<void *>(on_mark));
    object_retire(signature);
    MessageStamp *stamp = MessageStamp_new(nullptr);
    stamp->time = 10.0;
    chain.deliver(&chain, compile("integer:1 mark", nullptr), stamp);

    std::vector<float> samples(2 * 2048);
    AudioArea area = {samples.data(), 0, 2048};
    chain.compute(&chain, &area, 20.0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].effect, &chain);
    EXPECT_EQ(events[0].count, 2048);
    EXPECT_EQ(events[0].time, 20.0);
    EXPECT_EQ(events[1].effect, &next);
    EXPECT_EQ(events[1].count, 2048);
    EXPECT_EQ(events[1].time, 20.0);
    object_retire(&chain);
    object_retire(&next);
}

}  // namespace
