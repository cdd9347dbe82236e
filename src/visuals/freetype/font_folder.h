// The "fonts" virtual host: the Windows font folder when WINDIR names one, else the system's
// fonts found through fontconfig by the family named in the file name ("arial.ttf").
#pragma once

#include "core/stream.h"

// Points the virtual host "fonts" at WINDIR + "/Fonts/" when WINDIR is set, otherwise at the
// "fontconfig" scheme (registered here). Calling it again re-reads WINDIR. 1 on success.
int font_folder_map_fonts_host();

// The font file fontconfig has for family, as a malloc'd path the caller frees; null when
// fontconfig can only offer an unrelated fallback. A match counts when its family is the
// requested one or one that fontconfig's configuration binds to it as an equivalent (the
// metric-compatible "Liberation Sans" for "arial").
char *font_folder_match(const char *family);

// The "fontconfig" opener: location is a file name whose stem is the family ("arial.ttf").
// Opens for reading only; null (with a warning) when no font of that family is installed.
Stream *fontconfig_url_open(const char *location, const char *mode);
