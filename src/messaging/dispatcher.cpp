// Verb definition tables and the libffi dispatch. Each argument is converted from its
// message word into storage of its own C type before the call, so libffi never reads a
// pointer-sized word as a narrower type.
#include "messaging/dispatcher.h"

#include "messaging/message_stamp.h"

#include <cinttypes>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_MESSAGING_DISPATCHER);
LOG_DEFINE_CATEGORY(MOBR_MESSAGING_LIBFFI_DEFINITIONS);
LOG_DEFAULT_CATEGORY(MOBR_MESSAGING_DISPATCHER);

// The definition lines name the operation that defines, whichever helper writes them.
#define DEFINITIONS_LOG(PRIORITY, ...) \
    LOG_AT(&MOBR_MESSAGING_LIBFFI_DEFINITIONS, (PRIORITY), "libffi_definitions_set_callback", __VA_ARGS__)

namespace {

struct TypeNames {
    Atom *atom;
    Atom *integer;
    Atom *floating;
    Atom *double_;
};

const TypeNames &type_names()
{
    static const TypeNames names = [] {
        Dictionary *d = dictionary_instance();
        return TypeNames{d->new_atom(d, "atom"), d->new_atom(d, "integer"), d->new_atom(d, "float"),
                         d->new_atom(d, "double")};
    }();
    return names;
}

void description_free(VerbDescription *description)
{
    if (description->argumentTypes)
        memory_free(description->argumentTypes);
    memory_free(description);
}

int verb_definitions_release(void *object)
{
    VerbDefinitions *d = static_cast<VerbDefinitions *>(object);
    void *value;
    while (d->descriptions.pop_last(&d->descriptions, &value))
        description_free(static_cast<VerbDescription *>(value));
    d->descriptions.destroy(&d->descriptions);
    object_retire(&d->descriptions);
    return 1;
}

VerbDescription *verb_definitions_get(VerbDefinitions *d, Atom *verb)
{
    const MapLookup found = d->descriptions.get(&d->descriptions, uintptr_t(atom_heart(verb)));
    return found.found ? static_cast<VerbDescription *>(found.value) : nullptr;
}

// The verb's description, a zeroed new one when the verb is new; null when memory ran out.
VerbDescription *description_for(VerbDefinitions *d, Atom *verb)
{
    if (VerbDescription *known = d->get(d, verb))
        return known;
    auto description = static_cast<VerbDescription *>(memory_allocate(sizeof(VerbDescription)));
    if (!description)
        return nullptr;
    memset(static_cast<void *>(description), 0, sizeof *description);
    if (!d->descriptions.set(&d->descriptions, uintptr_t(atom_heart(verb)), description)) {
        memory_free(description);
        return nullptr;
    }
    return description;
}

// Records what every kind of table records; a redefinition forgets the old call interface.
VerbDescription *describe(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function)
{
    VerbDescription *description = description_for(d, verb);
    if (!description)
        return nullptr;
    const int n = signature ? signature->count(signature) : 0;
    if (description->argumentTypes)
        memory_free(description->argumentTypes);
    description->argumentTypes = nullptr;
    description->callable = 0;
    description->verb = verb;
    description->argumentCount = n;
    description->totalArguments = unsigned(n) + 2;
    description->function = function;
    return description;
}

ffi_type *argument_type(Atom *verb, const BytecodeNode *entry, int position)
{
    const TypeNames &names = type_names();
    if (entry->kind != names.atom) {
        DEFINITIONS_LOG(LOG_PRIORITY_ERROR, "Argument bytecode #%d not an atom for selector: '%s'", position,
                        atom_name(verb));
        return &ffi_type_pointer;
    }
    const Atom *type = bytecode_word_atom(entry->value);
    if (type == names.atom) {
        DEFINITIONS_LOG(LOG_PRIORITY_TRACE, "%s#%d ffi_type_pointer", atom_name(verb), position + 1);
        return &ffi_type_pointer;
    }
    if (type == names.integer) {
        DEFINITIONS_LOG(LOG_PRIORITY_TRACE, "%s#%d ffi_type_sint", atom_name(verb), position + 1);
        return &ffi_type_sint;
    }
    if (type == names.floating) {
        DEFINITIONS_LOG(LOG_PRIORITY_TRACE, "%s#%d ffi_type_float", atom_name(verb), position + 1);
        return &ffi_type_float;
    }
    if (type == names.double_) {
        DEFINITIONS_LOG(LOG_PRIORITY_TRACE, "%s#%d ffi_type_double", atom_name(verb), position + 1);
        return &ffi_type_double;
    }
    DEFINITIONS_LOG(LOG_PRIORITY_ERROR, "Argument type: '%s' unknown for selector: '%s'", atom_name(type),
                    atom_name(verb));
    return &ffi_type_pointer;
}

// One argument in the C type its signature entry asks for.
union ArgumentCell {
    void *pointer;
    int integer;
    float single;
    double wide;
};

// A message word read as the type of its signature entry. A message carries 32-bit
// numbers only, so a double receives the word's float widened.
void store_argument(ArgumentCell *cell, const ffi_type *type, uintptr_t word)
{
    if (type == &ffi_type_sint)
        cell->integer = bytecode_word_integer(word);
    else if (type == &ffi_type_float)
        cell->single = bytecode_word_float(word);
    else if (type == &ffi_type_double)
        cell->wide = double(bytecode_word_float(word));
    else
        cell->pointer = reinterpret_cast<void *>(word);
}

// The article for a kind's name in a warning.
const char *article(const Atom *kind)
{
    return kind == type_names().atom || kind == type_names().integer ? "an" : "a";
}

// Calls below this many arguments keep their argument storage on the stack.
enum { INLINE_ARGUMENTS = 8 };

int dispatcher_release(void *object)
{
    Dispatcher *p = static_cast<Dispatcher *>(object);
    object_retire(&p->definitions);
    return 1;
}

}  // namespace

void verb_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function)
{
    describe(d, verb, signature, function);
}

VerbDefinitions *VerbDefinitions_new(VerbDefinitions *memory)
{
    VerbDefinitions *d = object_new(memory);
    if (!d)
        return nullptr;
    IntMap_new(&d->descriptions);
    d->set_callback = verb_definitions_set_callback;
    d->get = verb_definitions_get;
    d->release = verb_definitions_release;
    return d;
}

VerbDefinitions *libffi_definitions_new(VerbDefinitions *memory)
{
    VerbDefinitions *d = VerbDefinitions_new(memory);
    if (!d)
        return nullptr;
    type_names();
    d->set_callback = libffi_definitions_set_callback;
    return d;
}

void libffi_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function)
{
    VerbDescription *description = describe(d, verb, signature, function);
    if (!description)
        return;
    const int n = description->argumentCount;
    auto types = static_cast<ffi_type **>(memory_allocate(unsigned(sizeof(ffi_type *) * (n + 2))));
    if (!types)
        return;
    description->argumentTypes = types;
    types[0] = &ffi_type_pointer;
    types[n + 1] = &ffi_type_pointer;

    const BytecodeNode *entry = n > 0 ? signature->tail->next : nullptr;
    for (int position = 0; position < n; ++position) {
        if (!entry) {
            DEFINITIONS_LOG(LOG_PRIORITY_ERROR, "Unexpectedly exhausted argument list for selector: '%s'",
                            atom_name(verb));
            for (; position < n; ++position)
                types[position + 1] = &ffi_type_pointer;
            break;
        }
        types[position + 1] = argument_type(verb, entry, position);
        entry = entry == signature->tail ? nullptr : entry->next;
    }

    if (ffi_prep_cif(&description->cif, FFI_DEFAULT_ABI, unsigned(n + 2), &ffi_type_void, types) != FFI_OK) {
        DEFINITIONS_LOG(LOG_PRIORITY_ERROR, "ffi_prep_cif failure for selector: '%s'", atom_name(verb));
        return;
    }
    description->callable = 1;
}

Dispatcher *Dispatcher_new(Dispatcher *memory)
{
    Dispatcher *p = object_new(memory);
    if (!p)
        return nullptr;
    libffi_definitions_new(&p->definitions);
    bytecode_kinds();
    p->dispatch = libffi_dispatch;
    p->release = dispatcher_release;
    return p;
}

Atom *verb_argument_kind(const VerbDescription *description, int i)
{
    if (!description || !description->argumentTypes || i < 0 || i >= description->argumentCount)
        return nullptr;
    const ffi_type *type = description->argumentTypes[i + 1];
    const TypeNames &names = type_names();
    if (type == &ffi_type_sint)
        return names.integer;
    if (type == &ffi_type_float || type == &ffi_type_double)
        return names.floating;
    return names.atom;
}

void libffi_dispatch(Dispatcher *p, MessageStamp *stamp, BytecodeStream *message)
{
    if (!message || !message->tail) {
        LOG_WARNING("message === null");
        return;
    }
    // Read from the end: the verb, then the first argument, the second, ...
    const BytecodeNode *verb_node = message->tail;
    const bool named = verb_node->kind == bytecode_kinds().atom;
    Atom *verb = named ? bytecode_word_atom(verb_node->value) : nullptr;
    // A word of another kind is no atom and cannot be looked up as one.
    VerbDescription *description = named ? p->definitions.get(&p->definitions, verb) : nullptr;
    if (!description) {
        if (named)
            LOG_WARNING("description not found for verb '%s'", atom_name(verb));
        else
            LOG_WARNING("description not found for bytecode '%" PRIxPTR "'", verb_node->value);
        return;
    }
    if (!description->callable || !description->function) {
        LOG_WARNING("selector: '%s' has no prepared call, message dropped.", atom_name(verb));
        return;
    }

    const int n = description->argumentCount;
    ArgumentCell inline_cells[INLINE_ARGUMENTS + 2];
    void *inline_values[INLINE_ARGUMENTS + 2];
    ArgumentCell *cells = inline_cells;
    void **values = inline_values;
    void *block = nullptr;
    if (n > INLINE_ARGUMENTS) {
        block = memory_allocate(unsigned((sizeof(ArgumentCell) + sizeof(void *)) * (n + 2)));
        if (!block)
            return;
        cells = static_cast<ArgumentCell *>(block);
        values = reinterpret_cast<void **>(cells + n + 2);
    }
    // Missing arguments are zero of their type.
    memset(static_cast<void *>(cells), 0, sizeof(ArgumentCell) * (n + 2));
    for (int i = 0; i < n + 2; ++i)
        values[i] = &cells[i];

    cells[0].pointer = stamp ? stamp->target : nullptr;
    int found = 0;
    const BytecodeNode *first = message->tail->next;
    for (const BytecodeNode *node = verb_node; found < n && node != first; ++found) {
        node = node->prev;
        Atom *wanted = verb_argument_kind(description, found);
        if (node->kind != wanted) {
            LOG_WARNING("selector: '%s', argument %d is %s %s, not %s %s: message dropped.", atom_name(verb), found + 1,
                        article(node->kind), atom_name(node->kind), article(wanted), atom_name(wanted));
            if (block)
                memory_free(block);
            return;
        }
        store_argument(&cells[found + 1], description->argumentTypes[found + 1], node->value);
    }
    if (found < n)
        LOG_WARNING("selector: '%s', not enough arguments. (found %d / %d) Calling anyway.", atom_name(verb), found,
                    n);
    cells[n + 1].pointer = stamp;

    LOG_TRACE("calling function.");
    ffi_arg result;
    ffi_call(&description->cif, FFI_FN(description->function), &result, values);
    if (block)
        memory_free(block);
}
