// Definition compiler over rope strings: tokens are split without copying, and only the
// adverb and value texts of each token become C strings.
#include "scripting/compile.h"

#include <cstdlib>
#include <cstring>

// Compiles blank-separated definition text into bytecode streams. compile wraps a C string in a
// temporary rope and passes it to compile_definition. compile_definition splits the rope on
// blanks, trims each token, turns it into a node through parse_definition and appends the node.
// parse_definition cuts a token at its first colon into a kind name and a value text; a token
// without a colon is an atom name. compile_osc_string prepends atoms for the slash address and
// then nodes for the other tokens, so that stream is built from its front.
LOG_DEFINE_CATEGORY(MOBR_SCRIPTING_COMPILE);
LOG_DEFAULT_CATEGORY(MOBR_SCRIPTING_COMPILE);

namespace {

// Made once on first use. The name is a literal, so the dictionary can keep the pointer without a
// copy.
Atom *route_atom()
{
    static Atom *const route = [] {
        Dictionary *d = dictionary_instance();
        return d->new_atom(d, "route");
    }();
    return route;
}

// The atom named text; a new atom keeps a heap copy of the name for the rest of the run.
Atom *atom_for(const char *text)
{
    // Known names are found without a copy. A new atom gets a strdup because callers free text
    // right after this call.
    Dictionary *d = dictionary_instance();
    if (Atom *known = d->get_atom(d, text))
        return known;
    char *name = strdup(text);
    if (!name) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    return d->new_atom(d, name);
}

void remove_leading_spaces(String *token)
{
    StringIterator it = {};
    if (!token->iterator(token, &it))
        return;
    const char *c = it.next_character(&it);
    while (c && *c == ' ') {
        // Back before the blank, delete it, and read again from the same place.
        it.previous_character(&it);
        it.delete_(&it, 1);
        c = it.next_character(&it);
    }
}

}  // namespace

BytecodeValue *parse_definition(String *token, BytecodeValue *result)
{
    StringIterator it = {};
    if (!token->iterator(token, &it))
        return nullptr;

    char *adverb = nullptr;
    char *text = nullptr;
    bool has_colon = false;
    // The loop stops just after the first colon. For "integer:42", stepping back one character
    // leaves the token as "integer", and the split-off rest is ":42", which becomes "42" once its
    // first character is deleted.
    for (const char *c = it.next_character(&it); c; c = it.next_character(&it)) {
        if (*c == ':') {
            has_colon = true;
            break;
        }
    }
    Atom *kind;
    const BytecodeKinds &kinds = bytecode_kinds();
    if (has_colon) {
        // Cut before the colon: the token keeps the adverb, the rest starts with ':'.
        it.previous_character(&it);
        String *rest = it.split(&it, nullptr);
        StringIterator rest_it = {};
        if (rest->iterator(rest, &rest_it))
            rest_it.delete_(&rest_it, 1);
        adverb = token->to_cstring(token);
        text = rest->to_cstring(rest);
        // The rest is no longer needed once its text is copied.
        object_retire(rest);
        if (!adverb || !text) {
            free(adverb);
            free(text);
            LOG_WARNING("Not enough memory left!");
            return nullptr;
        }
        LOG_TRACE("subs: '%s' '%s'", adverb, text);
        kind = atom_for(adverb);
        // atom_for keeps its own copy of the name, so the adverb can be freed here.
        free(adverb);
    } else {
        // A bare token such as "foo" is an atom named "foo".
        kind = kinds.atom;
        text = token->to_cstring(token);
        if (!text) {
            LOG_WARNING("Not enough memory left!");
            return nullptr;
        }
    }

    BytecodeValue *parsed = result;
    // Numbers read an empty text as 0, like any other non-number; only an atom needs a name.
    if (!kind || (kind == kinds.atom && !*text)) {
        parsed = nullptr;
    } else if (kind == kinds.atom) {
        Atom *atom = atom_for(text);
        LOG_TRACE("atom: '%s'", text);
        // The value is written even when atom is null, but the result is then reported as a
        // failure.
        result->value = bytecode_word_of_atom(atom);
        if (!atom)
            parsed = nullptr;
    } else if (kind == kinds.integer) {
        // atoi reports no errors, so "integer:abc" compiles to 0.
        const int number = atoi(text);
        LOG_TRACE("integer: '%d' (%s)", number, text);
        result->value = bytecode_word_of_integer(number);
    } else if (kind == kinds.floating) {
        const float number = float(atof(text));
        LOG_TRACE("float: '%f' (%s)", double(number), text);
        result->value = bytecode_word_of_float(number);
    } else {
        // An unknown adverb such as "color:red" still leaves a new "color" atom in the dictionary,
        // because atom_for ran first.
        LOG_DEBUG("undefined adverb for '%s'", text);
        parsed = nullptr;
    }
    // The kind is set only on success. On failure the caller must ignore result.
    if (parsed)
        result->kind = kind;
    free(text);
    return parsed;
}

// A node for one token, or null when the token yields no value.
static BytecodeNode *node_for_token(String *token)
{
    remove_leading_spaces(token);
    BytecodeNode *node = object_new<BytecodeNode>(nullptr);
    if (!node)
        return nullptr;
    // This is uninitialised until parse_definition succeeds. On success both fields are filled.
    BytecodeValue value;
    if (!parse_definition(token, &value)) {
        object_retire(node);
        return nullptr;
    }
    node->value = value.value;
    node->kind = value.kind;
    return node;
}

BytecodeStream *compile_definition(String *text, BytecodeStream *out)
{
    Tokenizer tokenizer = {};
    if (!text->tokenizer(text, ' ', &tokenizer))
        return nullptr;
    // The new stream is made only after the tokenizer exists, so a tokenizer failure allocates
    // nothing.
    if (!out && !(out = BytecodeStream_new(nullptr)))
        return nullptr;
    while (String *token = tokenizer.next_token(&tokenizer)) {
        if (BytecodeNode *node = node_for_token(token))
            out->append_node(out, node);
        // Each token is retired, whether or not it gave a node.
        object_retire(token);
    }
    return out;
}

BytecodeStream *compile(const char *text, BytecodeStream *out)
{
    String rope = {};
    String_new(&rope);
    rope.set(&rope, text);
    BytecodeStream *result = compile_definition(&rope, out);
    object_retire(&rope);
    return result;
}

BytecodeStream *compile_osc_string(String *text, BytecodeStream *out)
{
    Tokenizer tokenizer = {};
    if (!text->tokenizer(text, ' ', &tokenizer))
        return nullptr;
    String *address = tokenizer.next_token(&tokenizer);
    if (!address)
        return nullptr;
    if (!out && !(out = BytecodeStream_new(nullptr))) {
        object_retire(address);
        return nullptr;
    }

    Tokenizer components = {};
    if (address->tokenizer(address, '/', &components)) {
        while (String *component = components.next_token(&components)) {
            // Empty components are skipped, such as the one before the leading slash of
            // "/effect/0".
            if (char *name = component->length(component) ? component->to_cstring(component) : nullptr) {
                if (Atom *atom = atom_for(name)) {
                    LOG_TRACE("prepending atom '%s'", atom_name(atom));
                    // The route atom goes in first, so the component atom ends up in front of it.
                    out->prepend_atom(out, route_atom());
                    out->prepend_atom(out, atom);
                }
                free(name);
            }
            object_retire(component);
        }
    }
    object_retire(address);

    // The tokenizer carries on after the address. Prepending puts each later token ahead of the
    // earlier ones.
    while (String *token = tokenizer.next_token(&tokenizer)) {
        if (BytecodeNode *node = node_for_token(token))
            out->prepend_node(out, node);
        object_retire(token);
    }
    return out;
}
