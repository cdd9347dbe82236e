// The numbered image files of a disk run: names made once at open, and each frame encoded in
// memory first, so that its one write is the only place a full or read-only disk shows.
#include "video/disk/image_sequence.h"

#include "core/log.h"
#include "image/image_save.h"
#include "image/pixel_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_DRIVER);

namespace {

int digits_of_largest_file_number()
{
    int digits = 0;
    for (uint32_t n = UINT32_MAX; n != 0; n /= 10)
        digits++;
    return digits;
}

void free_text(char **text)
{
    free(*text);
    *text = nullptr;
}

// The bytes of a frame file, encoded in memory: the image writers then meet no disk.
bool encode_image(DiskFormat format, const PixelImage *image, char **bytes, size_t *size)
{
    FILE *memory = open_memstream(bytes, size);
    if (!memory) {
        LOG_ERROR("couldn't encode a %dx%d frame: %s", image->width, image->height, strerror(errno));
        return false;
    }
    const bool encoded = (format == DISK_FORMAT_PNG ? image_save_png(image, memory) : image_save_targa(image, memory)) == 0;
    // Closing sets *bytes and *size; the writers have logged their own failure.
    return fclose(memory) == 0 && encoded;
}

// Writes size bytes into a new file; false with errno's value in *error.
bool write_whole_file(const char *file_name, const char *bytes, size_t size, bool *created, int *error)
{
    FILE *file = fopen(file_name, "wb");
    *created = file != nullptr;
    if (!file) {
        *error = errno;
        return false;
    }
    // One large write: stdio's own buffer would only copy the bytes once more.
    setvbuf(file, nullptr, _IONBF, 0);
    errno = 0;
    bool written = fwrite(bytes, 1, size, file) == size;
    *error = written ? 0 : errno ? errno : EIO;
    if (fclose(file) != 0 && written) {
        written = false;
        *error = errno;
    }
    return written;
}

}  // namespace

bool image_sequence_make_names(ImageSequence *images, const char *folder_text, const char *base_name, DiskFormat format)
{
    const std::string folder = folder_text && *folder_text ? folder_text : ".";
    const std::string prefix = folder == "." ? "" : folder.back() == '/' ? folder : folder + "/";
    images->format = format == DISK_FORMAT_PNG ? DISK_FORMAT_PNG : DISK_FORMAT_TGA;
    images->path_base = strdup((prefix + (base_name ? base_name : "")).c_str());
    images->digits = digits_of_largest_file_number();
    const char *extension = images->format == DISK_FORMAT_PNG ? "png" : "tga";
    const int pattern_size = snprintf(nullptr, 0, "%%s-%%0%dd.%s", images->digits, extension) + 1;
    images->name_pattern = static_cast<char *>(malloc(size_t(pattern_size)));
    if (!images->path_base || !images->name_pattern)
        return false;
    snprintf(images->name_pattern, size_t(pattern_size), "%%s-%%0%dd.%s", images->digits, extension);
    images->name_size = int(strlen(images->path_base)) + pattern_size + images->digits + 2;
    images->file_name = static_cast<char *>(calloc(size_t(images->name_size), 1));
    return images->file_name != nullptr;
}

void image_sequence_release(ImageSequence *images)
{
    free_text(&images->path_base);
    free_text(&images->name_pattern);
    free_text(&images->file_name);
    images->name_size = 0;
}

const char *image_sequence_file_name(ImageSequence *images, int number)
{
    snprintf(images->file_name, size_t(images->name_size), images->name_pattern, images->path_base, number);
    return images->file_name;
}

bool image_sequence_is_name(const char *file, const char *name)
{
    const std::string base = name ? name : "";
    const std::string text = file ? file : "";
    // base-NNNNNNNNNN.png or .tga, with as many digits as image_sequence_make_names writes.
    const size_t digits = size_t(digits_of_largest_file_number());
    const size_t at = base.size() + 1;
    if (text.size() != at + digits + 4 || text.compare(0, base.size(), base) != 0 || text[base.size()] != '-')
        return false;
    for (size_t i = at; i < at + digits; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    const std::string extension = text.substr(at + digits);
    return extension == ".png" || extension == ".tga";
}

ImageFileOutcome image_sequence_write(DiskFormat format, const char *file_name, const uint32_t *pixels, int width,
                                      int height, int *error)
{
    // A queued frame is laid out as the image is, so it is encoded where it lies.
    PixelImage shown = {};
    pixel_image_init(&shown);
    shown.pixels = const_cast<uint32_t *>(pixels);
    shown.width = shown.stride = width;
    shown.height = height;
    char *bytes = nullptr;
    size_t size = 0;
    const bool encoded = encode_image(format, &shown, &bytes, &size);
    object_retire(&shown);

    bool created = false;
    *error = 0;
    const bool written = encoded && write_whole_file(file_name, bytes, size, &created, error);
    free(bytes);
    if (written)
        return IMAGE_FILE_WRITTEN;
    if (created)
        remove_output_file(file_name);
    return !encoded ? IMAGE_FILE_NOT_ENCODED : created ? IMAGE_FILE_NOT_WRITTEN : IMAGE_FILE_NOT_CREATED;
}

void remove_output_file(const char *path)
{
    if (remove(path) != 0 && errno != ENOENT)
        LOG_ERROR("couldn't remove '%s': %s", path, strerror(errno));
}
