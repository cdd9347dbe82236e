// Pinning of loaded libraries in AddressSanitizer builds.
#include "video/gl_libraries.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

namespace {

int pin_library(dl_phdr_info *info, size_t, void *)
{
    // The program's own entry has an empty name; RTLD_NOLOAD only reopens a library already
    // loaded, and RTLD_NODELETE stops it from ever being unloaded.
    if (info->dlpi_name && *info->dlpi_name)
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // Returning zero lets dl_iterate_phdr go on to the next loaded object.
    return 0;
}

}  // namespace

void video_keep_gl_libraries_loaded()
{
    dl_iterate_phdr(pin_library, nullptr);
}
#else
void video_keep_gl_libraries_loaded() {}
#endif
