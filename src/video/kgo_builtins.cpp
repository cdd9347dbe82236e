// The video drivers of the desktop build; a new built-in is one more line here.
#include "video/kgo_builtins.h"

#include "video/disk/disk_driver.h"
#include "video/dummy/null_driver.h"
#include "video/sdlgl/sdlgl_driver.h"
#include "video/tinyptc/tinyptc_driver.h"

const BuiltinDriver kgo_builtin_drivers[] = {
    {"null", builtin_driver<KgoDriver, NullKgoDriver, NullKgoDriver_new>},
    {"disk", builtin_driver<KgoDriver, DiskKgoDriver, DiskKgoDriver_new>},
    {"sdlgl", builtin_driver<KgoDriver, SdlglDriver, SdlglWindowDriver_new>},
    {"sdlgl-fullscreen", builtin_driver<KgoDriver, SdlglDriver, SdlglFullscreenDriver_new>},
    {"tinyptc", builtin_driver<KgoDriver, TinyptcDriver, TinyptcDriver_new>},
};
const size_t kgo_builtin_driver_count = sizeof kgo_builtin_drivers / sizeof kgo_builtin_drivers[0];
