// The answer of a keyed-map lookup: whether the key was there, and its value.
// Callers test `found`, since a null value is a legal thing to store.
#pragma once

struct MapLookup {
    bool found;
    void *value;
};
