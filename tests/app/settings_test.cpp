// The settings file: its lines set the volume, the window, vertical sync, the sound device and
// every key binding; a bad line is one warning by file and line, and the rest still counts; the file is
// made once with the defaults and updated without losing its other lines.
#include "app/settings.h"

#include "game/key_bindings.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A folder of its own, removed with what is in it.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = testing::TempDir() + "qx-settings-XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Scratch()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { key_bindings_reset(); }
    void TearDown() override { key_bindings_reset(); }
};

// Surrounding spaces go on each side of a name and of its value, as in "  fullscreen=yes  ". A
// binding line replaces all the keys of its role, so the old action keys left-control and return
// end with no role. Roles no line names keep their defaults, such as left and minus. A value with
// a space inside, "USB Audio", is kept whole.
TEST_F(SettingsFile, ChangedBindingsVolumeAndWindowAreObeyed)
{
    Settings s;
    std::vector<std::string> warnings;
    settings_parse("# mine\n"
                   "volume = 50\n"
                   "  fullscreen=yes  \n"
                   "vertical-sync = no\n"
                   "window-size = 1024x768\n"
                   "sound-device = USB Audio\n"
                   "action = space, f5\n"
                   "dash = tab\n"
                   "volume-up = page-up\n",
                   "cfg", &s, &warnings);
    // The text after << is only evaluated when the check fails, so front() is only read when the
    // vector is not empty.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(s.volume, 50);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_FALSE(s.vertical_sync);
    EXPECT_EQ(s.sound_device, "USB Audio");
    EXPECT_EQ(s.window_width, 1024);
    EXPECT_EQ(s.window_height, 768);
    // Each key with the role it must have after parsing; -1 means the key is bound to no role at
    // all.
    const struct {
        const char *key;
        int role;
    } bound[] = {
        {"space", GAME_INPUT_ACTION}, {"f5", GAME_INPUT_ACTION}, {"left-control", -1}, {"return", -1},
        {"tab", GAME_INPUT_DASH},     {"left-alt", -1},          {"page-up", KEY_ROLE_VOLUME_UP},
        {"plus", -1},                 {"left", GAME_INPUT_LEFT}, {"minus", KEY_ROLE_VOLUME_DOWN},
    };
    for (const auto &b : bound)
        EXPECT_EQ(key_bindings_role_of_key(b.key), b.role) << b.key;
    // The text lists a role's keys in the order the line gave them, one space between each.
    EXPECT_EQ(key_bindings_text(GAME_INPUT_ACTION), "space f5");
}

TEST_F(SettingsFile, BadLinesWarnByLineAndTheRestCounts)
{
    Settings s;
    std::vector<std::string> warnings;
    settings_parse("volume = 70\n"
                   "volume = 101\n"
                   "loudness = 3\n"
                   "just words\n"
                   "fullscreen = maybe\n"
                   "action = Left Control\n"
                   "dash = f11\n"
                   "window-size = 8x600\n"
                   "\n"
                   "vertical-sync = no\n",
                   "/home/me/.config/qx5151/settings", &s, &warnings);
    const std::vector<std::string> expected = {
        "/home/me/.config/qx5151/settings:2: volume takes a whole number from 0 to 100, not '101'; the line is skipped",
        "/home/me/.config/qx5151/settings:3: no setting is called 'loudness'; the line is skipped",
        "/home/me/.config/qx5151/settings:4: not a 'name = value' line; the line is skipped",
        "/home/me/.config/qx5151/settings:5: fullscreen takes yes or no, not 'maybe'; the line is skipped",
        "/home/me/.config/qx5151/settings:6: 'Left' is not a key name (names look like left-control, space, f5); "
        "the line is skipped",
        "/home/me/.config/qx5151/settings:7: f11 switches full screen and cannot be bound; the line is skipped",
        "/home/me/.config/qx5151/settings:8: window-size takes WIDTHxHEIGHT, each from 16 to 8192, not '8x600'; the "
        "line is skipped",
    };
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(s.volume, 70);
    EXPECT_FALSE(s.fullscreen);
    EXPECT_FALSE(s.vertical_sync);
    // window-size 8x600 was skipped, since 8 is below 16, so the width stays at its default of
    // 800.
    EXPECT_EQ(s.window_width, 800);
    // A skipped binding leaves the defaults.
    EXPECT_EQ(key_bindings_role_of_key("left-control"), GAME_INPUT_ACTION);
    EXPECT_EQ(key_bindings_role_of_key("left-alt"), GAME_INPUT_DASH);
}

// A missing file, even in folders that do not exist yet, is written with the defaults and loads
// without warnings.
TEST_F(SettingsFile, IsWrittenOnceWithTheDefaultsAndUpdatedInPlace)
{
    Scratch dir;
    const std::string path = dir / "config/qx5151/settings";
    Settings s;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(settings_load(path, &s, &warnings, &error)) << error;
    EXPECT_TRUE(warnings.empty());
    const std::string first = read_file(path);
    // The defaults read back as they are, binding for binding.
    Settings again;
    // The action role is cleared first, so the check below proves that parsing the written file
    // brought the default keys back.
    key_bindings_set(GAME_INPUT_ACTION, "none", &error);
    settings_parse(first, path, &again, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(again.volume, 100);
    EXPECT_EQ(key_bindings_text(GAME_INPUT_ACTION), "left-control right-control return keypad-enter space");
    EXPECT_EQ(key_bindings_text(GAME_INPUT_DASH), "left-alt right-alt left-shift right-shift");

    // The player's own lines stay; the value changes where it stands.
    {
        // The scope closes the stream and so flushes the text before settings_store reads the
        // file.
        std::ofstream out(path);
        out << "# my keys\naction = space\nnonsense\nvolume = 100\n";
    }
    // volume's value changes on the line where it stands. fullscreen, which the file lacked, is
    // added at the end. The comment and the "nonsense" line stay as they were.
    ASSERT_TRUE(settings_store(path, {{"volume", "40"}, {"fullscreen", "no"}}, &error)) << error;
    EXPECT_EQ(read_file(path), "# my keys\naction = space\nnonsense\nvolume = 40\nfullscreen = no\n");
    // An existing file is read, not written again.
    Settings loaded;
    warnings.clear();
    // The file now exists, so loading only reads it. The one warning is the "nonsense" line, third
    // in the file.
    ASSERT_TRUE(settings_load(path, &loaded, &warnings, &error));
    EXPECT_EQ(loaded.volume, 40);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(":3: "), std::string::npos) << warnings[0];
    EXPECT_EQ(read_file(path), "# my keys\naction = space\nnonsense\nvolume = 40\nfullscreen = no\n");
}

TEST_F(SettingsFile, AFileThatCannotBeWrittenStaysAsItWas)
{
    Scratch dir;
    const std::string path = dir / "settings";
    {
        std::ofstream out(path);
        out << "volume = 30\n";
    }
    // A folder in place of the file's own folder: nothing can be made there.
    std::string error;
    // The store reports false and fills error. The file that blocks the path keeps its old text.
    EXPECT_FALSE(settings_store(path + "/inner", {{"volume", "40"}}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(path), "volume = 30\n");
}

}  // namespace
