// The audio front end: opening a driver by name and forwarding to the current driver.
#include "audio/pan.h"

#include "core/log.h"

#include <atomic>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_PAN);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_PAN);

// The audio thread reads the current driver (its rate) while the main thread owns it.
static std::atomic<PanDriver *> current_pan_driver{nullptr};

// A "null" driver of the front end's own, registered nowhere, so that the front end works
// before any pan_open.
static PanDriver *current()
{
    PanDriver *drv = current_pan_driver.load(std::memory_order_acquire);
    if (drv)
        return drv;
    PanDriver *const fallback = pan_unregistered_null_driver();
    PanDriver *expected = nullptr;
    current_pan_driver.compare_exchange_strong(expected, fallback, std::memory_order_acq_rel);
    return current_pan_driver.load(std::memory_order_acquire);
}

int pan_open(const char *driver_name, const char *device, int rate, const PanSetup *setup)
{
    PanDriver *drv = pan_find_driver(driver_name);
    if (!drv) {
        LOG_WARNING("driver '%s' not found.", driver_name ? driver_name : "(null)");
        return 0;
    }
    current_pan_driver.store(drv, std::memory_order_release);
    drv->setup = setup ? *setup : PanSetup();
    const int opened = drv->open ? drv->open(drv, device, rate) : 0;
    if (opened)
        LOG_INFO("audio: %s on %s", driver_name, device ? device : "default");
    return opened;
}

// A bare driver (PanDriver_new alone) has empty slots: they answer with neutral values.

int pan_close()
{
    PanDriver *drv = current();
    return drv->close ? drv->close(drv) : 0;
}

void pan_start()
{
    PanDriver *drv = current();
    if (drv->start)
        drv->start(drv);
}

void pan_stop()
{
    PanDriver *drv = current();
    if (drv->stop)
        drv->stop(drv);
}

int pan_frames_per_buffer()
{
    PanDriver *drv = current();
    return drv->frames_per_buffer ? drv->frames_per_buffer(drv) : 0;
}

int pan_rate()
{
    PanDriver *drv = current();
    return drv->rate ? drv->rate(drv) : 0;
}

void pan_write(float *buffer)
{
    PanDriver *drv = current();
    if (drv->write)
        drv->write(drv, buffer);
}

double pan_time()
{
    PanDriver *drv = current();
    return drv->time ? drv->time(drv) : 0.0;
}

int pan_configure_demo(Demo *demo)
{
    PanDriver *drv = current();
    return drv->configure_demo ? drv->configure_demo(drv, demo) : 0;
}
