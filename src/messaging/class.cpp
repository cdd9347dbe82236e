// The process-wide class registry, keyed by class name atom. Classes and their routers
// are never freed: routes to them may be held anywhere. Instances leave their class when
// they are retired.
#include "messaging/class.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

LOG_DEFINE_CATEGORY(MOBR_MESSAGING_CLASS);
LOG_DEFAULT_CATEGORY(MOBR_MESSAGING_CLASS);

namespace {

std::atomic<Router *> root_router{nullptr};

// Guards the registry and the classes' instance counts and routes.
std::mutex registry_lock;
IntMap *registry;

// The atom named name; a new atom keeps a heap copy of the caller's text for the whole run.
Atom *name_atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    if (Atom *known = d->get_atom(d, name))
        return known;
    char *copy = strdup(name);
    if (!copy) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    return d->new_atom(d, copy);
}

}  // namespace

void class_set_root_router(Router *root)
{
    root_router.store(root);
}

Router *class_root_router()
{
    return root_router.load();
}

MessageClass *class_get(const char *name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> lock(registry_lock);
    if (!registry && !(registry = IntMap_new(nullptr)))
        return nullptr;
    Atom *atom = name_atom(name);
    if (!atom)
        return nullptr;
    const MapLookup found = registry->get(registry, uintptr_t(atom));
    if (found.found)
        return static_cast<MessageClass *>(found.value);

    auto cls = static_cast<MessageClass *>(memory_allocate(sizeof(MessageClass)));
    if (!cls)
        return nullptr;
    Router *router = WildcardRouter_new(nullptr);
    if (!router || !registry->set(registry, uintptr_t(atom), cls)) {
        if (router)
            object_retire(router);
        memory_free(cls);
        return nullptr;
    }
    *cls = MessageClass{atom, router, class_attach_instance, 0};
    if (Router *root = root_router.load())
        root->set_child(root, atom, router);
    else
        LOG_ERROR("no root router for class '%s'.", atom_name(atom));
    return cls;
}

Atom *class_attach_instance(MessageClass *cls, Receiver *instance)
{
    if (!cls || !instance)
        return nullptr;
    std::lock_guard<std::mutex> lock(registry_lock);
    const int n = cls->instanceCount++;
    Dictionary *d = dictionary_instance();
    Atom *selector = d->integer_atom(d, unsigned(n));
    cls->router->set_child(cls->router, selector, instance);
    LOG_TRACE("added instance '%s' of class '%s'", atom_name(selector), atom_name(cls->name));
    return selector;
}

void class_detach_instance(MessageClass *cls, Atom *selector, Receiver *instance)
{
    if (!cls || !selector || !instance)
        return;
    std::lock_guard<std::mutex> lock(registry_lock);
    if (router_remove_child(cls->router, selector, instance))
        LOG_TRACE("removed instance '%s' of class '%s'", atom_name(selector), atom_name(cls->name));
}
