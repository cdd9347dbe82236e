// The audio drivers of the browser build, which has neither PortAudio nor libsndfile: SDL's
// audio (the browser's) and the silent one.
#include "audio/pan_builtins.h"

#include "audio/dummy/null_driver.h"
#include "audio/sdl/sdl_driver.h"

const BuiltinDriver pan_builtin_drivers[] = {
    {"null", builtin_driver<PanDriver, NullPanDriver, NullPanDriver_new>},
    {"sdl", builtin_driver<PanDriver, SdlPanDriver, SdlPanDriver_new>},
};
const size_t pan_builtin_driver_count = sizeof pan_builtin_drivers / sizeof pan_builtin_drivers[0];
