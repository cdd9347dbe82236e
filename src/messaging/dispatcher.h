// The dispatcher: verb definitions that prepare native calls with libffi, and the dispatch
// that calls a verb's handler with the target, the arguments read from a message and its stamp.
#pragma once

#include "core/intmap.h"
#include "scripting/bytecode_stream.h"

#include <ffi.h>

struct MessageStamp;

// One per defined verb, owned by its definition table. A handler for the signature types
// T1 ... Tn has the shape void handler(void *target, T1 a1, ..., Tn an, MessageStamp *stamp).
struct VerbDescription {
    Atom *verb;
    int argumentCount;        // n, the signature's entries
    void *function;
    unsigned totalArguments;  // n + 2: the target and the stamp around the arguments
    ffi_cif cif;
    ffi_type **argumentTypes;  // handed to ffi_prep_cif, so it lives as long as the description
    int callable;              // 0 until a call interface has been prepared for function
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
    VerbDefinitions definitions;  // the libffi version
};

// The base table: its set_callback records verb, count and function, but prepares no call.
VerbDefinitions *VerbDefinitions_new(VerbDefinitions *memory);
void verb_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function);

// The table whose set_callback prepares a libffi call interface from the signature's type
// names: "atom" (a pointer), "integer" (signed 32-bit), "float", "double".
VerbDefinitions *libffi_definitions_new(VerbDefinitions *memory);
void libffi_definitions_set_callback(VerbDefinitions *d, Atom *verb, BytecodeStream *signature, void *function);

Dispatcher *Dispatcher_new(Dispatcher *memory);
// Calls the handler with the message's arguments. Missing arguments are passed as zero (with
// a warning); a message with an argument of another kind than the verb takes is dropped with
// a warning, since its word would be read as a number of another type.
void libffi_dispatch(Dispatcher *p, MessageStamp *stamp, BytecodeStream *message);

// The kind of message word that argument i (from 0) of the verb takes: the atom "atom",
// "integer" or "float" (a "double" argument takes a float word); null past the verb's last
// argument or when no call was prepared.
Atom *verb_argument_kind(const VerbDescription *description, int i);
