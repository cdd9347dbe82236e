// The listener tree: a listener forwards each event to the targets of those of its filters
// whose signatures match, in the order the filters were added.
#pragma once

#include "core/intmap.h"
#include "input/event.h"

struct EventFilter;

// Larger listeners begin with these members (derive from it). A client receives events by
// replacing dispatch with its own handler, which must not keep the event.
struct EventListener : ObjectHeader {
    void (*dispatch)(EventListener *self, Event *event);         // event_listener_dispatch
    int (*add_child)(EventListener *self, EventFilter *filter);   // event_listener_add_child
    int (*remove_child)(EventListener *self, EventFilter *filter);  // event_listener_remove_child
    // EventFilter * under ascending keys in order of addition. The filters are not owned.
    IntMap children;
};

struct EventFilter : ObjectHeader {
    Signature signature;
    EventListener *target;  // receives the matching events; a null target receives nothing
    // event_set_from_text on the signature.
    int (*set_signature)(EventFilter *self, const char *text);
};

// An empty listener with the default operations. Retiring it frees its list of children,
// not the filters in it.
EventListener *EventListener_new(EventListener *memory);

// A filter with an empty signature (it matches every event) and no target. Retiring it
// frees its signature's elements; remove it from its listeners first.
EventFilter *EventFilter_new(EventFilter *memory);

// Offers the event to every child in order; each matching filter passes it to its target's
// dispatch, and none stops the walk. A target may remove its own filter while it handles
// the event; other removals from this listener must wait until the dispatch returns.
void event_listener_dispatch(EventListener *listener, Event *event);

// Appends filter to the children; the same filter may be added again and is then visited
// again. A null filter is refused with an error. 1 when added.
int event_listener_add_child(EventListener *listener, EventFilter *filter);

// Removes the first occurrence of filter; 1 when one was removed, 0 when it is absent.
int event_listener_remove_child(EventListener *listener, EventFilter *filter);

// The process-wide auxiliary listener, made empty by the first call; never retired.
EventListener *aux_listener();
