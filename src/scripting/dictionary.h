// Atoms, the interned names compared by pointer, and the dictionary that makes them.
// One process-wide dictionary serves the whole program.
#pragma once

#include "core/memory.h"
#include "core/stringmap.h"

#include <pthread.h>

// Lives as long as its dictionary. The name text is not copied: it must outlive the atom.
struct Atom : ObjectHeader {
    Atom *heart;  // the atom standing for this one's identity: itself
    const char *name;
};

struct DictionaryOwnedName;

struct Dictionary : ObjectHeader {
    // The atom for name, made on first request (the function dictionary_new_atom).
    Atom *(*new_atom)(Dictionary *self, const char *name);
    // The atom named by number in decimal ("0", "4294967295"); the dictionary keeps the text.
    Atom *(*integer_atom)(Dictionary *self, unsigned number);
    // The atom for name, or null when there is none (the function dictionary_get_atom).
    Atom *(*get_atom)(Dictionary *self, const char *name);
    StringMap map;  // name -> Atom *

    // Serialises every use of the map, so a thread may look atoms up while another makes one.
    pthread_mutex_t lock;
    DictionaryOwnedName *owned_names;  // texts the dictionary copied, freed with it
};

// The process-wide dictionary, made by the first call (from whichever thread comes first).
// It and its atoms are never destroyed.
Dictionary *dictionary_instance();

// A dictionary holding the atoms "atom", "atomheart", "integer" and "float". Retiring one
// made here retires its atoms too. A dictionary that is already live is returned as it is.
Dictionary *Dictionary_new(Dictionary *memory);

Atom *dictionary_new_atom(Dictionary *d, const char *name);
// The atom for name, made when needed from a copy of the text that the dictionary keeps: for
// names in buffers that do not live as long as the dictionary.
Atom *dictionary_copied_atom(Dictionary *d, const char *name);
Atom *dictionary_get_atom(Dictionary *d, const char *name);

// Null-tolerant accessors: a null atom has a null heart and the name "#undefined".
Atom *atom_heart(const Atom *a);
const char *atom_name(const Atom *a);
