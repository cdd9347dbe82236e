// Opening a resource by URL: the scheme picks the opener from the registry, which gets the
// URL's host and path run together. Also the opener of the "file" scheme.
#pragma once

#include "core/stream.h"
#include "resources/url.h"

// Parses text and opens it; null for null text or when nothing could be opened. The
// caller closes the stream and retires it.
Stream *url_open(const char *text, const char *mode);

// Opens an already parsed URL; null for a null URL, an unknown scheme or a failed open.
Stream *mobr_demos_lib_url_open2(const Url *url, const char *mode);

// The "file" opener: a file stream on location, relative to the working directory unless
// absolute. A folder is refused like a missing file.
Stream *file_url_open(const char *location, const char *mode);
