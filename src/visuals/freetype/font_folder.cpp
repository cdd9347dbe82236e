// The "fonts" virtual host: a Windows font folder named by WINDIR, or fontconfig's choice of
// installed font for the family a file name stands for, or without fontconfig a folder of
// font files where the Liberation fonts stand in for Windows' core fonts.
#include "visuals/freetype/font_folder.h"

#include "core/log.h"
#include "resources/resource_loaders.h"
#include "resources/url_open.h"
#include "resources/virtual_loader.h"

#ifndef QX_NO_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef QX_FONT_FOLDER
// Used by the "fontfolder" scheme until font_folder_set_files replaces it; a build can define its
// own folder before this point.
#define QX_FONT_FOLDER "/data/fonts"
#endif

extern LogCategory MOBR_DEMOS_FREETYPE_FT_RENDERER;
LOG_DEFINE_SUBCATEGORY(MOBR_DEMOS_FREETYPE_FONT_FOLDER, MOBR_DEMOS_FREETYPE_FT_RENDERER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_FREETYPE_FONT_FOLDER);

namespace {

const char font_files_scheme[] = "fontfolder";

// Process-wide and unguarded: font_folder_set_files writes it, while font_files_url_open and the
// build without fontconfig's font_folder_match read it at each call.
std::string font_files_folder = QX_FONT_FOLDER;

// Windows' core fonts by file stem, and the Liberation font of the same metrics.
const struct {
    const char *stem;
    const char *liberation;
} liberation_equivalents[] = {
    {"arial", "LiberationSans-Regular.ttf"},    {"arialbd", "LiberationSans-Bold.ttf"},
    {"ariali", "LiberationSans-Italic.ttf"},    {"arialbi", "LiberationSans-BoldItalic.ttf"},
    {"times", "LiberationSerif-Regular.ttf"},   {"timesbd", "LiberationSerif-Bold.ttf"},
    {"timesi", "LiberationSerif-Italic.ttf"},   {"timesbi", "LiberationSerif-BoldItalic.ttf"},
    {"cour", "LiberationMono-Regular.ttf"},     {"courbd", "LiberationMono-Bold.ttf"},
    {"couri", "LiberationMono-Italic.ttf"},     {"courbi", "LiberationMono-BoldItalic.ttf"},
};

// stat follows symbolic links, so a link to a regular file counts; missing paths and folders give
// false.
bool is_regular_file(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

#ifndef QX_NO_FONTCONFIG
const char fontconfig_scheme[] = "fontconfig";

// Families the configuration binds strongly to the request (the request itself and its
// declared equivalents) come before the generic fallbacks, which are bound weakly.
bool is_equivalent_family(const FcPattern *request, const FcChar8 *family)
{
    FcPatternIter it;
    // A request with no family element has nothing to be equivalent to.
    if (!FcPatternFindIter(request, &it, FC_FAMILY))
        return false;
    const int count = FcPatternIterValueCount(request, &it);
    for (int i = 0; i < count; ++i) {
        FcValue value;
        FcValueBinding binding;
        // A value that can't be read is skipped rather than ending the search.
        if (FcPatternIterGetValue(request, &it, i, &value, &binding) != FcResultMatch)
            continue;
        // Weak bindings are the generic fallbacks substitution appended, and a non-string value
        // cannot name a family.
        if (binding == FcValueBindingWeak || value.type != FcTypeString)
            continue;
        // Case is ignored, so "Arial" in the match counts for a request of "arial".
        if (FcStrCmpIgnoreCase(value.u.s, family) == 0)
            return true;
    }
    return false;
}
#endif

// A file name's stem: "arial.ttf" gives "arial". Empty for names that reach into folders,
// which a flat font folder does not have.
std::string family_of(const char *location)
{
    // Null and any location with '/' or '\' give an empty stem: "sub/arial.ttf" is refused, and
    // callers treat empty as not found.
    if (!location || strpbrk(location, "/\\"))
        return std::string();
    // The last dot splits: "my.font.ttf" gives "my.font", a name without a dot is its own stem,
    // and ".ttf" gives an empty stem.
    const char *dot = strrchr(location, '.');
    return std::string(location, dot ? size_t(dot - location) : strlen(location));
}

bool is_read_only(const char *mode)
{
    // "r" and "rb" pass; "r+", "w" and a null mode fail.
    return mode && mode[0] == 'r' && !strchr(mode, '+');
}

}  // namespace

std::string font_folder_file(const std::string &folder, const char *location)
{
    const std::string stem = family_of(location);
    if (stem.empty())
        return std::string();
    // A slash is added only when missing: "/data/fonts" and "arial.ttf" give
    // "/data/fonts/arial.ttf". An empty folder leaves location relative to the working directory.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // The requested file itself wins over its Liberation equivalent.
    if (is_regular_file(prefix + location))
        return prefix + location;
    for (const auto &equivalent : liberation_equivalents) {
        // The first stem that matches decides: when its Liberation file is missing the result is
        // empty, and no other entry is tried.
        if (strcasecmp(stem.c_str(), equivalent.stem) == 0) {
            const std::string path = prefix + equivalent.liberation;
            return is_regular_file(path) ? path : std::string();
        }
    }
    return std::string();
}

void font_folder_set_files(const char *folder)
{
    // A null folder restores the built-in default.
    font_files_folder = folder ? folder : QX_FONT_FOLDER;
}

const char *font_folder_files()
{
    // The pointer stays valid only until the next font_folder_set_files.
    return font_files_folder.c_str();
}

Stream *font_files_url_open(const char *location, const char *mode)
{
    // Checked before any lookup, so a writing mode never reaches file_url_open.
    if (!is_read_only(mode)) {
        LOG_ERROR("fonts are opened for reading only; mode '%s' refused.", mode ? mode : "(null)");
        return nullptr;
    }
    const std::string path = font_folder_file(font_files_folder, location);
    if (path.empty()) {
        LOG_WARNING("font '%s' not found in '%s'", location ? location : "(null)", font_files_folder.c_str());
        return nullptr;
    }
    LOG_TRACE("font '%s' is '%s'", location, path.c_str());
    return file_url_open(path.c_str(), mode);
}

#ifdef QX_NO_FONTCONFIG

char *font_folder_match(const char *family)
{
    if (!family || !*family)
        return nullptr;
    // The family becomes a file name, "arial" giving "arial.ttf", so the Liberation table applies
    // to it too.
    const std::string path = font_folder_file(font_files_folder, (std::string(family) + ".ttf").c_str());
    return path.empty() ? nullptr : strdup(path.c_str());
}

#else

char *font_folder_match(const char *family)
{
    if (!family || !*family)
        return nullptr;
    // The configuration and font list are loaded anew on each call and destroyed before returning;
    // nothing is kept between calls.
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (!config) {
        LOG_ERROR("couldn't load the fontconfig configuration.");
        return nullptr;
    }
    char *path = nullptr;
    // Built rather than parsed: a family named by a file may contain the name syntax's '-'
    // and ':'.
    FcPattern *request = FcPatternCreate();
    // Substitution adds the configured equivalents and fallbacks to the family list, each with the
    // binding that is_equivalent_family reads; FcDefaultSubstitute then fills in the remaining
    // default properties before matching.
    if (request && FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family)) &&
        FcConfigSubstitute(config, request, FcMatchPattern)) {
        FcDefaultSubstitute(request);
        FcResult result = FcResultNoMatch;
        if (FcPattern *match = FcFontMatch(config, request, &result)) {
            FcChar8 *matched_family = nullptr;
            bool equivalent = false;
            // A match can carry several families; the loop stops at the first one the request
            // binds strongly.
            for (int i = 0; !equivalent &&
                            FcPatternGetString(match, FC_FAMILY, i, &matched_family) == FcResultMatch;
                 ++i)
                equivalent = is_equivalent_family(request, matched_family);
            FcChar8 *file = nullptr;
            // Without an equivalent family the match is an unrelated fallback and path stays null.
            if (equivalent && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
                path = strdup(reinterpret_cast<const char *>(file));
            FcPatternDestroy(match);
        }
    }
    if (request)
        FcPatternDestroy(request);
    FcConfigDestroy(config);
    return path;
}

Stream *fontconfig_url_open(const char *location, const char *mode)
{
    if (!is_read_only(mode)) {
        LOG_ERROR("fonts are opened for reading only; mode '%s' refused.", mode ? mode : "(null)");
        return nullptr;
    }
    // "arial.ttf" asks for the family "arial"; a location with folders gives an empty stem, for
    // which font_folder_match returns null.
    const std::string family = family_of(location);
    char *path = font_folder_match(family.c_str());
    if (!path) {
        LOG_WARNING("font '%s' not found", location ? location : "(null)");
        return nullptr;
    }
    LOG_TRACE("font '%s' is '%s'", location, path);
    Stream *stream = file_url_open(path, mode);
    // The strdup'd path is released once file_url_open has used it.
    free(path);
    return stream;
}

#endif

int font_folder_map_fonts_host()
{
    Url base = {};
    Url_new(&base);
    // WINDIR takes precedence in every build; the folder ends in a slash so file names join
    // directly.
    if (const char *windows = getenv("WINDIR")) {
        const std::string folder = std::string(windows) + "/Fonts/";
        base.set_parts(&base, "file", nullptr, 0, folder.c_str(), nullptr);
    } else {
#ifdef QX_NO_FONTCONFIG
        const char *scheme = font_files_scheme;
        Stream *(*const opener)(const char *, const char *) = font_files_url_open;
#else
        const char *scheme = fontconfig_scheme;
        Stream *(*const opener)(const char *, const char *) = fontconfig_url_open;
#endif
        ResourceLoaders *loaders = resource_loaders_instance();
        // The opener is registered before the host points at its scheme.
        loaders->set_fopen(loaders, scheme, opener);
        base.set_parts(&base, scheme, nullptr, 0, "", nullptr);
    }
    VirtualLoader *v = virtual_loader_instance();
    v->set(v, "fonts", &base);
    base.clear(&base);
    object_retire(&base);
    // Reading the mapping back confirms it was stored; the copy get returns is cleared and retired
    // here, and 0 means nothing was stored.
    Url *mapped = v->get(v, "fonts");
    if (!mapped)
        return 0;
    mapped->clear(mapped);
    object_retire(mapped);
    return 1;
}
