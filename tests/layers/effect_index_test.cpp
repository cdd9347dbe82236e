// The index of effect kinds (src/effects.h) against the framework's headers: every effect
// record the framework declares is named there with the header that declares it, and the
// index includes each header it sends a reader to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path src = fs::path(QX_SOURCE_ROOT) / "src";

// The game and what stands on it make their own effects; the index is the framework's.
const std::set<std::string> beyond_the_framework = {"game", "replay", "scores", "app"};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Effect records by name, each with the header (under src/) that declares it: records whose
// name ends in Effect, Adapter or Converter, derived from another record.
std::map<std::string, std::string> framework_effect_records()
{
    const std::regex record(R"re(^struct\s+(\w+(?:Effect|Adapter|Converter))\s*:)re");
    std::map<std::string, std::string> records;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h")
            continue;
        const std::string header = fs::relative(entry.path(), src).generic_string();
        if (beyond_the_framework.count(header.substr(0, header.find('/'))))
            continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch match;
            if (std::regex_search(line, match, record))
                records[match[1].str()] = header;
        }
    }
    return records;
}

TEST(EffectIndex, NamesEveryEffectRecordWithItsHeader)
{
    const std::string index = read_file(src / "effects.h");
    ASSERT_FALSE(index.empty()) << "src/effects.h is missing";
    const std::map<std::string, std::string> records = framework_effect_records();
    // The base of them all must be found, or the scan itself is broken.
    ASSERT_TRUE(records.count("CoreEffect"));
    ASSERT_TRUE(records.count("AudioEffect"));
    for (const auto &[name, header] : records) {
        const std::regex listed("\\b" + name + "\\b[^\\n]*\\(" + header + "\\)");
        EXPECT_TRUE(std::regex_search(index, listed))
            << name << " (" << header << ") is not listed in src/effects.h";
    }
}

TEST(EffectIndex, IncludesEveryHeaderItListsForADemoToMake)
{
    const std::string index = read_file(src / "effects.h");
    ASSERT_FALSE(index.empty()) << "src/effects.h is missing";
    // Adapters are listed after the note that the drivers make them; the rest a demo makes.
    const std::string for_demos = index.substr(0, index.find("The drivers put these adapters"));
    const std::regex named_header(R"re(\(((?:\w+/)+\w+\.h)\))re");
    int headers = 0;
    for (std::sregex_iterator it(for_demos.begin(), for_demos.end(), named_header), end; it != end; ++it) {
        const std::string header = (*it)[1].str();
        ++headers;
        EXPECT_TRUE(fs::exists(src / header)) << header << " does not exist";
        EXPECT_NE(index.find("#include \"" + header + "\""), std::string::npos)
            << header << " is listed but not included";
    }
    EXPECT_GE(headers, 5);
}

}  // namespace
