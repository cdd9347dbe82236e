// Routers: receivers that pass a message whose end carries a routing header ("route",
// selector) to the child registered under that selector, and queue any other message
// themselves. A wildcard router also sends to every child for the selector "*".
#pragma once

#include "messaging/receiver.h"

struct Route {
    Atom *selector;
    Receiver *child;
};

// Built in place on caller memory so that it can sit inside bigger records.
struct Router : Receiver {
    void (*set_child)(Router *r, Atom *selector, Receiver *child);
    // The receiver's own (target-setting) receive, which queues messages without a header.
    void (*parentReceive)(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
    IntMap routes;  // selector atom -> Route *
};

Router *Router_new(Router *memory);
Router *WildcardRouter_new(Router *memory);
// The release hook of a router, for derived records that install their own.
int router_release(void *router);

// Registers child under selector, or redirects the existing route. A router never routes
// to itself, and a route needs a child.
void router_set_child(Router *r, Atom *selector, Receiver *child);

// Removes the route under selector if it leads to child; 1 when removed. A route that was
// redirected to another child since stays.
int router_remove_child(Router *r, Atom *selector, Receiver *child);

// Both take ownership of the message and the stamp, as every receive does; a message that
// cannot be delivered is released with its stamp.
void router_receive(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
// With the selector "*", every child receives its own copy of the message and of the stamp.
void wildcard_router_receive(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
