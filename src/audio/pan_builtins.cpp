// The audio drivers of the desktop build; a new built-in is one more line here.
#include "audio/pan_builtins.h"

#include "audio/disk/wav_driver.h"
#include "audio/dummy/null_driver.h"
#include "audio/portaudio/portaudio_driver.h"
#include "audio/sdl/sdl_driver.h"

const BuiltinDriver pan_builtin_drivers[] = {
    {"null", builtin_driver<PanDriver, NullPanDriver, NullPanDriver_new>},
    {"disk", builtin_driver<PanDriver, DiskPanDriver, DiskPanDriver_new>},
    {"portaudio", builtin_driver<PanDriver, PortAudioPanDriver, PortAudioPanDriver_new>},
    {"sdl", builtin_driver<PanDriver, SdlPanDriver, SdlPanDriver_new>},
};
const size_t pan_builtin_driver_count = sizeof pan_builtin_drivers / sizeof pan_builtin_drivers[0];
