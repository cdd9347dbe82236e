// The definition compiler: texts of kind-prefixed tokens ("set-mode integer:1") and the
// slash-addressed form ("/effect/0 set-mode integer:1") turned into bytecode streams.
#pragma once

#include "core/strings.h"
#include "scripting/bytecode_stream.h"

// Compiles text into out (or a new stream when out is null); null for an empty text.
BytecodeStream *compile(const char *text, BytecodeStream *out);

// Appends one node per token of text, in text order; null when text has no characters.
BytecodeStream *compile_definition(String *text, BytecodeStream *out);

// Fills result from one token ("x", "atom:x", "integer:42", "float:0.5"); null when the
// token has no text or a kind other than atom, integer and float.
BytecodeValue *parse_definition(String *token, BytecodeValue *result);

// The routed form: read from its end the stream says "route", first address component,
// "route", second component, ..., then the definition tokens in text order.
BytecodeStream *compile_osc_string(String *text, BytecodeStream *out);
