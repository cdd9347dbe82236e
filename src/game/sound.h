// The game's sound: short noise clicks that the audio thread synthesises from the event
// times the video thread records, and the hand-over of the two event buffers between them.
#pragma once

#include "core/random.h"
#include "core/buffer.h"

#include <atomic>

enum {
    GAME_SOUND_EVENT_CAPACITY = 256,  // event times per buffer
    GAME_SOUND_CLICK_MS = 50,         // length of one click
    GAME_SOUND_TAKING = 2,            // sound_toggle flag: the audio side is emptying its buffer
    GAME_SOUND_VOICES = 32,           // clicks the audio side remembers at once
    GAME_SOUND_NOISE_SEED = 5151,     // the same noise in every run
};

// A click the audio side has started: which event it is and the frame it started at. Kept
// after it has sounded so that the same event, offered again by later frames, is not heard twice.
struct GameSoundVoice {
    double event_ms;     // the event's time, ms since its screen began
    double state_ms;     // the game clock when that screen began
    double start_frame;  // the click's first frame, counted like sample_position
};

// Hand-over without a lock: bit 0 of sound_toggle names the buffer the audio side reads, which it empties under GAME_SOUND_TAKING;
// the video side fills only the other buffer and flips bit 0 by a compare-exchange that finds TAKING clear, so no buffer is ever used by both.
struct GameSound {
    GameSound();

    std::atomic<double> sample_rate{44100.0};       // frames per second, for every time conversion
    std::atomic<double> sample_position{0.0};       // frames synthesised so far (audio side writes)
    std::atomic<double> state_entered_ms{0.0};      // game clock at the last screen change (video side writes)
    Buffer<double> sound_events[2];                 // event times in ms since the screen change
    std::atomic<int> sound_toggle{0};               // see above

    // The audio side's own: the clicks started lately, oldest first.
    GameSoundVoice voices[GAME_SOUND_VOICES];
    int voice_count = 0;
    // The clicks' noise has a generator of its own: a render computes the sound on the game's
    // thread, and drawing from that thread's generator would change the game's later random
    // numbers, so that a run with sound would play differently from one without.
    RandomState noise;
};

// n frames in milliseconds: n * 1000 / sample_rate.
double samples_to_ms(const GameSound *sound, double frames);

// Audio side, once per area: overwrites count interleaved stereo frames, the first of which
// sounds at the game clock's area_ms, with the clicks of the events handed over, and advances
// sample_position by count. An event is heard once, however many frames offer it: on time
// when it reaches the audio side before its area, else whole from the start of the first area
// computed after it arrived. Events that lie beyond this area are left for the frames that
// offer them again. Returns the number of events taken. A null sound leaves the area untouched
// (no game); a negative count or missing frames is refused with an error and changes nothing.
int game_sound_synthesise(GameSound *sound, float *frames, int count, double area_ms);

// Video side, once per frame after filling its buffer: hands that buffer to the audio side and
// returns the other one, which the caller empties before filling it next frame. While the audio
// side is emptying its buffer the hand-over waits for the next frame and the same buffer comes back.
Buffer<double> *game_sound_flip(GameSound *sound);

// The buffer the video side fills now (the one the audio side does not read).
Buffer<double> *game_sound_filling(GameSound *sound);

// Index of the buffer the audio side reads now.
int game_sound_reading(const GameSound *sound);
