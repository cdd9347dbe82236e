// Fuzz target: URL parsing, printing, copying, comparing and resolving against a base, and
// opening through the opener registry and virtual hosts. Input lines: a base, a text, a
// URL to open. Every opener is a recording one, so nothing here touches the file system.
#include "fuzz_support.h"

#include "resources/resource_loaders.h"
#include "resources/url_open.h"
#include "resources/virtual_loader.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const uint8_t opened_bytes[] = "opened";

// Hands out a stream for locations that end in "hit", and nothing for the rest.
Stream *recording_open(const char *location, const char *mode)
{
    FUZZ_CHECK(location != nullptr && mode != nullptr);
    const size_t length = strlen(location);
    if (length < 3 || strcmp(location + length - 3, "hit") != 0)
        return nullptr;
    return fuzz_memory_stream(nullptr, opened_bytes, sizeof opened_bytes);
}

Url *make_url(Url *memory, const char *scheme, const char *host, const char *path)
{
    Url *u = Url_new(memory);
    u->set_parts(u, scheme, host, 0, path, nullptr);
    return u;
}

void retire_url(Url *u)
{
    u->clear(u);
    object_retire(u);
}

// Virtual hosts of every kind: a single base, a list with a nested virtual one, a host
// that names itself, and "resources" moved off the working directory.
void set_up_openers()
{
    ResourceLoaders *loaders = resource_loaders_instance();
    loaders->set_fopen(loaders, "file", recording_open);
    loaders->set_fopen(loaders, "rec", recording_open);
    VirtualLoader *v = virtual_loader_instance();
    Url u = {};
    v->set(v, "resources", make_url(&u, "rec", "res", "/"));
    retire_url(&u);
    v->set(v, "single", make_url(&u, "rec", nullptr, "single/"));
    retire_url(&u);
    v->add_search_path(v, "list", make_url(&u, "rec", "first", "/a/"));
    retire_url(&u);
    v->add_search_path(v, "list", make_url(&u, "virtual", nullptr, "single/nested/"));
    retire_url(&u);
    v->set(v, "loop", make_url(&u, "virtual", nullptr, "loop/"));
    retire_url(&u);
}

std::string printed(const Url *u)
{
    char *text = u->to_string(u);
    FUZZ_CHECK(text != nullptr);
    std::string out = text;
    free(text);
    return out;
}

// A parsed URL prints to a text that parses back to the same URL.
void check_parsed(const Url *u)
{
    FUZZ_CHECK(u->scheme != nullptr);
    FUZZ_CHECK(u->equals(u, u) == 1);
    FUZZ_CHECK(u->contains(u, u) == 1);
    const std::string text = printed(u);
    Url again = {};
    Url_new(&again);
    FUZZ_CHECK(again.parse(&again, text.c_str()) == 1);
    FUZZ_CHECK(again.equals(&again, u) == 1);
    FUZZ_CHECK(printed(&again) == text);
    retire_url(&again);
}

void check_copy(const Url *u)
{
    Url *copy = url_copy(nullptr, u);
    FUZZ_CHECK(copy != nullptr);
    FUZZ_CHECK(copy->equals(copy, u) == 1 && u->equals(u, copy) == 1);
    FUZZ_CHECK(printed(copy) == printed(u));
    retire_url(copy);
}

void close_stream(Stream *stream)
{
    if (!stream)
        return;
    stream->close(stream);
    object_retire(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_log_everything();
    static const bool ready = (set_up_openers(), true);
    (void)ready;
    const std::vector<std::string> lines = fuzz_lines(fuzz_text(data, size), 3);
    const char *base_text = lines[0].c_str();
    const char *text = lines.size() > 1 ? lines[1].c_str() : base_text;
    const char *open_text = lines.size() > 2 ? lines[2].c_str() : text;

    Url base = {};
    Url_new(&base);
    FUZZ_CHECK(base.parse(&base, base_text) == 1);
    check_parsed(&base);
    check_copy(&base);

    Url resolved = {};
    Url_new(&resolved);
    const int resolved_ok = resolved.resolve(&resolved, &base, text);
    FUZZ_CHECK(resolved_ok == 0 || resolved_ok == 1);
    if (resolved_ok) {
        printed(&resolved);
        check_copy(&resolved);
        // Resolving a URL against itself gives what resolving against an equal base gives.
        Url self = {};
        Url_new(&self);
        url_copy(&self, &base);
        FUZZ_CHECK(self.resolve(&self, &self, text) == 1);
        FUZZ_CHECK(self.equals(&self, &resolved) == 1);
        retire_url(&self);
    }

    Url plain = {};
    Url_new(&plain);
    FUZZ_CHECK(plain.resolve(&plain, nullptr, text) == 1);
    check_parsed(&plain);
    FUZZ_CHECK(plain.equals(&plain, &base) == base.equals(&base, &plain));
    plain.contains(&plain, &base);
    base.contains(&base, &plain);
    resolved.contains(&resolved, &plain);
    plain.contains(&plain, &resolved);

    Url parts = {};
    Url_new(&parts);
    parts.set_parts(&parts, base_text, text, int(size), open_text, lines.size() > 2 ? text : nullptr);
    printed(&parts);
    check_copy(&parts);

    close_stream(url_open(open_text, "rb"));
    close_stream(mobr_demos_lib_url_open2(&resolved, "rb"));
    close_stream(virtual_url_open(text, "rb"));

    retire_url(&parts);
    retire_url(&plain);
    retire_url(&resolved);
    retire_url(&base);
    return 0;
}
