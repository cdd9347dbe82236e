// URLs: parsing, printing, resolving against a base, copying, equality and containment.
#include "resources/url.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Declared so CopyFromNull can lower this category's threshold to see its debug line and then set
// it back.
extern LogCategory MOBR_DEMOS_LIB_URL;

namespace {

// A Url in test memory, cleared and retired as its owner would.
class LocalUrl {
public:
    LocalUrl() { Url_new(&url_); }
    // The constructor expects parse to return 1, so every text built this way is also checked to
    // parse.
    explicit LocalUrl(const char *text) : LocalUrl() { EXPECT_EQ(url_.parse(&url_, text), 1) << text; }
    ~LocalUrl()
    {
        url_.clear(&url_);
        object_retire(&url_);
    }
    LocalUrl(const LocalUrl &) = delete;
    LocalUrl &operator=(const LocalUrl &) = delete;

    // Gives u->parse(u.get(), ...) syntax. Each slot still takes the Url as its first argument.
    Url *operator->() { return &url_; }
    Url *get() { return &url_; }

private:
    Url url_ = {};
};

std::string printed(const Url *u)
{
    // to_string returns a string that the caller frees, and a null result prints as "<null>".
    char *text = u->to_string(u);
    std::string out = text ? text : "<null>";
    free(text);
    return out;
}

// Maps null to "<null>" so that null and empty fields compare as different strings.
std::string field(const char *text)
{
    return text ? text : "<null>";
}

struct Fields {
    const char *scheme;
    const char *host;
    int port;
    const char *path;
    const char *query;
};

void expect_fields(Url *u, const Fields &want, const std::string &what)
{
    EXPECT_EQ(field(u->scheme), field(want.scheme)) << what;
    EXPECT_EQ(field(u->host), field(want.host)) << what;
    EXPECT_EQ(u->port, want.port) << what;
    EXPECT_EQ(field(u->path), field(want.path)) << what;
    EXPECT_EQ(field(u->query), field(want.query)) << what;
}

TEST(Url, NewIsEmptyWithSlots)
{
    LocalUrl u;
    expect_fields(u.get(), {nullptr, nullptr, 0, nullptr, nullptr}, "new");
    EXPECT_EQ(u->resolve, url_new2);
    EXPECT_EQ(u->copy, url_copy);
    EXPECT_EQ(printed(u.get()), "file://");

    // Given null, Url_new allocates the Url itself and sets allocator.
    Url *allocated = Url_new(nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_NE(allocated->allocator, nullptr);
    object_retire(allocated);
}

TEST(Url, ParseAndPrint)
{
    struct Case {
        const char *text;
        Fields want;
        const char *printed;
    };
    // Only lower-case http splits host, port and query. It defaults the port to 80 and the path to
    // "/", and a port that is not a number or too large becomes 0. Other schemes keep everything
    // after "://" as path. No scheme means file, and a bare "://" means "unknown". Printing omits
    // port 80.
    const Case cases[] = {
        {"data/map2.png", {"file", nullptr, 0, "data/map2.png", nullptr}, "file://data/map2.png"},
        {"file://./data/map2.png", {"file", nullptr, 0, "./data/map2.png", nullptr}, "file://./data/map2.png"},
        {"virtual://fonts/arial.ttf", {"virtual", nullptr, 0, "fonts/arial.ttf", nullptr}, "virtual://fonts/arial.ttf"},
        {"http://h:8080/a/b?x=1", {"http", "h", 8080, "/a/b", "x=1"}, "http://h:8080/a/b?x=1"},
        {"http://h", {"http", "h", 80, "/", nullptr}, "http://h/"},
        {"http://h:80/p", {"http", "h", 80, "/p", nullptr}, "http://h/p"},
        {"http://h?q/r", {"http", "h", 80, "/", "q/r"}, "http://h/?q/r"},
        {"http://h:x/p", {"http", "h", 0, "/p", nullptr}, "http://h:0/p"},  // port not a number
        {"http://h:99999999999/p", {"http", "h", 0, "/p", nullptr}, "http://h:0/p"},
        {"://x", {"unknown", nullptr, 0, "x", nullptr}, "unknown://x"},
        {"HTTP://h/p", {"HTTP", nullptr, 0, "h/p", nullptr}, "HTTP://h/p"},  // http is case-sensitive
        {"file://a?b", {"file", nullptr, 0, "a?b", nullptr}, "file://a?b"},  // only http has queries
        {"a://b://c", {"a", nullptr, 0, "b://c", nullptr}, "a://b://c"},
        {"", {"file", nullptr, 0, "", nullptr}, "file://"},
    };
    for (const Case &c : cases) {
        LocalUrl u(c.text);
        expect_fields(u.get(), c.want, c.text);
        EXPECT_EQ(printed(u.get()), c.printed) << c.text;
    }
}

TEST(Url, ParseOfNullFails)
{
    LocalUrl u;
    // Parsing null returns 0 and leaves the new Url's fields null.
    EXPECT_EQ(u->parse(u.get(), nullptr), 0);
    expect_fields(u.get(), {nullptr, nullptr, 0, nullptr, nullptr}, "null text");
}

TEST(Url, RefillingReplacesEveryField)
{
    LocalUrl u("http://h:8080/a?q");
    // Parsing over a filled Url replaces every field, resetting port to 0. set takes scheme and
    // rest apart, so "http" with "g/p" gives host g, port 80 and path "/p".
    EXPECT_EQ(u->parse(u.get(), "data/x.png"), 1);
    expect_fields(u.get(), {"file", nullptr, 0, "data/x.png", nullptr}, "refilled");
    EXPECT_EQ(u->set(u.get(), "http", "g/p"), 1);
    expect_fields(u.get(), {"http", "g", 80, "/p", nullptr}, "set");
}

TEST(Url, SetPartsAndPrint)
{
    struct Case {
        Fields parts;
        const char *printed;
    };
    // The port is printed only when there is a host and the port is not 80, and a null scheme
    // prints as file.
    const Case cases[] = {
        {{"http", "h", 80, "/p", nullptr}, "http://h/p"},
        {{"http", "h", 8080, "/p", "q"}, "http://h:8080/p?q"},
        {{"ftp", "h", 0, "/x", nullptr}, "ftp://h:0/x"},
        {{"file", nullptr, 8080, "/x", nullptr}, "file:///x"},  // no host, so no port
        {{nullptr, nullptr, 0, nullptr, nullptr}, "file://"},
        {{"file", nullptr, 0, nullptr, "q"}, "file://?q"},
    };
    for (const Case &c : cases) {
        LocalUrl u;
        const Fields &p = c.parts;
        EXPECT_EQ(u->set_parts(u.get(), p.scheme, p.host, p.port, p.path, p.query), 1);
        expect_fields(u.get(), p, c.printed);
        EXPECT_EQ(printed(u.get()), c.printed);
    }
}

TEST(Url, Resolve)
{
    struct Case {
        const char *base;
        const char *text;
        Fields want;
    };
    // A relative text replaces the base's last path segment, so "dir/sub/file.txt" with
    // "other.png" gives "dir/sub/other.png". Text starting with "/", even after whitespace, or
    // carrying a scheme stands as it is. Leading whitespace stays in the path, and the base's
    // query is never kept.
    const Case cases[] = {
        {"dir/sub/file.txt", "other.png", {"file", nullptr, 0, "dir/sub/other.png", nullptr}},
        {"dir/sub/file.txt", "/abs.png", {"file", nullptr, 0, "/abs.png", nullptr}},
        {"dir/sub/file.txt", "  rel", {"file", nullptr, 0, "dir/sub/  rel", nullptr}},
        {"dir/sub/file.txt", " \t/abs", {"file", nullptr, 0, " \t/abs", nullptr}},
        {"dir/sub/file.txt", "", {"file", nullptr, 0, "", nullptr}},
        {"dir/sub/file.txt", "x.png?y=2", {"file", nullptr, 0, "dir/sub/x.png", "y=2"}},
        {"dir/sub/", "x", {"file", nullptr, 0, "dir/sub/x", nullptr}},
        {"file.txt", "x.png", {"file", nullptr, 0, "x.png", nullptr}},  // all last segment
        {"dir/sub/file.txt", "HTTP://h/p", {"HTTP", nullptr, 0, "h/p", nullptr}},
        {"dir/sub/file.txt", "http://h:81/p?q", {"http", "h", 81, "/p", "q"}},
        {"http://h:8080/a/b?old", "c?new", {"http", "h", 8080, "/a/c", "new"}},
        {"http://h/a/b", "/c", {"http", "h", 80, "/c", nullptr}},
        {"virtual://fonts/arial.ttf", "cour.ttf", {"virtual", nullptr, 0, "fonts/cour.ttf", nullptr}},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.base) + " + " + c.text;
        LocalUrl base(c.base);
        LocalUrl u;
        EXPECT_EQ(u->resolve(u.get(), base.get(), c.text), 1) << what;
        expect_fields(u.get(), c.want, what);
    }
}

TEST(Url, ResolveSpecialBases)
{
    LocalUrl base("http://h:8080/a/b?q");
    {
        LocalUrl u;
        // A null text takes the base's scheme, host and port but neither its path nor its query.
        EXPECT_EQ(u->resolve(u.get(), base.get(), nullptr), 1);
        expect_fields(u.get(), {"http", "h", 8080, nullptr, nullptr}, "null text: base without path");
    }
    {
        LocalUrl u;
        // Without a base the text is simply parsed.
        EXPECT_EQ(u->resolve(u.get(), nullptr, "http://g/p"), 1);
        expect_fields(u.get(), {"http", "g", 80, "/p", nullptr}, "no base: parsed");
    }
    {
        // Resolving a Url against itself reads the base before replacing it.
        LocalUrl u("dir/a.txt");
        EXPECT_EQ(u->resolve(u.get(), u.get(), "b.txt"), 1);
        expect_fields(u.get(), {"file", nullptr, 0, "dir/b.txt", nullptr}, "self");
    }
}

TEST(Url, ResolveRelativeAgainstBaseWithoutPathFails)
{
    LocalUrl base;
    base->set_parts(base.get(), "file", nullptr, 0, nullptr, nullptr);
    LocalUrl u;
    LogCapture capture;
    // A relative text needs a base path to attach to, so this fails with a warning. The absolute
    // "/abs" below needs no base path.
    EXPECT_EQ(u->resolve(u.get(), base.get(), "rel"), 0);
    EXPECT_TRUE(capture.contains("WARNING src/resources/url.cpp:")) << capture.text();
    EXPECT_TRUE(capture.contains("(url_new2) base path was NULL. construction failed.\n")) << capture.text();

    LocalUrl absolute;
    EXPECT_EQ(absolute->resolve(absolute.get(), base.get(), "/abs"), 1);
    EXPECT_EQ(field(absolute->path), "/abs");
}

TEST(Url, Copy)
{
    LocalUrl u("http://h:8080/a/b?x=1");
    // With a null destination, url_copy allocates a new Url.
    Url *fresh = url_copy(nullptr, u.get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, u.get());
    EXPECT_EQ(url_equals(fresh, u.get()), 1);
    EXPECT_NE(fresh->path, u->path) << "the copy owns its strings";
    fresh->clear(fresh);
    // clear nulls the strings but leaves the port as it was, here 8080.
    expect_fields(fresh, {nullptr, nullptr, 8080, nullptr, nullptr}, "cleared");
    object_retire(fresh);

    LocalUrl filled("virtual://fonts/x");
    // Copying into a filled Url returns the destination with its fields replaced. Copying a Url
    // onto itself leaves it intact.
    EXPECT_EQ(filled->copy(filled.get(), u.get()), filled.get());
    expect_fields(filled.get(), {"http", "h", 8080, "/a/b", "x=1"}, "copied over a filled Url");
    EXPECT_EQ(filled->copy(filled.get(), filled.get()), filled.get());
    expect_fields(filled.get(), {"http", "h", 8080, "/a/b", "x=1"}, "copied onto itself");
}

TEST(Url, CopyFromNull)
{
    // The null-source message is logged at debug level. A null source returns null and leaves an
    // existing destination untouched.
    log_setThreshold(&MOBR_DEMOS_LIB_URL, LOG_PRIORITY_DEBUG);
    LogCapture capture;
    EXPECT_EQ(url_copy(nullptr, nullptr), nullptr);
    LocalUrl dest("a/b");
    EXPECT_EQ(url_copy(dest.get(), nullptr), nullptr);
    EXPECT_EQ(field(dest->path), "a/b");
    log_setThreshold(&MOBR_DEMOS_LIB_URL, LOG_PRIORITY_WARNING);
    EXPECT_TRUE(capture.contains("DEBUG   src/resources/url.cpp:")) << capture.text();
    EXPECT_TRUE(capture.contains("(url_copy) src == NULL\n")) << capture.text();
}

TEST(Url, EqualsAndContains)
{
    struct Case {
        const char *a;
        const char *b;
        int equals;
        int contains;  // a contains b
    };
    // Scheme, host, path and query compare without regard to case, ports must match, and equality
    // is checked both ways. For contains, b's folder must occur in a's path followed by a real
    // name; dots and separators alone do not count.
    const Case cases[] = {
        {"file://x/y", "file://x/y", 1, 1},
        {"FILE://x/y", "file://X/Y", 1, 1},  // scheme and path without regard to case
        {"http://h/p", "http://H/p", 1, 1},
        {"http://h:81/p", "http://h/p", 0, 0},  // ports differ
        {"http://h/p?a", "http://h/p", 0, 1},   // query set against none
        {"http://h/p?a", "http://h/p?A", 1, 1},
        {"http://h/a/b", "http://g/a/b", 0, 0},
        {"file://x", "virtual://x", 0, 0},
        {"dir/sub/file.txt", "dir/other.png", 0, 1},  // "dir" found, "sub/file.txt" after it
        {"dir/", "dir/a", 0, 0},                      // nothing after "dir/"
        {"dir/sub/file.txt", "else/x", 0, 0},         // other's folder not found
        {"file.txt", "a/b", 0, 0},                    // no '/' in a's path
        {"dir/sub", "x.png", 0, 1},                   // no folder: "/" is looked for
        {"./data/x", "./y", 0, 1},
        {"./", "./y", 0, 0},
        {"a/..", "a/x", 0, 0},  // only dots and separators after "a"
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.a) + " vs " + c.b;
        LocalUrl a(c.a);
        LocalUrl b(c.b);
        EXPECT_EQ(a->equals(a.get(), b.get()), c.equals) << what;
        EXPECT_EQ(b->equals(b.get(), a.get()), c.equals) << what << " (reversed)";
        EXPECT_EQ(a->contains(a.get(), b.get()), c.contains) << what;
    }
}

TEST(Url, NullFieldsCompareOnlyWithNull)
{
    LocalUrl no_host;
    no_host->set_parts(no_host.get(), "file", nullptr, 0, "/p", nullptr);
    LocalUrl empty_host;
    empty_host->set_parts(empty_host.get(), "file", "", 0, "/p", nullptr);
    LocalUrl no_path;
    no_path->set_parts(no_path.get(), "file", nullptr, 0, nullptr, nullptr);

    // A null host differs from an empty one, and a null path from a set one.
    EXPECT_EQ(no_host->equals(no_host.get(), empty_host.get()), 0);
    EXPECT_EQ(no_host->contains(no_host.get(), empty_host.get()), 0);
    EXPECT_EQ(no_host->equals(no_host.get(), no_path.get()), 0);
    // Without a path on either side, scheme, host and port decide.
    EXPECT_EQ(no_path->contains(no_path.get(), no_host.get()), 1);
    EXPECT_EQ(no_host->contains(no_host.get(), no_path.get()), 1);
    // A null other Url is neither equal nor contained.
    EXPECT_EQ(no_host->equals(no_host.get(), nullptr), 0);
    EXPECT_EQ(no_host->contains(no_host.get(), nullptr), 0);
}

}  // namespace
