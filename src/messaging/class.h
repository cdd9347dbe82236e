// Message classes: one wildcard router per class name, attached under that name to the
// root router, whose instances are addressed by number ("0", "1", ...) or all at once ("*").
#pragma once

#include "messaging/router.h"

// Lives for the rest of the run once made.
struct MessageClass {
    Atom *name;
    Router *router;  // a wildcard router holding the instances
    Atom *(*attach)(MessageClass *cls, Receiver *instance);
    int instanceCount;
};

// The router that new classes are attached to (the demo record's); with null, classes
// made from then on stay unattached.
void class_set_root_router(Router *root);
Router *class_root_router();

// The class named name, made and attached to the root router on first use; null for a
// null name. Without a root router the class is still made, but reachable by no message.
MessageClass *class_get(const char *name);

// Routes the class's next number to instance and returns that number's atom; null for a
// null class or instance.
Atom *class_attach_instance(MessageClass *cls, Receiver *instance);

// Removes the route of selector from the class if it leads to instance, so that no message
// reaches an instance after it is gone. Numbers are not given out again.
void class_detach_instance(MessageClass *cls, Atom *selector, Receiver *instance);
