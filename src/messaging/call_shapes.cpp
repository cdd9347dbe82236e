// The table of call shapes that the framework, the game and the examples define verbs with,
// and the lookup of a verb's shape in it and in the lists a program adds.
#include "messaging/call_shapes.h"

#include <cstdio>
#include <cstring>

namespace {

// One line per shape that a verb of this program takes. A build without libffi can call no
// other: a verb with a new shape needs its line here (the messaging tests define every verb
// the framework and the game define and fail on a shape missing here).
const CallShape framework_shapes[] = {
    call_shape<>(),                  // verbs defined without a signature
    call_shape<ARGUMENT_INTEGER>(),  // every effect's "set-mode"; the plasma example's "palette" and "pitch"
    call_shape<ARGUMENT_FLOAT>(),    // the soundtrack's "gain"
};

CallShapeList framework_list = {framework_shapes, int(sizeof framework_shapes / sizeof framework_shapes[0]),
                                nullptr};

bool same_kinds(const CallShape &shape, const ArgumentKind *kinds, int count)
{
    return shape.count == count && (count == 0 || memcmp(shape.kinds, kinds, size_t(count) * sizeof *kinds) == 0);
}

}  // namespace

void call_shapes_add(CallShapeList *list)
{
    if (!list)
        return;
    CallShapeList *last = &framework_list;
    for (;; last = last->next) {
        if (last == list)
            return;  // added before: linking it again would make the list a ring
        if (!last->next)
            break;
    }
    list->next = nullptr;
    last->next = list;
}

const CallShape *call_shape_find(const ArgumentKind *kinds, int count)
{
    if (count < 0 || count > CALL_SHAPE_MOST_ARGUMENTS || (count > 0 && !kinds))
        return nullptr;
    for (const CallShapeList *list = &framework_list; list; list = list->next)
        for (int i = 0; i < list->count; ++i)
            if (same_kinds(list->shapes[i], kinds, count))
                return &list->shapes[i];
    return nullptr;
}

char *call_shape_name(const ArgumentKind *kinds, int count, char *text, size_t size)
{
    static const char *const names[] = {"atom", "integer", "float", "double"};
    if (!text || size == 0)
        return text;
    text[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < count && used < size; ++i) {
        const char *name = kinds[i] < sizeof names / sizeof names[0] ? names[kinds[i]] : "?";
        const int written = snprintf(text + used, size - used, "%s%s", i ? " " : "", name);
        if (written < 0)
            break;
        used += size_t(written);
    }
    return text;
}
