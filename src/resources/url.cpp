// Url: parsing "scheme://rest" texts, resolving against a base, copying, comparing and
// printing. Only "http" splits host, port and query; every other scheme is all path.
#include "resources/url.h"

#include "core/log.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_LIB_URL);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_LIB_URL);

namespace {

char *copy_text(const char *text)
{
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy)
        LOG_WARNING("Not enough memory left!");
    return copy;
}

char *copy_prefix(const char *text, size_t length)
{
    char *copy = strndup(text, length);
    if (!copy)
        LOG_WARNING("Not enough memory left!");
    return copy;
}

// Frees the old value only after the new one is in place, so a field may be replaced by a
// text that was computed from it.
void replace(char **field, char *value)
{
    char *old = *field;
    *field = value;
    free(old);
}

// Null matches only null; texts match without regard to case.
bool same_text(const char *a, const char *b)
{
    if (a == b)
        return true;
    return a && b && strcasecmp(a, b) == 0;
}

bool same_place(const Url *u, const Url *other)
{
    return same_text(u->scheme, other->scheme) && same_text(u->host, other->host) &&
           u->port == other->port;
}

// Cuts text at the first '?' and hands back a copy of what followed it; null without one.
char *split_query(char *text)
{
    char *mark = text ? strchr(text, '?') : nullptr;
    if (!mark)
        return nullptr;
    *mark = '\0';
    return copy_text(mark + 1);
}

// The decimal port after an http host's ':'; false when there is no number there.
bool read_port(const char *text, int *port)
{
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    errno = 0;
    const unsigned long value = strtoul(text, nullptr, 10);
    if (errno == ERANGE || value > UINT_MAX)
        return false;
    *port = int(unsigned(value));
    return true;
}

char *format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

char *format_text(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0)
        return nullptr;
    char *text = static_cast<char *>(malloc(size_t(length) + 1));
    if (!text) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    va_start(args, format);
    vsnprintf(text, size_t(length) + 1, format, args);
    va_end(args);
    return text;
}

}  // namespace

int url_parse(Url *u, const char *text)
{
    if (!text)
        return 0;
    const char *separator = strstr(text, "://");
    if (!separator)
        return url_set(u, "file", text);
    if (separator == text)
        return url_set(u, "unknown", separator + 3);
    char *scheme = copy_prefix(text, size_t(separator - text));
    const int result = url_set(u, scheme, separator + 3);
    free(scheme);
    return result;
}

int url_set(Url *u, const char *scheme, const char *rest)
{
    char *rest_copy = copy_text(rest);
    replace(&u->scheme, copy_text(scheme));
    if (!scheme || strcmp(scheme, "http") != 0) {
        replace(&u->host, nullptr);
        u->port = 0;
        replace(&u->path, rest_copy);
        replace(&u->query, nullptr);
        return 1;
    }
    char *host = rest_copy;
    replace(&u->query, split_query(host));
    char *slash = host ? strchr(host, '/') : nullptr;
    if (slash) {
        replace(&u->path, copy_text(slash));
        *slash = '\0';
    } else {
        replace(&u->path, copy_text("/"));
    }
    char *colon = host ? strchr(host, ':') : nullptr;
    if (colon) {
        *colon = '\0';
        // A port that is no number leaves the previous one.
        read_port(colon + 1, &u->port);
    } else {
        u->port = 80;
    }
    replace(&u->host, host);
    return 1;
}

int url_new2(Url *u, const Url *base, const char *text)
{
    if (!base)
        return url_parse(u, text);
    // Copies first: base may be u itself.
    char *scheme = copy_text(base->scheme);
    char *host = copy_text(base->host);
    char *base_path = copy_text(base->path);
    u->port = base->port;
    replace(&u->scheme, scheme);
    replace(&u->host, host);
    replace(&u->path, nullptr);
    replace(&u->query, nullptr);
    if (!text) {
        free(base_path);
        return 1;
    }
    if (strncasecmp(text, "http://", 7) == 0) {
        free(base_path);
        return url_parse(u, text);
    }
    const char *first = text;
    while (isspace(static_cast<unsigned char>(*first)))
        ++first;
    if (*first == '/' || *first == '\0') {
        replace(&u->path, copy_text(text));
    } else if (!base_path) {
        LOG_WARNING("base path was NULL. construction failed.");
        return 0;
    } else {
        // text takes the place of the base's last segment; a base without '/' is all
        // last segment.
        const char *slash = strrchr(base_path, '/');
        const int folder = slash ? int(slash - base_path) + 1 : 0;
        replace(&u->path, format_text("%.*s%s", folder, base_path, text));
    }
    free(base_path);
    replace(&u->query, split_query(u->path));
    return 1;
}

int url_set_parts(Url *u, const char *scheme, const char *host, int port, const char *path,
                  const char *query)
{
    replace(&u->scheme, copy_text(scheme));
    replace(&u->host, copy_text(host));
    u->port = port;
    replace(&u->path, copy_text(path));
    replace(&u->query, copy_text(query));
    return 1;
}

Url *url_copy(Url *dest, const Url *src)
{
    // Checked before dest is made, so a null src allocates nothing.
    if (!src) {
        LOG_DEBUG("src == NULL");
        return nullptr;
    }
    if (!dest) {
        dest = Url_new(nullptr);
        if (!dest)
            return nullptr;
    }
    if (dest == src)
        return dest;
    replace(&dest->scheme, copy_text(src->scheme));
    replace(&dest->host, copy_text(src->host));
    dest->port = src->port;
    replace(&dest->path, copy_text(src->path));
    replace(&dest->query, copy_text(src->query));
    return dest;
}

int url_clear(Url *u)
{
    replace(&u->scheme, nullptr);
    replace(&u->host, nullptr);
    replace(&u->path, nullptr);
    replace(&u->query, nullptr);
    return 1;
}

int url_equals(const Url *u, const Url *other)
{
    if (!other)
        return 0;
    return same_place(u, other) && same_text(u->path, other->path) &&
           same_text(u->query, other->query);
}

int url_contains(const Url *u, const Url *other)
{
    if (!other)
        return 0;
    if (!same_place(u, other))
        return 0;
    if (!u->path || !other->path || strcmp(u->path, other->path) == 0)
        return 1;
    if (strcasecmp(u->path, other->path) == 0)
        return 1;
    if (!strchr(u->path, '/'))
        return 0;
    // other's folder must occur in u's path with something after it.
    const char *last_slash = strrchr(other->path, '/');
    char *folder = last_slash ? copy_prefix(other->path, size_t(last_slash - other->path))
                              : copy_text("/");
    if (!folder)
        return 0;
    const char *found = strstr(u->path, folder);
    int result = 0;
    if (found) {
        const char *rest = found + strlen(folder);
        while (*rest == '.' || *rest == '/')
            ++rest;
        result = *rest != '\0';
    }
    free(folder);
    return result;
}

char *url_to_string(const Url *u)
{
    const char *scheme = u->scheme ? u->scheme : "file";
    const char *host = u->host ? u->host : "";
    const char *path = u->path ? u->path : "";
    char port[16] = "";
    if (u->host && u->port != 80)
        snprintf(port, sizeof port, ":%u", unsigned(u->port));
    if (u->query)
        return format_text("%s://%s%s%s?%s", scheme, host, port, path, u->query);
    return format_text("%s://%s%s%s", scheme, host, port, path);
}

Url *Url_new(Url *memory)
{
    Url *u = object_new(memory);
    if (!u)
        return nullptr;
    u->parse = url_parse;
    u->resolve = url_new2;
    u->set_parts = url_set_parts;
    u->set = url_set;
    u->copy = url_copy;
    u->clear = url_clear;
    u->equals = url_equals;
    u->contains = url_contains;
    u->to_string = url_to_string;
    return u;
}
