// The video drivers of the browser build: the window (the page's canvas) and the one that shows
// nothing.
#include "video/kgo_builtins.h"

#include "video/dummy/null_driver.h"
#include "video/sdlgl/sdlgl_driver.h"

const BuiltinDriver kgo_builtin_drivers[] = {
    {"null", builtin_driver<KgoDriver, NullKgoDriver, NullKgoDriver_new>},
    {"sdlgl", builtin_driver<KgoDriver, SdlglDriver, SdlglWindowDriver_new>},
    {"sdlgl-fullscreen", builtin_driver<KgoDriver, SdlglDriver, SdlglFullscreenDriver_new>},
};
const size_t kgo_builtin_driver_count = sizeof kgo_builtin_drivers / sizeof kgo_builtin_drivers[0];
