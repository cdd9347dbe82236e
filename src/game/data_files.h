// Where the game finds its data files (the map, the HUD font): beside an installed program,
// in QX5151_DATA, in the working directory, or in the source tree of a program in its build folder.
#pragma once

#include <string>

// The places a lookup may use. Empty strings and a null data_folder take no part.
struct DataPlaces {
    std::string executable;       // the running program's real path
    const char *data_folder;      // QX5151_DATA, or null when unset
    std::string installed_data;   // the installed data folder, relative to the program's folder
    std::string build_folder;     // the real path of the build tree the program was built in
    std::string source_data;      // the data folder of the source tree it was built from
};

// The places of this running program: /proc/self/exe, QX5151_DATA and the folders known
// when it was built.
DataPlaces data_places_of_this_program();

// An absolute path, or one outside "data/", is returned as given. A path under "data/" is
// looked for, in this order, in the installed data folder beside the program, in the
// data_folder, as given (from the working directory), and - only when no data_folder is set
// and the program lies in its build folder - in the source tree's data folder. Falls back to
// path itself, so a missing file is reported under its usual name.
std::string game_data_file_in(const char *path, const DataPlaces &places);

// game_data_file_in with the places of this running program.
std::string game_data_file(const char *path);

// The game's icon (the one drawn for the desktop entry, 64 x 64) as a PNG file: where it is
// installed beside the installed data, or in the source tree for a program in its build
// folder; empty when neither is there.
std::string game_icon_file_in(const DataPlaces &places);
std::string game_icon_file();
