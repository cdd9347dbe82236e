// The starter folder demo --new-demo writes: a manifest, two passes, a synthesised song and a
// timeline with sync tracks, ready to play and to change.
#pragma once

#include <string>

// Writes the starter demo into folder (made when missing; an existing folder must be empty,
// so that nothing of the user's is overwritten). False with *error set; files written before
// a failure are removed again.
bool demo_starter_write(const std::string &folder, std::string *error);
