// The video front end: kgo_open picks the current driver by name and every other call
// forwards to it.
#include "video/kgo.h"

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_KGO);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO);

// Only the main thread opens and drives video, so this needs no lock.
static KgoDriver *current_kgo_driver = nullptr;

// Calling the front end before any kgo_open is a caller's fault; it is reported under the
// name of the front-end function that was called.
static KgoDriver *current_or_complain(const char *function)
{
    if (!current_kgo_driver)
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, function, "no kgo driver is open");
    return current_kgo_driver;
}

int kgo_open(const char *driver_name, const char *name, int width, int height, const KgoSetup *setup)
{
    KgoDriver *drv = kgo_driver_find(driver_name);
    if (!drv) {
        LOG_ERROR("couldn't find driver %s", driver_name ? driver_name : "(null)");
        return 0;
    }
    current_kgo_driver = drv;
    demo_frame_presenter = kgo_show;
    drv->setup = setup ? *setup : KgoSetup();
    const int opened = drv->open(drv, name, width, height);
    if (opened)
        LOG_INFO("video: %s", driver_name);
    return opened;
}

int kgo_close()
{
    KgoDriver *drv = current_or_complain(__func__);
    return drv ? drv->close(drv) : 0;
}

void kgo_begin()
{
    KgoDriver *drv = current_or_complain(__func__);
    if (drv && drv->begin)
        drv->begin(drv);
}

void kgo_end()
{
    KgoDriver *drv = current_or_complain(__func__);
    if (drv && drv->end)
        drv->end(drv);
}

int kgo_get_key()
{
    KgoDriver *drv = current_or_complain(__func__);
    if (!drv || !drv->has_key(drv))
        return -1;
    return drv->read_key(drv);
}

EventListener *kgo_input_listener()
{
    KgoDriver *drv = current_or_complain(__func__);
    return drv ? drv->input_listener(drv) : nullptr;
}

void kgo_show(void *frame, int flag)
{
    if (KgoDriver *drv = current_or_complain(__func__))
        drv->show(drv, frame, flag);
}

Atom *kgo_frame_type()
{
    KgoDriver *drv = current_or_complain(__func__);
    return drv ? drv->frame_type(drv) : nullptr;
}

void *kgo_new_frame()
{
    KgoDriver *drv = current_or_complain(__func__);
    return drv ? drv->new_frame(drv) : nullptr;
}

int kgo_configure_demo(Demo *demo)
{
    KgoDriver *drv = current_or_complain(__func__);
    return drv ? drv->configure_demo(drv, demo) : 0;
}

KgoDriver *kgo_current()
{
    return current_kgo_driver;
}
