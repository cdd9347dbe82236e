// The dispatcher: verb definitions that prepare native calls, and the dispatch that calls a
// verb's handler with the target, the arguments read from a message and its stamp. Natively
// the calls go through libffi; built with QX_NO_LIBFFI (where libffi does not exist, as in
// the browser) through the table of call shapes, one trampoline of exactly the handler's type.
#pragma once

#include "core/intmap.h"
#include "messaging/call_shapes.h"
#include "scripting/bytecode_stream.h"

#ifndef QX_NO_LIBFFI
#include <ffi.h>
#endif

struct MessageStamp;

// One per defined verb, owned by its definition table. A handler for the signature types
// T1 ... Tn has the shape void handler(void *target, T1 a1, ..., Tn an, MessageStamp *stamp).
struct VerbDescription {
    Atom *verb;
    int argumentCount;        // n, the signature's entries
    void *function;
    unsigned totalArguments;  // n + 2: the target and the stamp around the arguments
#ifndef QX_NO_LIBFFI
    ffi_cif cif;
    ffi_type **argumentTypes;  // handed to ffi_prep_cif, so it lives as long as the description
#endif
    ArgumentKind *argumentKinds;  // as read from the signature; null in the base table
    CallTrampoline trampoline;    // the call through the table of call shapes, when it made the call
    int callable;                 // 0 until a call has been prepared for function
};

struct VerbDefinitions : ObjectHeader {
    // Defines or redefines verb in place; the signature is only read (the caller keeps it).
    void (*set_callback)(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function);
    VerbDescription *(*get)(VerbDefinitions *d, Atom *verb);
    IntMap descriptions;  // atom_heart(verb) -> VerbDescription *
};

struct Dispatcher : ObjectHeader {
    // Calls the handler of the message's verb; the message and the stamp stay the caller's.
    void (*dispatch)(Dispatcher *p, MessageStamp *stamp, BytecodeStream *message);
    VerbDefinitions definitions;  // the libffi version, or the call shapes' without libffi
};

// The base table: its set_callback records verb, count and function, but prepares no call.
VerbDefinitions *VerbDefinitions_new(VerbDefinitions *memory);
void verb_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function);

#ifndef QX_NO_LIBFFI
// The table whose set_callback prepares a libffi call interface from the signature's type
// names: "atom" (a pointer), "integer" (signed 32-bit), "float", "double". A verb whose shape
// the table of call shapes lacks is called here too, with a warning that a build without
// libffi could not call it.
VerbDefinitions *libffi_definitions_new(VerbDefinitions *memory);
void libffi_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function);
#endif

// The table whose set_callback finds the trampoline of the verb's shape in the table of call
// shapes. A verb of a shape the table lacks is refused with an error and stays uncallable.
VerbDefinitions *call_shape_definitions_new(VerbDefinitions *memory);
void call_shape_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature,
                                         void *function);

// A dispatcher with the libffi definitions and dispatch, or the call shapes' under QX_NO_LIBFFI.
Dispatcher *Dispatcher_new(Dispatcher *memory);
// Both call the handler with the message's arguments. Missing arguments are passed as zero
// (with a warning); a message with an argument of another kind than the verb takes is dropped
// with a warning, since its word would be read as a number of another type.
#ifndef QX_NO_LIBFFI
void libffi_dispatch(Dispatcher *p, MessageStamp *stamp, BytecodeStream *message);
#endif
void call_shape_dispatch(Dispatcher *p, MessageStamp *stamp, BytecodeStream *message);

// The kind of message word that argument i (from 0) of the verb takes: the atom "atom",
// "integer" or "float" (a "double" argument takes a float word); null past the verb's last
// argument or when no call was prepared.
Atom *verb_argument_kind(const VerbDescription *description, int i);
