// Verb definition tables and the two dispatches, through libffi and through the table of
// call shapes. Both read signatures and messages the same way: each argument is converted
// from its message word into storage of its own C type before the call, so no call reads a
// pointer-sized word as a narrower type. Only the preparation and the call itself differ.
#include "messaging/dispatcher.h"

#include "messaging/message_stamp.h"

#include <cinttypes>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_MESSAGING_DISPATCHER);
LOG_DEFINE_CATEGORY(MOBR_MESSAGING_LIBFFI_DEFINITIONS);
LOG_DEFAULT_CATEGORY(MOBR_MESSAGING_DISPATCHER);

// The definition lines name the operation that defines, whichever helper writes them; the
// dispatch lines name the dispatch in the same way.
#define DEFINITIONS_LOG(OPERATION, PRIORITY, ...) \
    LOG_AT(&MOBR_MESSAGING_LIBFFI_DEFINITIONS, (PRIORITY), (OPERATION), __VA_ARGS__)
#define DISPATCH_LOG(OPERATION, PRIORITY, ...) LOG_AT(&MOBR_MESSAGING_DISPATCHER, (PRIORITY), (OPERATION), __VA_ARGS__)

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

// Forgets what a definition prepared: the kinds, the call, and libffi's types.
void forget_call(VerbDescription *description)
{
    if (description->argumentKinds)
        memory_free(description->argumentKinds);
    description->argumentKinds = nullptr;
#ifndef QX_NO_LIBFFI
    if (description->argumentTypes)
        memory_free(description->argumentTypes);
    description->argumentTypes = nullptr;
#endif
    description->trampoline = nullptr;
    description->callable = 0;
}

void description_free(VerbDescription *description)
{
    forget_call(description);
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

// Records what every kind of table records; a redefinition forgets the old call.
VerbDescription *describe(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function)
{
    VerbDescription *description = description_for(d, verb);
    if (!description)
        return nullptr;
    const int n = signature ? signature->count(signature) : 0;
    forget_call(description);
    description->verb = verb;
    description->argumentCount = n;
    description->totalArguments = unsigned(n) + 2;
    description->function = function;
    return description;
}

// How the definition traces each kind, by the libffi type that carries it.
const char *const traced_types[] = {"ffi_type_pointer", "ffi_type_sint", "ffi_type_float", "ffi_type_double"};

ArgumentKind argument_kind(const char *operation, Atom *verb, const BytecodeNode *entry, int position)
{
    const TypeNames &names = type_names();
    if (entry->kind != names.atom) {
        DEFINITIONS_LOG(operation, LOG_PRIORITY_ERROR, "Argument bytecode #%d not an atom for selector: '%s'",
                        position, atom_name(verb));
        return ARGUMENT_POINTER;
    }
    const Atom *type = bytecode_word_atom(entry->value);
    ArgumentKind kind;
    if (type == names.atom) {
        kind = ARGUMENT_POINTER;
    } else if (type == names.integer) {
        kind = ARGUMENT_INTEGER;
    } else if (type == names.floating) {
        kind = ARGUMENT_FLOAT;
    } else if (type == names.double_) {
        kind = ARGUMENT_DOUBLE;
    } else {
        DEFINITIONS_LOG(operation, LOG_PRIORITY_ERROR, "Argument type: '%s' unknown for selector: '%s'",
                        atom_name(type), atom_name(verb));
        return ARGUMENT_POINTER;
    }
    DEFINITIONS_LOG(operation, LOG_PRIORITY_TRACE, "%s#%d %s", atom_name(verb), position + 1, traced_types[kind]);
    return kind;
}

// Describes the verb and reads the kinds of its arguments from the signature. Null when
// memory ran out; the description then prepares no call.
VerbDescription *read_definition(const char *operation, VerbDefinitions *d, Atom *verb, BytecodeStream *signature,
                                 void *function)
{
    VerbDescription *description = describe(d, verb, signature, function);
    if (!description)
        return nullptr;
    const int n = description->argumentCount;
    // Never empty, so that a verb without arguments has been read too.
    auto kinds = static_cast<ArgumentKind *>(memory_allocate(unsigned(sizeof(ArgumentKind) * (n > 0 ? n : 1))));
    if (!kinds)
        return nullptr;
    description->argumentKinds = kinds;

    const BytecodeNode *entry = n > 0 ? signature->tail->next : nullptr;
    for (int position = 0; position < n; ++position) {
        if (!entry) {
            DEFINITIONS_LOG(operation, LOG_PRIORITY_ERROR, "Unexpectedly exhausted argument list for selector: '%s'",
                            atom_name(verb));
            for (; position < n; ++position)
                kinds[position] = ARGUMENT_POINTER;
            break;
        }
        kinds[position] = argument_kind(operation, verb, entry, position);
        entry = entry == signature->tail ? nullptr : entry->next;
    }
    return description;
}

// A message word read as the kind of its signature entry. A message carries 32-bit
// numbers only, so a double receives the word's float widened.
void store_argument(ArgumentCell *cell, ArgumentKind kind, uintptr_t word)
{
    switch (kind) {
    case ARGUMENT_INTEGER:
        cell->integer = bytecode_word_integer(word);
        break;
    case ARGUMENT_FLOAT:
        cell->single = bytecode_word_float(word);
        break;
    case ARGUMENT_DOUBLE:
        cell->wide = double(bytecode_word_float(word));
        break;
    case ARGUMENT_POINTER:
        cell->pointer = reinterpret_cast<void *>(word);
        break;
    }
}

// The article for a kind's name in a warning.
const char *article(const Atom *kind)
{
    return kind == type_names().atom || kind == type_names().integer ? "an" : "a";
}

// Calls below this many arguments keep their argument storage on the stack.
enum { INLINE_ARGUMENTS = 8 };

// Everything a dispatch does up to the call: finds the verb's description, checks and
// converts the message's arguments into cells (the target first, the stamp last) with values
// pointing at them, and hands them to call(description, cells, values).
template <class Call>
void dispatch_message(const char *operation, Dispatcher *p, MessageStamp *stamp, BytecodeStream *message, Call call)
{
    if (!message || !message->tail) {
        DISPATCH_LOG(operation, LOG_PRIORITY_WARNING, "message === null");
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
            DISPATCH_LOG(operation, LOG_PRIORITY_WARNING, "description not found for verb '%s'", atom_name(verb));
        else
            DISPATCH_LOG(operation, LOG_PRIORITY_WARNING, "description not found for bytecode '%" PRIxPTR "'",
                         verb_node->value);
        return;
    }
    if (!description->callable || !description->function || !description->argumentKinds) {
        DISPATCH_LOG(operation, LOG_PRIORITY_WARNING, "selector: '%s' has no prepared call, message dropped.",
                     atom_name(verb));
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
            DISPATCH_LOG(operation, LOG_PRIORITY_WARNING,
                         "selector: '%s', argument %d is %s %s, not %s %s: message dropped.", atom_name(verb),
                         found + 1, article(node->kind), atom_name(node->kind), article(wanted), atom_name(wanted));
            if (block)
                memory_free(block);
            return;
        }
        store_argument(&cells[found + 1], description->argumentKinds[found], node->value);
    }
    if (found < n)
        DISPATCH_LOG(operation, LOG_PRIORITY_WARNING,
                     "selector: '%s', not enough arguments. (found %d / %d) Calling anyway.", atom_name(verb), found,
                     n);
    cells[n + 1].pointer = stamp;

    DISPATCH_LOG(operation, LOG_PRIORITY_TRACE, "calling function.");
    call(description, cells, values);
    if (block)
        memory_free(block);
}

// The shape's name for a line about the verb's kinds.
struct ShapeName {
    explicit ShapeName(const VerbDescription *description)
    {
        call_shape_name(description->argumentKinds, description->argumentCount, text, sizeof text);
    }
    char text[CALL_SHAPE_MOST_ARGUMENTS * 8 + 8];
};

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

Atom *verb_argument_kind(const VerbDescription *description, int i)
{
    if (!description || !description->argumentKinds || i < 0 || i >= description->argumentCount)
        return nullptr;
    const TypeNames &names = type_names();
    switch (description->argumentKinds[i]) {
    case ARGUMENT_INTEGER:
        return names.integer;
    case ARGUMENT_FLOAT:
    case ARGUMENT_DOUBLE:
        return names.floating;
    case ARGUMENT_POINTER:
        break;
    }
    return names.atom;
}

// ---- through the table of call shapes -----------------------------------------------------

VerbDefinitions *call_shape_definitions_new(VerbDefinitions *memory)
{
    VerbDefinitions *d = VerbDefinitions_new(memory);
    if (!d)
        return nullptr;
    type_names();
    d->set_callback = call_shape_definitions_set_callback;
    return d;
}

void call_shape_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function)
{
    const char *const operation = "call_shape_definitions_set_callback";
    VerbDescription *description = read_definition(operation, d, verb, signature, function);
    if (!description)
        return;
    const CallShape *shape = call_shape_find(description->argumentKinds, description->argumentCount);
    if (!shape) {
        // Any other call would be through a function pointer of another type than the handler's.
        DEFINITIONS_LOG(operation, LOG_PRIORITY_ERROR, "Call shape '%s' unknown for selector: '%s'",
                        ShapeName(description).text, atom_name(verb));
        return;
    }
    description->trampoline = shape->call;
    description->callable = 1;
}

void call_shape_dispatch(Dispatcher *p, MessageStamp *stamp, BytecodeStream *message)
{
    dispatch_message("call_shape_dispatch", p, stamp, message,
                     [](const VerbDescription *description, const ArgumentCell *cells, void **) {
                         description->trampoline(description->function, cells);
                     });
}

// ---- through libffi -----------------------------------------------------------------------

#ifndef QX_NO_LIBFFI

namespace {

ffi_type *const ffi_types[] = {&ffi_type_pointer, &ffi_type_sint, &ffi_type_float, &ffi_type_double};

}  // namespace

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
    const char *const operation = "libffi_definitions_set_callback";
    VerbDescription *description = read_definition(operation, d, verb, signature, function);
    if (!description)
        return;
    const int n = description->argumentCount;
    auto types = static_cast<ffi_type **>(memory_allocate(unsigned(sizeof(ffi_type *) * (n + 2))));
    if (!types)
        return;
    description->argumentTypes = types;
    types[0] = &ffi_type_pointer;
    types[n + 1] = &ffi_type_pointer;
    for (int i = 0; i < n; ++i)
        types[i + 1] = ffi_types[description->argumentKinds[i]];

    // Said here, where libffi calls the verb anyway, so that a new shape shows before a
    // build without libffi refuses it.
    if (!call_shape_find(description->argumentKinds, n))
        DEFINITIONS_LOG(operation, LOG_PRIORITY_WARNING,
                        "Call shape '%s' unknown for selector: '%s', which a build without libffi cannot call",
                        ShapeName(description).text, atom_name(verb));

    if (ffi_prep_cif(&description->cif, FFI_DEFAULT_ABI, unsigned(n + 2), &ffi_type_void, types) != FFI_OK) {
        DEFINITIONS_LOG(operation, LOG_PRIORITY_ERROR, "ffi_prep_cif failure for selector: '%s'", atom_name(verb));
        return;
    }
    description->callable = 1;
}

void libffi_dispatch(Dispatcher *p, MessageStamp *stamp, BytecodeStream *message)
{
    dispatch_message("libffi_dispatch", p, stamp, message,
                     [](VerbDescription *description, const ArgumentCell *, void **values) {
                         ffi_arg result;
                         ffi_call(&description->cif, FFI_FN(description->function), &result, values);
                     });
}

#endif

Dispatcher *Dispatcher_new(Dispatcher *memory)
{
    Dispatcher *p = object_new(memory);
    if (!p)
        return nullptr;
#ifdef QX_NO_LIBFFI
    call_shape_definitions_new(&p->definitions);
    p->dispatch = call_shape_dispatch;
#else
    libffi_definitions_new(&p->definitions);
    p->dispatch = libffi_dispatch;
#endif
    bytecode_kinds();
    p->release = dispatcher_release;
    return p;
}
