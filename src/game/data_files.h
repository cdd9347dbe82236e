// Where the game finds its data files (the map, the HUD font) when it is not started from
// its source folder.
#pragma once

#include <string>

// path as given when that file exists; otherwise, for a path under "data/", the same file in
// the folder named by QX5151_DATA when that is set, else in the data folder of the source
// tree the game was built from. Falls back to path itself, so a missing file is reported
// under its usual name.
std::string game_data_file(const char *path);
