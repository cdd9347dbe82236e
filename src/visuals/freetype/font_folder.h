// The "fonts" virtual host: the Windows font folder when WINDIR names one, else the system's
// fonts found through fontconfig by the family named in the file name ("arial.ttf"), or, in a
// build without fontconfig (QX_NO_FONTCONFIG), the font files of one folder.
#pragma once

#include "core/stream.h"

#include <string>

// Points the virtual host "fonts" at WINDIR + "/Fonts/" when WINDIR is set, otherwise at the
// "fontconfig" scheme (registered here), or without fontconfig at the "fontfolder" scheme.
// Calling it again re-reads WINDIR. 1 on success.
int font_folder_map_fonts_host();

// The file in folder that a font file name stands for: the file itself when the folder has
// it, else the metric-compatible Liberation font of a Windows core font ("arial.ttf" gives
// folder + "/LiberationSans-Regular.ttf"). Empty when neither is there, or when location
// reaches into folders.
std::string font_folder_file(const std::string &folder, const char *location);

// The folder of the "fontfolder" scheme: QX_FONT_FOLDER as built ("/data/fonts", where a
// browser build's data package puts its fonts) until set. Main thread.
void font_folder_set_files(const char *folder);
const char *font_folder_files();

// The "fontfolder" opener: the font font_folder_file finds in font_folder_files() for
// location. Opens for reading only; null (with a warning) when there is none.
Stream *font_files_url_open(const char *location, const char *mode);

// The font file fontconfig has for family, as a malloc'd path the caller frees; null when
// fontconfig can only offer an unrelated fallback. A match counts when its family is the
// requested one or one that fontconfig's configuration binds to it as an equivalent (the
// metric-compatible "Liberation Sans" for "arial"). Without fontconfig: the file that
// font_folder_file finds in font_folder_files() for family + ".ttf".
char *font_folder_match(const char *family);

// The "fontconfig" opener: location is a file name whose stem is the family ("arial.ttf").
// Opens for reading only; null (with a warning) when no font of that family is installed.
// Not in a build without fontconfig.
Stream *fontconfig_url_open(const char *location, const char *mode);
