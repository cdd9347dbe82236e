// The include graph of src/ against the layers the folders form: every include goes down to a
// lower layer or stays inside one driver family, and inside a family only the registry's table
// of built-in drivers points back at the drivers that include it. Below the folders, the
// modules (a header with its source) form no circle either.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lower numbers are lower layers. A folder not listed takes its parent folder's layer.
const std::map<std::string, int> layers = {
    {"platform", 0},
    {"core", 1},
    {"scripting", 2},
    {"messaging", 3}, {"input", 3}, {"resources", 3}, {"image", 3}, {"visuals", 3}, {"remote", 3},
    {"host", 4}, {"input/sdl", 4}, {"visuals/freetype", 4},
    {"video", 5}, {"audio", 5},  // the driver families, with their registries
    {"host/run", 6},             // the loops, which open drivers by name
    {"game", 7}, {"folder_demo", 7},
    {"replay", 8}, {"scores", 8},
    {"app", 9},
    {"", 10},  // main.cpp
};

// The families whose members may include each other: a registry and its drivers.
const std::set<std::string> families = {"video", "audio"};

struct Include {
    std::string from_file;
    int line;
    std::string from, to;  // folders under src/
    std::string from_module, to_module;  // files under src/ without their extension
};

std::string folder_of(const fs::path &file, const fs::path &src)
{
    const std::string folder = fs::relative(file.parent_path(), src).generic_string();
    return folder == "." ? std::string() : folder;
}

int layer_of(std::string folder)
{
    for (;;) {
        const auto found = layers.find(folder);
        if (found != layers.end())
            return found->second;
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos)
            return -1;
        folder.erase(slash);
    }
}

// "video/kgo.h" and "video/kgo.cpp" are the module "video/kgo".
std::string module_of(const std::string &file)
{
    return file.substr(0, file.rfind('.'));
}

std::string family_of(const std::string &folder) { return folder.substr(0, folder.find('/')); }

std::vector<Include> project_includes(const fs::path &src)
{
    const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> includes;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            std::smatch match;
            if (!std::regex_search(text, match, include_line))
                continue;
            const fs::path target = src / match[1].str();
            if (!fs::exists(target))
                continue;  // a system header, or one beside the file that includes it
            const std::string from_file = fs::relative(entry.path(), src).generic_string();
            includes.push_back({from_file, line, folder_of(entry.path(), src), folder_of(target, src),
                                module_of(from_file), module_of(match[1].str())});
        }
    }
    return includes;
}

// Fails once for every circle a depth-first walk of the graph finds, naming its nodes.
void report_circles(std::map<std::string, std::set<std::string>> &edges, const std::string &prefix)
{
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string &)> visit = [&](const std::string &node) {
        state[node] = 1;
        path.push_back(node);
        for (const std::string &next : edges[node]) {
            if (state[next] == 1) {
                std::string circle;
                for (const std::string &n : path)
                    circle += prefix + n + " -> ";
                ADD_FAILURE() << "a circle: " << circle << prefix << next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[node] = 2;
    };
    for (const auto &edge : edges) {
        if (state[edge.first] == 0)
            visit(edge.first);
    }
}

class IncludeGraph : public ::testing::Test {
protected:
    const fs::path src = fs::path(QX_SOURCE_ROOT) / "src";
    const std::vector<Include> includes = project_includes(src);
};

TEST_F(IncludeGraph, EveryFolderHasALayer)
{
    ASSERT_GT(includes.size(), 100u) << "the sources were not found under " << src;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(src)) {
        if (entry.is_directory()) {
            EXPECT_GE(layer_of(fs::relative(entry.path(), src).generic_string()), 0)
                << "no layer for src/" << fs::relative(entry.path(), src).generic_string();
        }
    }
}

TEST_F(IncludeGraph, IncludesGoDownOrStayInTheirFamily)
{
    for (const Include &i : includes) {
        if (i.from == i.to)
            continue;
        const bool down = layer_of(i.to) < layer_of(i.from);
        const bool in_family = family_of(i.from) == family_of(i.to) && families.count(family_of(i.from));
        EXPECT_TRUE(down || in_family) << "src/" << i.from_file << ":" << i.line << " includes a header of src/" << i.to
                                       << ", a layer not below its own";
    }
}

TEST_F(IncludeGraph, InsideAFamilyOnlyTheRegistryPointsBack)
{
    // Without the registry's own includes of its built-in drivers, the folders of a family
    // form no circle.
    std::map<std::string, std::set<std::string>> edges;
    for (const Include &i : includes) {
        if (i.from != i.to && family_of(i.from) == family_of(i.to) && families.count(i.from) == 0)
            edges[i.from].insert(i.to);
    }
    report_circles(edges, "src/");
}

// Within a folder too: a module that includes another which, through others, includes it
// back is one module in two files.
TEST_F(IncludeGraph, ModulesFormNoCircle)
{
    std::map<std::string, std::set<std::string>> edges;
    for (const Include &i : includes)
        if (i.from_module != i.to_module)
            edges[i.from_module].insert(i.to_module);
    report_circles(edges, "src/");
}

}  // namespace
