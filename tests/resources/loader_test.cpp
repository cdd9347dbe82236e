// Opening resources: the opener registry, url_open with the file opener, and virtual hosts
// with single bases and search paths, on files in temporary folders.
#include "resources/resource_loaders.h"
#include "resources/url_open.h"
#include "resources/virtual_loader.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Declared here so the trace test can lower this log category's threshold and then set it back.
// Its definition is in the library.
extern LogCategory MOBR_DEMOS_LIB_VIRTUAL_LOADER;

namespace {

// Returns null without opening anything. The registry tests compare only function addresses, so
// this and the next opener must stay distinct functions.
Stream *dummy_opener(const char *, const char *)
{
    return nullptr;
}

// A second opener with its own address, so a test can tell which of two registrations find
// returned.
Stream *other_dummy_opener(const char *, const char *)
{
    return nullptr;
}

// Remembers what an opener was asked for; registered as the scheme "h6-record".
struct OpenRequest {
    std::string location;
    std::string mode;
};
// Global because an Opener is a plain function pointer with no context argument. Each test that
// reads it clears it before opening.
std::vector<OpenRequest> open_requests;

Stream *recording_opener(const char *location, const char *mode)
{
    // A null mode is stored as "<null>" so it can still be compared as a string. Returning null
    // makes every recorded open fail, so callers such as url_open see nullptr.
    open_requests.push_back({location, mode ? mode : "<null>"});
    return nullptr;
}

// Reads a stream to its end, then closes and retires it as its owner does.
std::string read_all_and_finish(Stream *s)
{
    std::string out;
    char buffer[256];
    unsigned n;
    // Reads items of size 1, so n counts bytes. The loop ends when read returns 0.
    while ((n = s->read(buffer, 1, sizeof buffer, s)) > 0)
        out.append(buffer, n);
    // The test owns the Stream that url_open returned, so it closes it and then retires the object
    // itself.
    s->close(s);
    object_retire(s);
    return out;
}

std::string open_text(const char *url)
{
    Stream *s = url_open(url, "rb");
    // A failed open yields "<not opened>", so a comparison with file contents fails with a
    // readable value instead of dereferencing null.
    return s ? read_all_and_finish(s) : "<not opened>";
}

// A file URL whose path is folder with a trailing separator.
class FolderUrl {
public:
    explicit FolderUrl(const std::string &folder)
    {
        // Url_new sets up the member in place before set_parts fills it. Host stays null and port
        // 0, as parse gives for file URLs.
        Url_new(&url_);
        // The trailing "/" lets a requested path be appended directly. For example, folder
        // root/first becomes path "root/first/", and "both.txt" then opens "root/first/both.txt".
        url_.set_parts(&url_, "file", nullptr, 0, (folder + "/").c_str(), nullptr);
    }
    ~FolderUrl()
    {
        // clear releases the fields the Url holds, then object_retire ends the object itself.
        url_.clear(&url_);
        object_retire(&url_);
    }
    // Copying would give two owners that both clear and retire the same Url.
    FolderUrl(const FolderUrl &) = delete;
    FolderUrl &operator=(const FolderUrl &) = delete;
    const Url *get() const { return &url_; }

private:
    Url url_ = {};
};

// Temporary folders with files in them; the working directory is one of them while a
// test runs, so relative names land there.
class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so on success pattern holds the new
        // folder's name.
        char pattern[] = "/tmp/qx-resources-XXXXXX";
        // On failure errno says why, and the ASSERT returns from SetUp at once.
        ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
        root_ = pattern;
        // Kept so TearDown can return to it before removing root_, which would otherwise be
        // removed while it is still the working directory.
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::create_directories(root_ + "/work");
        // Relative names such as "data/map2.png", and the "./" base of the "resources" host, now
        // resolve inside root_/work. Files written at root_ itself sit one level above that base.
        std::filesystem::current_path(root_ + "/work");
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_dir_);
        std::filesystem::remove_all(root_);
    }

    // Writes content to root/relative (folders made as needed); returns the full path.
    std::string file_with(const std::string &relative, const std::string &content) const
    {
        // relative may name folders. For example, "work/data/map2.png" creates root_/work/data
        // before the file is written.
        const std::filesystem::path p = root_ + "/" + relative;
        std::filesystem::create_directories(p.parent_path());
        FILE *f = fopen(p.c_str(), "wb");
        // EXPECT rather than ASSERT, so the path is still returned and a failed open only marks
        // the test as failed.
        EXPECT_NE(f, nullptr) << p;
        if (f) {
            // Binary mode and an explicit size write the content byte for byte, with no terminator
            // added.
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
        return p.string();
    }

    std::string folder(const std::string &relative) const
    {
        const std::string p = root_ + "/" + relative;
        // Creates any missing parents. An existing folder is not an error for create_directories.
        std::filesystem::create_directories(p);
        return p;
    }

    std::string root_;
    std::filesystem::path previous_dir_;
};

// Forgets the hosts a test defined on the process-wide loader.
class HostsOfTest {
public:
    explicit HostsOfTest(std::vector<std::string> hosts) : hosts_(std::move(hosts)) {}
    ~HostsOfTest()
    {
        // Setting a host's base to null removes its entry, as SetGetAndForget shows. Hosts defined
        // on the shared instance are therefore dropped even when an earlier expectation failed.
        VirtualLoader *v = virtual_loader_instance();
        for (const std::string &host : hosts_)
            v->set(v, host.c_str(), nullptr);
    }
    HostsOfTest(const HostsOfTest &) = delete;
    HostsOfTest &operator=(const HostsOfTest &) = delete;

private:
    std::vector<std::string> hosts_;
};

// ----------------------------------------------------------------------------------------
// The opener registry

class Registry : public ::testing::Test {
protected:
    // Each test gets a fresh registry built in place, apart from the process-wide
    // resource_loaders_instance.
    void SetUp() override { ResourceLoaders_new(&registry_); }
    void TearDown() override { object_retire(&registry_); }
    ResourceLoaders registry_ = {};
};

TEST_F(Registry, FindIgnoresCase)
{
    ResourceLoaders *r = &registry_;
    // A new registry holds up to 32 schemes and starts empty, so find returns null.
    EXPECT_EQ(r->capacity, 32);
    EXPECT_EQ(r->count, 0);
    EXPECT_EQ(r->find(r, "file"), nullptr);
    r->set_fopen(r, "file", dummy_opener);
    r->set_fopen(r, "Virtual", other_dummy_opener);
    EXPECT_EQ(r->count, 2);
    // Names match without regard to case but must match in full. "fil" is not a prefix match, and
    // an empty or null scheme finds nothing.
    const struct {
        const char *scheme;
        Opener want;
    } cases[] = {
        {"file", dummy_opener},   {"FILE", dummy_opener}, {"fIlE", dummy_opener},
        {"virtual", other_dummy_opener}, {"http", nullptr}, {"fil", nullptr},
        {"", nullptr},            {nullptr, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(r->find(r, c.scheme), c.want) << (c.scheme ? c.scheme : "(null)");
}

TEST_F(Registry, RedefinitionKeepsThePlace)
{
    ResourceLoaders *r = &registry_;
    r->set_fopen(r, "file", dummy_opener);
    r->set_fopen(r, "virtual", dummy_opener);
    // A known scheme given in another case takes over its slot's opener and stored name together.
    // So count stays 2 and names[0] becomes "FILE".
    r->set_fopen(r, "FILE", other_dummy_opener);
    EXPECT_EQ(r->count, 2);
    EXPECT_STREQ(r->names[0], "FILE");
    EXPECT_EQ(r->openers[0], other_dummy_opener);
    EXPECT_STREQ(r->names[1], "virtual");
    EXPECT_EQ(r->find(r, "file"), other_dummy_opener);
}

TEST_F(Registry, ThirtyThirdSchemeIsRefused)
{
    ResourceLoaders *r = &registry_;
    // Fills every slot with s0 through s31.
    for (int i = 0; i < 32; ++i)
        r->set_fopen(r, ("s" + std::to_string(i)).c_str(), dummy_opener);
    EXPECT_EQ(r->count, 32);

    // The capture collects log output written while it lives, so the refusal message can be
    // checked.
    LogCapture capture;
    // A new scheme on a full registry is logged and dropped, and count and lookups stay as they
    // were.
    r->set_fopen(r, "s32", dummy_opener);
    EXPECT_EQ(r->count, 32);
    EXPECT_EQ(r->find(r, "s32"), nullptr);
    EXPECT_TRUE(capture.contains(
        "(res_set_fopen) src/resources/resource_loaders.cpp: reached static limit in set_fopen.\n"))
        << capture.text();

    // A full registry still lets a known scheme take a new opener.
    r->set_fopen(r, "S31", other_dummy_opener);
    EXPECT_EQ(r->count, 32);
    // Lookup by "s31" finds the opener set under "S31", because replacement uses the case-blind
    // match.
    EXPECT_EQ(r->find(r, "s31"), other_dummy_opener);
}

TEST(ResourceLoadersInstance, RegistersTheBuiltins)
{
    ResourceLoaders *r = resource_loaders_instance();
    ASSERT_NE(r, nullptr);
    // Repeated calls give the same pointer, with file at index 0 and virtual at index 1.
    EXPECT_EQ(r, resource_loaders_instance());
    EXPECT_EQ(r->find(r, "file"), file_url_open);
    EXPECT_EQ(r->find(r, "VIRTUAL"), virtual_url_open);
    EXPECT_STREQ(r->names[0], "file");
    EXPECT_STREQ(r->names[1], "virtual");
}

// ----------------------------------------------------------------------------------------
// url_open and the file opener

TEST_F(Resources, OpensFilesRelativeToTheWorkingDirectory)
{
    // The file lands in the working directory's data folder. It is then reached three ways: a bare
    // relative name, a file URL starting with "./", and an absolute file URL.
    file_with("work/data/map2.png", "pixels");
    EXPECT_EQ(open_text("data/map2.png"), "pixels");
    EXPECT_EQ(open_text("file://./data/map2.png"), "pixels");
    EXPECT_EQ(open_text(("file://" + root_ + "/work/data/map2.png").c_str()), "pixels");
}

TEST_F(Resources, FailuresGiveNullAndSayWhy)
{
    folder("work/a-folder");
    const struct {
        const char *url;
        const char *logged;
    } cases[] = {
        {"missing.png", "(stdio_open) file 'missing.png' not found\n"},
        {"http://h/x", "ERROR   src/resources/url_open.cpp:"},
        {"http://h/x", "(mobr_demos_lib_url_open2) protocol 'http' not supported.\n"},
        {"://x", "protocol 'unknown' not supported.\n"},
        {"a-folder", "(file_url_open) 'a-folder' is a folder, not a file\n"},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        // Every failure gives null, and the reason goes only to the log.
        EXPECT_EQ(url_open(c.url, "rb"), nullptr) << c.url;
        EXPECT_TRUE(capture.contains(c.logged)) << c.url << "\n" << capture.text();
    }
    // A null URL gives null both through url_open and directly through mobr_demos_lib_url_open2.
    EXPECT_EQ(url_open(nullptr, "rb"), nullptr);
    EXPECT_EQ(mobr_demos_lib_url_open2(nullptr, "rb"), nullptr);
}

TEST(UrlOpen, HandsTheOpenerHostAndPathRunTogether)
{
    ResourceLoaders *r = resource_loaders_instance();
    // Registers an opener for http on the shared instance, so the test sets it back to null before
    // checking.
    r->set_fopen(r, "http", recording_opener);
    open_requests.clear();
    EXPECT_EQ(url_open("http://h:8080/a/b?x=1", "wb"), nullptr);
    EXPECT_EQ(url_open("http://g", "rb"), nullptr);
    r->set_fopen(r, "http", nullptr);  // back to unsupported
    ASSERT_EQ(open_requests.size(), 2u);
    EXPECT_EQ(open_requests[0].location, "h/a/b");
    EXPECT_EQ(open_requests[0].mode, "wb");
    EXPECT_EQ(open_requests[1].location, "g/");
    // After a null opener is set, find returns null just as for an unknown scheme.
    EXPECT_EQ(r->find(r, "http"), nullptr);
}

// ----------------------------------------------------------------------------------------
// Virtual hosts

TEST_F(Resources, ResourcesHostIsTheWorkingDirectory)
{
    file_with("work/res.txt", "resource");
    file_with("work/sub/deeper.txt", "deeper");
    // The built-in "resources" host maps to the working directory, here root_/work, and subfolders
    // in the path pass through.
    EXPECT_EQ(open_text("virtual://resources/res.txt"), "resource");
    EXPECT_EQ(open_text("virtual://resources/sub/deeper.txt"), "deeper");

    VirtualLoader *v = virtual_loader_instance();
    // search_paths returns an iterator that the caller retires. For "resources" it yields one Url,
    // with scheme file and path "./", and then null.
    UrlListIterator *paths = v->search_paths(v, "resources");
    ASSERT_NE(paths, nullptr);
    Url *first = paths->next(paths);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->scheme, "file");
    EXPECT_STREQ(first->path, "./");
    EXPECT_EQ(paths->next(paths), nullptr);
    object_retire(paths);
}

TEST_F(Resources, SearchPathsAreTriedInOrder)
{
    // Removes "two-paths" from the shared loader when the test ends.
    HostsOfTest hosts({"two-paths"});
    file_with("first/both.txt", "from first");
    file_with("second/both.txt", "from second");
    file_with("second/only-second.txt", "only in second");
    FolderUrl first(root_ + "/first");
    FolderUrl second(root_ + "/second");
    VirtualLoader *v = virtual_loader_instance();
    // Both forms of add_search_path are used: the free function and the loader's slot, which
    // VirtualLoaderInstance shows are the same function.
    virtual_loader_add_search_path(v, "two-paths", first.get());
    v->add_search_path(v, "two-paths", second.get());

    // A file in both folders comes from the first path added. A file only in the second is found
    // after the first path fails.
    EXPECT_EQ(open_text("virtual://two-paths/both.txt"), "from first");
    EXPECT_EQ(open_text("virtual://two-paths/only-second.txt"), "only in second");

    LogCapture capture;
    // When no path has the file, each attempt logs its own "not found". The "didn't find local
    // url" message for an unknown host must not appear.
    EXPECT_EQ(url_open("virtual://two-paths/nowhere.txt", "rb"), nullptr);
    EXPECT_TRUE(capture.contains("first/nowhere.txt' not found")) << capture.text();
    EXPECT_TRUE(capture.contains("second/nowhere.txt' not found")) << capture.text();
    EXPECT_FALSE(capture.contains("didn't find local url")) << capture.text();
}

TEST_F(Resources, SingleBaseUrl)
{
    HostsOfTest hosts({"single"});
    file_with("base/x.txt", "x");
    FolderUrl base(root_ + "/base");
    VirtualLoader *v = virtual_loader_instance();
    // set gives the host one base rather than a list, so a miss logs only that base's "not found".
    v->set(v, "single", base.get());
    EXPECT_EQ(open_text("virtual://single/x.txt"), "x");

    LogCapture capture;
    EXPECT_EQ(url_open("virtual://single/y.txt", "rb"), nullptr);
    EXPECT_TRUE(capture.contains("base/y.txt' not found")) << capture.text();
}

TEST_F(Resources, BadVirtualLocations)
{
    // A host with no entry is logged as a warning, and a known host with no path as an error. An
    // empty host fails with or without a path.
    const struct {
        const char *url;
        const char *logged;
    } cases[] = {
        {"virtual://nosuchhost/x",
         "WARNING src/resources/virtual_loader.cpp:"},
        {"virtual://nosuchhost/x",
         "(virtual_url_open) didn't find local url 'x' for host: 'nosuchhost'\n"},
        {"virtual://fonts", "ERROR   src/resources/virtual_loader.cpp:"},
        {"virtual://resources", "(virtual_url_open) no path specified for virtual host 'resources'\n"},
        {"virtual:///x", "(virtual_url_open) virtual host not specified.\n"},
        {"virtual://", "no path specified for virtual host ''\n"},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        EXPECT_EQ(url_open(c.url, "rb"), nullptr) << c.url;
        EXPECT_TRUE(capture.contains(c.logged)) << c.url << "\n" << capture.text();
    }
}

TEST_F(Resources, PathsMayNotLeaveTheirBase)
{
    // secret.txt sits beside work, one level above the resources base, so any path that climbs out
    // would reach it. The two dotted names are ordinary files that must still open.
    file_with("secret.txt", "secret");
    file_with("work/..inside", "dots in a name");
    file_with("work/sub/x..y", "dots in a name");
    // The refused forms cover ".." at the start, middle and end, a doubled slash that makes the
    // path absolute, and a backslash before the dots. Each is logged as an error from
    // indirect_open.
    const char *const refused[] = {
        "virtual://resources/../secret.txt",  "virtual://resources/sub/../../secret.txt",
        "virtual://resources/..",             "virtual://resources//etc/passwd",
        "virtual://resources/..\\secret.txt", "virtual://resources/sub/..",
    };
    for (const char *url : refused) {
        LogCapture capture;
        EXPECT_EQ(url_open(url, "rb"), nullptr) << url;
        EXPECT_TRUE(capture.contains("leaves its base folder; refused.\n")) << url << "\n" << capture.text();
        EXPECT_TRUE(capture.contains("ERROR   src/resources/virtual_loader.cpp:")) << capture.text();
        EXPECT_TRUE(capture.contains("(indirect_open) ")) << capture.text();
    }
    // ".." counts only as a whole segment, so "..inside", "x..y" and a "./" segment are accepted.
    EXPECT_EQ(open_text("virtual://resources/..inside"), "dots in a name");
    EXPECT_EQ(open_text("virtual://resources/./sub/x..y"), "dots in a name");
}

TEST(IndirectOpen, JoinsBasePathAndPath)
{
    ResourceLoaders *r = resource_loaders_instance();
    // Registers h6-record on the shared instance. Its opener records location and mode and returns
    // null.
    r->set_fopen(r, "h6-record", recording_opener);
    Url base = {};
    Url_new(&base);
    // Parsing gives path "base/" and no host, as for any scheme but http, so each request shows
    // that path followed by the given one.
    base.parse(&base, "h6-record://base/");
    open_requests.clear();
    // Dots that do not form a ".." segment pass through unchanged, and an empty path opens the
    // base itself, "base/".
    const char *const paths[] = {"a/b.txt", "...", "x..", ""};
    for (const char *path : paths)
        EXPECT_EQ(indirect_open(&base, path, "rb"), nullptr);
    ASSERT_EQ(open_requests.size(), 4u);
    EXPECT_EQ(open_requests[0].location, "base/a/b.txt");
    EXPECT_EQ(open_requests[1].location, "base/...");
    EXPECT_EQ(open_requests[2].location, "base/x..");
    EXPECT_EQ(open_requests[3].location, "base/");
    EXPECT_EQ(open_requests[0].mode, "rb");
    EXPECT_STREQ(base.path, "base/") << "the base is not changed";

    LogCapture capture;
    // A null base fails before any opener is called, and the log names the path it was given.
    EXPECT_EQ(indirect_open(nullptr, "x", "rb"), nullptr);
    EXPECT_TRUE(capture.contains("(indirect_open) no base url for path 'x'.\n")) << capture.text();
    base.clear(&base);
    object_retire(&base);
}

TEST(IndirectOpen, TracesTheUrlItOpens)
{
    Url with_host = {};
    Url_new(&with_host);
    with_host.set_parts(&with_host, "h6-trace", "h", 81, "/b/", nullptr);
    Url without_host = {};
    Url_new(&without_host);
    without_host.set_parts(&without_host, "h6-trace", nullptr, 0, "b/", nullptr);

    // Trace lines are written only at this threshold. It is lowered for the calls below and set to
    // warning before the checks.
    log_setThreshold(&MOBR_DEMOS_LIB_VIRTUAL_LOADER, LOG_PRIORITY_TRACE);
    LogCapture capture;
    // The results are not checked; only the trace lines these calls write matter.
    indirect_open(&with_host, "p", "rb");
    indirect_open(&without_host, "p", "rb");
    VirtualLoader *v = virtual_loader_instance();
    HostsOfTest hosts({"traced"});
    // This trace prints scheme, host and path separated by spaces.
    v->add_search_path(v, "traced", &with_host);
    log_setThreshold(&MOBR_DEMOS_LIB_VIRTUAL_LOADER, LOG_PRIORITY_WARNING);

    EXPECT_TRUE(capture.contains("TRACE   src/resources/virtual_loader.cpp:")) << capture.text();
    EXPECT_TRUE(capture.contains("(indirect_open) url got: 'h6-trace://h:81/b/p' for path 'p'\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("(indirect_open) url got: 'h6-trace://b/p' for path 'p'\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("(virtual_loader_add_search_path) vhost: traced now points to: "
                                 "h6-trace h /b/\n"))
        << capture.text();
    with_host.clear(&with_host);
    object_retire(&with_host);
    without_host.clear(&without_host);
    object_retire(&without_host);
}

TEST_F(Resources, VirtualBasesNestButNotForever)
{
    // Removes all three hosts from the shared loader when the test ends.
    HostsOfTest hosts({"outer", "inner", "loop"});
    file_with("inner/f.txt", "nested");
    FolderUrl inner(root_ + "/inner");
    VirtualLoader *v = virtual_loader_instance();
    v->set(v, "inner", inner.get());
    Url outer = {};
    Url_new(&outer);
    outer.parse(&outer, "virtual://inner/");
    v->set(v, "outer", &outer);
    EXPECT_EQ(open_text("virtual://outer/f.txt"), "nested");

    Url loop = {};
    Url_new(&loop);
    loop.parse(&loop, "virtual://loop/");
    // loop's only search path points back at loop. Resolving recurses until the depth limit of 16
    // stops it with a logged message.
    v->add_search_path(v, "loop", &loop);
    LogCapture capture;
    EXPECT_EQ(url_open("virtual://loop/f.txt", "rb"), nullptr);
    EXPECT_TRUE(capture.contains("virtual hosts nest deeper than 16 at 'loop/")) << capture.text();
    outer.clear(&outer);
    object_retire(&outer);
    loop.clear(&loop);
    object_retire(&loop);
}

// ----------------------------------------------------------------------------------------
// Host entries, on a loader of the test's own

class HostEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A loader of the fixture's own, so host changes here never touch the shared instance.
        VirtualLoader_new(&loader_);
        const char *const texts[] = {"file://one/", "file://two/", "file://three/"};
        for (int i = 0; i < 3; ++i) {
            // The three texts parse to paths "one/", "two/" and "three/", with no host.
            Url_new(&urls_[i]);
            urls_[i].parse(&urls_[i], texts[i]);
        }
    }
    void TearDown() override
    {
        object_retire(&loader_);
        for (Url &u : urls_) {
            u.clear(&u);
            object_retire(&u);
        }
    }

    std::vector<std::string> paths_of(const char *host)
    {
        std::vector<std::string> out;
        UrlListIterator *it = loader_.search_paths(&loader_, host);
        // A host with no list gives "<no list>", which is distinct from an empty vector.
        if (!it)
            return {"<no list>"};
        // Each Url handed out by next is read before the following call, and the iterator is
        // retired at the end.
        while (Url *u = it->next(it))
            out.push_back(u->path);
        object_retire(it);
        return out;
    }

    VirtualLoader loader_ = {};
    Url urls_[3] = {};
};

TEST_F(HostEntries, SetGetAndForget)
{
    VirtualLoader *v = &loader_;
    // An unknown host gives null.
    EXPECT_EQ(v->get(v, "h"), nullptr);
    v->set(v, "h", &urls_[0]);
    Url *got = v->get(v, "h");
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, &urls_[0]) << "a fresh copy";
    // The caller owns what get returns and clears and retires it. It compares equal to the Url
    // that was set.
    EXPECT_EQ(url_equals(got, &urls_[0]), 1);
    got->clear(got);
    object_retire(got);
    // A single base is not a search list, so search_paths gives null for it.
    EXPECT_EQ(v->search_paths(v, "h"), nullptr);

    // Setting again replaces the base, and get then shows the second URL's path.
    v->set(v, "h", &urls_[1]);
    got = v->get(v, "h");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->path, "two/");
    got->clear(got);
    object_retire(got);

    // A null base removes the entry from the hosts map entirely. Doing so for a host that was
    // never defined is allowed.
    v->set(v, "h", nullptr);
    EXPECT_EQ(v->get(v, "h"), nullptr);
    MapLookup entry = v->hosts.lookup(&v->hosts, "h");
    EXPECT_FALSE(entry.found);
    v->set(v, "never-defined", nullptr);
}

TEST_F(HostEntries, SearchPathsKeepInsertionOrder)
{
    VirtualLoader *v = &loader_;
    // Paths come back in the order they were added, and a null path adds nothing.
    v->add_search_path(v, "h", &urls_[2]);
    v->add_search_path(v, "h", &urls_[0]);
    v->add_search_path(v, "h", nullptr);  // changes nothing
    v->add_search_path(v, "h", &urls_[1]);
    EXPECT_EQ(paths_of("h"), (std::vector<std::string>{"three/", "one/", "two/"}));
    EXPECT_EQ(v->get(v, "h"), nullptr) << "a list is no single base";
    EXPECT_EQ(paths_of("other"), (std::vector<std::string>{"<no list>"}));

    // Retiring an iterator half-way releases the copy it handed out last.
    UrlListIterator *it = v->search_paths(v, "h");
    ASSERT_NE(it, nullptr);
    ASSERT_NE(it->next(it), nullptr);
    object_retire(it);
    // With both arguments null, UrlListIterator_new returns null.
    EXPECT_EQ(UrlListIterator_new(nullptr, nullptr), nullptr);
}

TEST_F(HostEntries, SingleAndListReplaceEachOther)
{
    VirtualLoader *v = &loader_;
    v->set(v, "h", &urls_[0]);
    // Adding a path to a host with a single base drops the base and starts a list holding only the
    // new path.
    v->add_search_path(v, "h", &urls_[1]);
    EXPECT_EQ(paths_of("h"), (std::vector<std::string>{"two/"}));
    EXPECT_EQ(v->get(v, "h"), nullptr);

    v->add_search_path(v, "h", &urls_[2]);
    // set on a host with a list replaces the whole list with the single base.
    v->set(v, "h", &urls_[0]);
    EXPECT_EQ(paths_of("h"), (std::vector<std::string>{"<no list>"}));
    Url *got = v->get(v, "h");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->path, "one/");
    got->clear(got);
    object_retire(got);

    // Hosts still defined when the loader is retired are freed with it.
    v->add_search_path(v, "kept-list", &urls_[0]);
    v->set(v, "kept-single", &urls_[0]);
}

TEST(VirtualLoaderInstance, IsMadeOnceWithTheResourcesHost)
{
    // The shared loader is made on first use. Its add_search_path slot is
    // virtual_loader_add_search_path itself.
    VirtualLoader *v = virtual_loader_instance();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, virtual_loader_instance());
    EXPECT_EQ(v->add_search_path, virtual_loader_add_search_path);
    UrlListIterator *paths = v->search_paths(v, "resources");
    ASSERT_NE(paths, nullptr);
    object_retire(paths);
}

}  // namespace
