// The atom dictionary: a StringMap from names to atoms, guarded by one mutex because the
// audio thread may look atoms up while the main thread makes new ones.
#include "scripting/dictionary.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_SCRIPTING_DICTIONARY);
LOG_DEFAULT_CATEGORY(MOBR_SCRIPTING_DICTIONARY);

// A name text the dictionary made itself; the text follows the record in the same block.
struct DictionaryOwnedName {
    DictionaryOwnedName *next;
    char *text() { return reinterpret_cast<char *>(this + 1); }
};

namespace {

class DictionaryLock {
public:
    explicit DictionaryLock(Dictionary *d) : mutex_(&d->lock) { pthread_mutex_lock(mutex_); }
    ~DictionaryLock() { pthread_mutex_unlock(mutex_); }
    DictionaryLock(const DictionaryLock &) = delete;
    DictionaryLock &operator=(const DictionaryLock &) = delete;

private:
    pthread_mutex_t *mutex_;
};

Atom *lookup_locked(Dictionary *d, const char *name)
{
    MapLookup entry = d->map.lookup(&d->map, name);
    return entry.found ? static_cast<Atom *>(entry.value) : nullptr;
}

// The atom named by an owned text that the caller has filled in; the text is kept when it
// names a new atom and freed otherwise.
Atom *atom_of_owned_name(Dictionary *d, DictionaryOwnedName *owned)
{
    if (Atom *known = d->get_atom(d, owned->text())) {
        memory_free(owned);
        return known;
    }
    Atom *atom = d->new_atom(d, owned->text());
    // Another thread may have made the same atom in between; keep only the text that names
    // an atom.
    if (atom && atom->name == owned->text()) {
        DictionaryLock hold(d);
        owned->next = d->owned_names;
        d->owned_names = owned;
    } else {
        memory_free(owned);
    }
    return atom;
}

DictionaryOwnedName *new_owned_name(size_t length)
{
    return static_cast<DictionaryOwnedName *>(memory_allocate(unsigned(sizeof(DictionaryOwnedName) + length + 1)));
}

Atom *dictionary_integer_atom(Dictionary *d, unsigned number)
{
    const int digits = snprintf(nullptr, 0, "%u", number);
    DictionaryOwnedName *owned = new_owned_name(size_t(digits));
    if (!owned)
        return nullptr;
    snprintf(owned->text(), size_t(digits) + 1, "%u", number);
    return atom_of_owned_name(d, owned);
}

int dictionary_release(void *object)
{
    auto d = static_cast<Dictionary *>(object);
    StringMapIterator atoms = {};
    if (d->map.buckets && d->map.iterator(&d->map, &atoms)) {
        for (MapLookup entry = atoms.next(&atoms); entry.found; entry = atoms.next(&atoms))
            object_retire(entry.value);
        atoms.destroy(&atoms);
        object_retire(&atoms);
    }
    d->map.destroy(&d->map);
    object_retire(&d->map);
    while (DictionaryOwnedName *owned = d->owned_names) {
        d->owned_names = owned->next;
        memory_free(owned);
    }
    pthread_mutex_destroy(&d->lock);
    return 1;
}

}  // namespace

Atom *dictionary_new_atom(Dictionary *d, const char *name)
{
    if (!name) {
        LOG_WARNING("tried to make an atom without a name.");
        return nullptr;
    }
    Atom *atom;
    {
        DictionaryLock hold(d);
        if (Atom *known = lookup_locked(d, name))
            return known;
        atom = object_new<Atom>(nullptr);
        if (!atom)
            return nullptr;
        atom->heart = atom;
        atom->name = name;
        if (!d->map.insert(&d->map, name, atom)) {
            object_retire(atom);
            return nullptr;
        }
    }
    LOG_TRACE("new atom: '%s' (<%" PRIxPTR ">)", name, uintptr_t(atom));
    return atom;
}

Atom *dictionary_copied_atom(Dictionary *d, const char *name)
{
    if (!name) {
        LOG_WARNING("tried to make an atom without a name.");
        return nullptr;
    }
    if (Atom *known = d->get_atom(d, name))
        return known;
    const size_t length = strlen(name);
    DictionaryOwnedName *owned = new_owned_name(length);
    if (!owned)
        return nullptr;
    memcpy(owned->text(), name, length + 1);
    return atom_of_owned_name(d, owned);
}

Atom *dictionary_get_atom(Dictionary *d, const char *name)
{
    Atom *atom = nullptr;
    if (name) {
        DictionaryLock hold(d);
        atom = lookup_locked(d, name);
    }
    if (!atom)
        LOG_TRACE("unknown atom: '%s'", name ? name : "(null)");
    return atom;
}

Dictionary *Dictionary_new(Dictionary *memory)
{
    Dictionary *d = object_new(memory);
    if (!d || d->new_atom)
        return d;
    d->new_atom = dictionary_new_atom;
    d->integer_atom = dictionary_integer_atom;
    d->get_atom = dictionary_get_atom;
    pthread_mutex_init(&d->lock, nullptr);
    StringMap_new(&d->map);
    d->release = dictionary_release;
    static const char *const initial_names[] = {"atom", "atomheart", "integer", "float"};
    for (const char *name : initial_names)
        d->new_atom(d, name);
    return d;
}

Dictionary *dictionary_instance()
{
    // Thread-safe first construction: the audio thread may be the first to ask.
    static Dictionary *const instance = Dictionary_new(nullptr);
    return instance;
}

Atom *atom_heart(const Atom *a)
{
    return a ? a->heart : nullptr;
}

const char *atom_name(const Atom *a)
{
    return a ? a->name : "#undefined";
}
