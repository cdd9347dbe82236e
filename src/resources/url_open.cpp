// Opening resources by URL through the opener registry, and the file opener.
#include "resources/url_open.h"

#include "core/log.h"
#include "core/stdio_stream.h"
#include "resources/resource_loaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_LIB_URL_OPEN);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_LIB_URL_OPEN);

Stream *url_open(const char *text, const char *mode)
{
    if (!text)
        return nullptr;
    Url url = {};
    Url_new(&url);
    Stream *stream = nullptr;
    if (url.parse(&url, text))
        stream = mobr_demos_lib_url_open2(&url, mode);
    url.clear(&url);
    object_retire(&url);
    return stream;
}

Stream *mobr_demos_lib_url_open2(const Url *url, const char *mode)
{
    if (!url)
        return nullptr;
    ResourceLoaders *loaders = resource_loaders_instance();
    Opener opener = loaders->find(loaders, url->scheme);
    if (!opener) {
        LOG_ERROR("protocol '%s' not supported.", url->scheme ? url->scheme : "(null)");
        return nullptr;
    }
    const char *host = url->host ? url->host : "";
    const char *path = url->path ? url->path : "";
    const size_t host_length = strlen(host);
    const size_t path_length = strlen(path);
    char *location = static_cast<char *>(malloc(host_length + path_length + 1));
    if (!location) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    memcpy(location, host, host_length);
    memcpy(location + host_length, path, path_length + 1);
    Stream *stream = opener(location, mode);
    free(location);
    return stream;
}

Stream *file_url_open(const char *location, const char *mode)
{
    FileStream *stream = stdio_open(nullptr, location, mode);
    if (!stream)
        return nullptr;
    // fopen opens a folder for reading here, which would hand out a stream that fails on
    // the first read; callers expect a file or nothing, as on other systems.
    struct stat status;
    if (fstat(fileno(stream->file), &status) == 0 && S_ISDIR(status.st_mode)) {
        stream->close(stream);
        object_retire(stream);
        LOG_WARNING("'%s' is a folder, not a file", location);
        return nullptr;
    }
    return stream;
}
