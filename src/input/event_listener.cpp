// Listeners and filters: the ordered children map, dispatch through matching filters,
// and the process-wide auxiliary listener.
#include "input/event_listener.h"

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_EVENT_LISTENER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_EVENT_LISTENER);

namespace {

int event_listener_release(void *object)
{
    auto listener = static_cast<EventListener *>(object);
    listener->children.destroy(&listener->children);
    object_retire(&listener->children);
    return 1;
}

// The signature is embedded, so its own release hook frees its elements.
int event_filter_release(void *object)
{
    object_retire(&static_cast<EventFilter *>(object)->signature);
    return 1;
}

int event_filter_set_signature(EventFilter *filter, const char *text)
{
    return event_set_from_text(&filter->signature, text);
}

}  // namespace

EventListener *EventListener_new(EventListener *memory)
{
    EventListener *listener = object_new(memory);
    if (!listener)
        return nullptr;
    IntMap_new(&listener->children);
    listener->dispatch = event_listener_dispatch;
    listener->add_child = event_listener_add_child;
    listener->remove_child = event_listener_remove_child;
    listener->release = event_listener_release;
    return listener;
}

EventFilter *EventFilter_new(EventFilter *memory)
{
    EventFilter *filter = object_new(memory);
    if (!filter)
        return nullptr;
    Signature_new(&filter->signature);
    filter->set_signature = event_filter_set_signature;
    filter->release = event_filter_release;
    return filter;
}

void event_listener_dispatch(EventListener *listener, Event *event)
{
    IntMap *children = &listener->children;
    IntMapIterator it = {};
    // The cursor has already moved past the filter being handled, so that filter may be
    // removed by its target without disturbing the walk.
    if (!children->iterator(children, &it))
        return;
    for (MapLookup child = intmap_iterator_next(&it); child.found; child = intmap_iterator_next(&it)) {
        auto filter = static_cast<EventFilter *>(child.value);
        if (!filter || !filter->target)
            continue;
        if (filter->signature.match(&filter->signature, event))
            filter->target->dispatch(filter->target, event);
    }
    intmap_iterator_destroy(&it);
    object_retire(&it);
}

int event_listener_add_child(EventListener *listener, EventFilter *filter)
{
    if (!filter) {
        LOG_ERROR("listener is null.");
        return 0;
    }
    return listener->children.append(&listener->children, filter);
}

int event_listener_remove_child(EventListener *listener, EventFilter *filter)
{
    IntMap *children = &listener->children;
    IntMapIterator it = {};
    if (!children->iterator(children, &it))
        return 0;
    bool found = false;
    uintptr_t key = 0;
    for (MapLookup child = intmap_iterator_next(&it); child.found; child = intmap_iterator_next(&it)) {
        if (child.value == filter) {
            found = true;
            key = intmap_iterator_key(&it);
            break;
        }
    }
    intmap_iterator_destroy(&it);
    object_retire(&it);
    return found ? children->remove(children, key) : 0;
}

EventListener *aux_listener()
{
    // Static storage rather than the first caller's allocator: the listener outlives
    // whatever allocator that thread happens to have pushed.
    static EventListener storage = {};
    static EventListener *const listener = EventListener_new(&storage);
    return listener;
}
