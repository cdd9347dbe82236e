// The game's sound: short noise clicks that the audio thread synthesises from the event
// times the video thread records, and the hand-over of the two event buffers between them.
#pragma once

#include "visuals/buffer.h"

#include <atomic>

enum {
    GAME_SOUND_EVENT_CAPACITY = 256,  // event times per buffer
    GAME_SOUND_CLICK_MS = 50,         // length of one click
    GAME_SOUND_TAKING = 2,            // sound_toggle flag: the audio side is emptying its buffer
};

// Hand-over without a lock: bit 0 of sound_toggle names the buffer the audio side reads, which it empties under GAME_SOUND_TAKING;
// the video side fills only the other buffer and flips bit 0 by a compare-exchange that finds TAKING clear, so no buffer is ever used by both.
struct GameSound {
    GameSound();

    std::atomic<double> sample_rate{44100.0};              // frames per second, for every time conversion
    std::atomic<double> sample_position{0.0};              // frames synthesised so far (audio side writes)
    std::atomic<double> sample_position_at_state{0.0};     // sample_position at the last screen change (video side writes)
    Buffer<double> sound_events[2];                        // event times in ms since the screen change
    std::atomic<int> sound_toggle{0};                      // see above
};

// n frames in milliseconds: n * 1000 / sample_rate.
double samples_to_ms(const GameSound *sound, double frames);

// Audio side, once per area: overwrites count interleaved stereo frames with the clicks of the
// events the audio side's buffer holds, empties that buffer and advances sample_position by
// count. Returns the number of events taken. A null sound leaves the area untouched (no game);
// a negative count or missing frames is refused with an error and changes nothing.
int game_sound_synthesise(GameSound *sound, float *frames, int count);

// Video side, once per frame: hands the buffer it filled to the audio side and returns the other
// one, which the audio side has finished with (its leftover events are kept). While the audio side
// is emptying its buffer the hand-over waits for the next frame and the same buffer comes back.
Buffer<double> *game_sound_flip(GameSound *sound);

// Index of the buffer the audio side reads now.
int game_sound_reading(const GameSound *sound);
