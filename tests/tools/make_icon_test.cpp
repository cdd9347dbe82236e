// make_icon run as a program: the icons it draws are the pickup flower on a transparent ground
// at every size, the committed icons are what it draws today, and bad folders are refused.
#include "support/process.h"

#include "core/stdio_stream.h"
#include "image/image_load_png.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string tool = QX_MAKE_ICON_PATH;
const std::string committed_icons = std::string(QX_SOURCE_ROOT) + "/dist/icons/hicolor";
const int SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

// An icon as 0xAARRGGBB pixels, row 0 at the top.
struct Icon {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

bool read_icon(const std::string &path, Icon *icon)
{
    FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
    if (!stream)
        return false;
    PixelImage image = {};
    const bool decoded = image_load_png(&image, stream) != nullptr;
    if (decoded) {
        icon->width = image.width;
        icon->height = image.height;
        for (int y = 0; y < image.height; ++y)
            icon->pixels.insert(icon->pixels.end(), image.pixels + y * image.stride,
                                image.pixels + y * image.stride + image.width);
        pixel_image_free(&image);
    }
    object_retire(&image);
    stream->close(stream);
    object_retire(stream);
    return decoded;
}

std::string icon_path(const std::string &folder, int size)
{
    return folder + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/qx5151.png";
}

int channel(uint32_t pixel, int shift)
{
    return int(pixel >> shift & 0xFF);
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/qx-icon-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchFolder()
    {
        if (!path_.empty())
            run_process({"rm", "-rf", path_});
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST(MakeIcon, DrawsThePickupOnATransparentGroundAtEverySizeAsCommitted)
{
    ScratchFolder out;
    ASSERT_FALSE(out.path().empty());
    const ProcessResult r = run_process({tool, out.path()}, {}, 120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    for (int size : SIZES) {
        SCOPED_TRACE(size);
        Icon drawn, shipped;
        ASSERT_TRUE(read_icon(icon_path(out.path(), size), &drawn));
        ASSERT_EQ(drawn.width, size);
        ASSERT_EQ(drawn.height, size);
        // Clear corners, the black core opaque in the middle, and the game's green and
        // orange petals around it.
        for (uint32_t corner : {drawn.at(0, 0), drawn.at(size - 1, 0), drawn.at(0, size - 1), drawn.at(size - 1, size - 1)})
            EXPECT_EQ(corner >> 24, 0u);
        EXPECT_EQ(drawn.at(size / 2, size / 2), 0xFF000000u);
        // At the small sizes the thin petals cover few pixels wholly, and green and orange
        // mix at their borders.
        size_t green = 0, orange = 0, partly_clear = 0;
        for (uint32_t p : drawn.pixels) {
            const int a = channel(p, 24), r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
            green += a >= 128 && g > 180 && r < 160 && b < 110;
            orange += a >= 128 && r > 150 && g < 150 && b < 110;
            partly_clear += a > 0 && a < 255;
        }
        EXPECT_GT(green, size_t(size * size / 40)) << "green petals";
        EXPECT_GT(orange, size_t(size * size / 40)) << "orange petals";
        EXPECT_GT(partly_clear, size_t(size)) << "smoothed edges";

        // The committed icon is this drawing; another OpenGL implementation may round a few
        // edge pixels differently, a changed shape or colour differs almost everywhere.
        ASSERT_TRUE(read_icon(icon_path(committed_icons, size), &shipped)) << "dist/icons lacks " << size;
        ASSERT_EQ(shipped.width, size);
        ASSERT_EQ(shipped.height, size);
        size_t differing = 0;
        for (size_t i = 0; i < drawn.pixels.size(); ++i) {
            for (int shift : {0, 8, 16, 24})
                if (std::abs(channel(drawn.pixels[i], shift) - channel(shipped.pixels[i], shift)) > 16) {
                    ++differing;
                    break;
                }
        }
        EXPECT_LE(differing, drawn.pixels.size() / 100) << "regenerate dist/icons with make icons";
    }
}

TEST(MakeIcon, RefusesWhatIsNotAFolderItCanFill)
{
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string file = scratch.path() + "/file";
    const std::string blocked = scratch.path() + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    for (const std::string &path : {file, blocked + "/16x16"}) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"no folder", {}, 2, "usage: make_icon <folder>"},
        {"empty name", {""}, 2, "usage: make_icon <folder>"},
        {"two folders", {scratch.path(), scratch.path()}, 2, "usage: make_icon <folder>"},
        {"missing", {scratch.path() + "/missing"}, 1, "missing is not a folder"},
        {"a file", {file}, 1, "file is not a folder"},
        {"a file where a size goes", {blocked}, 1, "16x16: a file of that name is in the way"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult r = run_process(argv, {}, 60);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Nothing was written beside the file in the way, and no side files were left.
    const ProcessResult listing = run_process({"find", blocked, "-mindepth", "1"}, {}, 10);
    EXPECT_EQ(listing.out, blocked + "/16x16\n");
}

}  // namespace
