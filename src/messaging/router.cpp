// Routers over an IntMap of routes keyed by selector atom. The routing header is read off
// the end of the message, so a child sees the message without it.
#include "messaging/router.h"

extern LogCategory MOBR_MESSAGING_RECEIVER;
// Log lines from this file go to the ROUTER subcategory under the receiver's category; the LOG_*
// macros below that name no category use it.
LOG_DEFINE_SUBCATEGORY(ROUTER, MOBR_MESSAGING_RECEIVER);
LOG_DEFAULT_CATEGORY(ROUTER);

namespace {

// C++ initialises the function-local static once, on the first call, so every later call returns
// the same atom and header checks compare pointers.
Atom *route_atom()
{
    static Atom *const route = [] {
        Dictionary *d = dictionary_instance();
        return d->new_atom(d, "route");
    }();
    return route;
}

Atom *wildcard_atom()
{
    static Atom *const star = [] {
        Dictionary *d = dictionary_instance();
        return d->new_atom(d, "*");
    }();
    return star;
}

// Disposes of what a receive was handed when it reaches no child; either argument may be null.
void release_message(BytecodeStream *message, MessageStamp *stamp)
{
    if (message)
        object_retire(message);
    if (stamp)
        object_retire(stamp);
}

// The atom a value holds; null (the undefined atom) for a value of another kind.
Atom *selector_of(const BytecodeValue *v)
{
    return v->kind == bytecode_kinds().atom ? bytecode_value_atom(v) : nullptr;
}

// The atom's address is the integer key, so a null selector looks up key 0 like any other.
Route *route_of(Router *r, Atom *selector)
{
    const MapLookup found = r->routes.get(&r->routes, uintptr_t(selector));
    return found.found ? static_cast<Route *>(found.value) : nullptr;
}

// The child takes ownership of the message and stamp; with no route both are released here, and
// the warning names the caller.
void forward(Router *r, Atom *selector, BytecodeStream *message, MessageStamp *stamp, const char *caller)
{
    Route *route = route_of(r, selector);
    if (!route) {
        LOG_AT(log_default_category, LOG_PRIORITY_WARNING, caller, "route '%s' not defined.", atom_name(selector));
        release_message(message, stamp);
        return;
    }
    route->child->receive(route->child, message, stamp);
}

// Each child gets a copy of the message and a stamp of its own, since every receiver
// releases what it is handed. The routes are taken first: a child's handler may add one.
void broadcast(Router *r, BytecodeStream *message, MessageStamp *stamp)
{
    // The loop below also stops at this count, so the array is never overrun. With no routes
    // nothing is allocated, and the message is only released at the end.
    const int count = r->routes.count(&r->routes);
    Route **routes = nullptr;
    if (count > 0) {
        routes = static_cast<Route **>(memory_allocate(unsigned(sizeof(Route *) * count)));
        if (!routes) {
            release_message(message, stamp);
            return;
        }
    }
    IntMapIterator it = {};
    r->routes.iterator(&r->routes, &it);
    int taken = 0;
    for (MapLookup at = intmap_iterator_next(&it); at.found && taken < count; at = intmap_iterator_next(&it))
        routes[taken++] = static_cast<Route *>(at.value);
    intmap_iterator_destroy(&it);
    object_retire(&it);

    for (int i = 0; i < taken; ++i) {
        Route *route = routes[i];
        // A null stamp gives a null own without error; only a non-null stamp whose copy failed
        // counts as a failure, together with a failed stream copy.
        BytecodeStream *copy = BytecodeStream_new(nullptr);
        if (copy && !copy->copy(copy, message)) {
            object_retire(copy);
            copy = nullptr;
        }
        MessageStamp *own = message_stamp_copy(stamp);
        if (!copy || (stamp && !own)) {
            LOG_AT(log_default_category, LOG_PRIORITY_WARNING, "wildcard_router_receive",
                   "couldn't copy message for slot: '%s'.", atom_name(route->selector));
            release_message(copy, own);
            continue;
        }
        LOG_AT(log_default_category, LOG_PRIORITY_TRACE, "wildcard_router_receive", "sending event to slot: '%s'",
               atom_name(route->selector));
        route->child->receive(route->child, copy, own);
    }
    if (routes)
        memory_free(routes);
    // The original message and stamp were never handed to a child, so they are released once every
    // copy has gone out.
    release_message(message, stamp);
}

// The header is the message's last two values: the atom "route" last and the destination before
// it. For example, a message ending in 'volume 'route has both popped and goes to the child under
// volume.
void route_message(Router *r, BytecodeStream *message, MessageStamp *stamp, bool wildcard, const char *caller)
{
    // An empty message goes on as it is: the receiver reports it.
    if (!message || !message->tail) {
        // There is nothing to pop, so this goes straight to the receiver's own receive.
        r->parentReceive(r, message, stamp);
        return;
    }
    BytecodeValue *last = message->pop(message);
    if (!last) {  // memory ran out, already reported
        release_message(message, stamp);
        return;
    }
    // Not a header: the popped value goes back on the end, so the queued message is unchanged.
    if (selector_of(last) != route_atom()) {
        message->append_value(message, last);
        r->parentReceive(r, message, stamp);
        return;
    }
    memory_free(last);

    BytecodeValue *destination = message->pop(message);
    if (!destination) {
        LOG_AT(log_default_category, LOG_PRIORITY_WARNING, caller, "no destination provided.");
        release_message(message, stamp);
        return;
    }
    // A destination that is not an atom yields null, which forward then looks up like any other
    // key.
    Atom *selector = selector_of(destination);
    memory_free(destination);
    // Only a wildcard router treats "*" specially; a plain router forwards it to a route
    // registered under "*" like any selector.
    if (wildcard) {
        LOG_AT(log_default_category, LOG_PRIORITY_TRACE, caller, "routing towards selector '%s' requested.",
               atom_name(selector));
        if (selector == wildcard_atom()) {
            broadcast(r, message, stamp);
            return;
        }
    }
    forward(r, selector, message, stamp, caller);
}

}  // namespace

// Frees each Route the map owns, then the map, then the receiver part. The children are not
// released, because routes only point at them.
int router_release(void *object)
{
    Router *r = static_cast<Router *>(object);
    void *route;
    while (r->routes.pop_last(&r->routes, &route))
        memory_free(route);
    r->routes.destroy(&r->routes);
    object_retire(&r->routes);
    return receiver_release(r);
}

Router *Router_new(Router *memory)
{
    // The whole record first, so that the receiver part is built on memory of the right size.
    Router *r = object_new(memory);
    if (!r)
        return nullptr;
    Receiver_new(r);
    route_atom();
    IntMap_new(&r->routes);
    r->set_child = router_set_child;
    // This must read receive before the next line overwrites it. Otherwise parentReceive would
    // point back at router_receive.
    r->parentReceive = r->receive;
    r->receive = router_receive;
    r->release = router_release;
    return r;
}

// Only receive changes, so unrouted messages still go to the receiver's own receive through
// parentReceive.
Router *WildcardRouter_new(Router *memory)
{
    Router *r = Router_new(memory);
    if (!r)
        return nullptr;
    wildcard_atom();
    r->receive = wildcard_router_receive;
    return r;
}

void router_set_child(Router *r, Atom *selector, Receiver *child)
{
    if (child == static_cast<Receiver *>(r)) {
        // A router that routes to itself would never finish routing.
        LOG_WARNING("what the fuck are you trying to do.");
        return;
    }
    if (!child) {
        LOG_WARNING("no child given for selector: '%s'.", atom_name(selector));
        return;
    }
    // An existing route is redirected in place, with no new allocation.
    Route *route = route_of(r, selector);
    if (!route) {
        route = static_cast<Route *>(memory_allocate(sizeof(Route)));
        if (!route)
            return;
        // If the map cannot store the route, it is freed, and the selector stays unrouted.
        if (!r->routes.set(&r->routes, uintptr_t(selector), route)) {
            memory_free(route);
            return;
        }
        LOG_TRACE("added slot for selector: '%s'", atom_name(selector));
    }
    route->selector = selector;
    route->child = child;
}

int router_remove_child(Router *r, Atom *selector, Receiver *child)
{
    // The child check keeps a stale remover from dropping a route that was redirected to another
    // child.
    Route *route = route_of(r, selector);
    if (!route || route->child != child)
        return 0;
    r->routes.remove(&r->routes, uintptr_t(selector));
    memory_free(route);
    LOG_TRACE("removed slot for selector: '%s'", atom_name(selector));
    return 1;
}

void router_receive(Receiver *r, BytecodeStream *message, MessageStamp *stamp)
{
    // Both receives share route_message and differ only in the wildcard flag and in the function
    // name shown in logs.
    route_message(static_cast<Router *>(r), message, stamp, false, __func__);
}

void wildcard_router_receive(Receiver *r, BytecodeStream *message, MessageStamp *stamp)
{
    route_message(static_cast<Router *>(r), message, stamp, true, __func__);
}
