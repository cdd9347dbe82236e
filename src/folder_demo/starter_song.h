// The starter song: a loop of kick, bass line and arpeggio at 120 beats a minute, made here so
// that a new demo (and the shader example) carries no one else's recording.
#pragma once

#include <string>
#include <vector>

constexpr int STARTER_SONG_RATE = 44100;

// Stereo frames (left, right, ...) of beats beats (a bar is four; the chords turn every bar).
std::vector<float> starter_song(int beats);

// Writes the song to path, as WAV, FLAC or Ogg Vorbis by the path's extension (WAV for any
// other); false with *error set when it can't be written.
bool starter_song_write(const std::string &path, int beats, std::string *error);
