// The "null" video driver: KgoDriver's defaults, registered as a backend of its own.
#include "video/dummy/null_driver.h"

NullKgoDriver *NullKgoDriver_new(NullKgoDriver *memory)
{
    NullKgoDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    KgoDriver_new(drv);
    return drv;
}
