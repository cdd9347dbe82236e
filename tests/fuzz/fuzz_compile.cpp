// Fuzz target: the definition compiler and its slash-addressed form. Each stream is checked
// value by value against what the token rules say the text compiles to.
#include "fuzz_support.h"

#include "scripting/compile.h"

#include <string>
#include <vector>

namespace {

struct Run {
    size_t start;
    std::string text;
};

// The maximal runs of characters other than separator, in order: the non-empty tokens.
std::vector<Run> runs_of(const std::string &text, char separator)
{
    std::vector<Run> runs;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(separator, at);
        if (start == std::string::npos)
            break;
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        runs.push_back({start, text.substr(start, end - start)});
        at = end;
    }
    return runs;
}

Atom *known_atom(const std::string &name)
{
    Dictionary *d = dictionary_instance();
    return d->get_atom(d, name.c_str());
}

// What one token compiles to; false when it yields no value. Every atom the compiler would
// have made exists by now, so it is only looked up.
bool expected_value(const std::string &token, BytecodeValue *out)
{
    const BytecodeKinds &kinds = bytecode_kinds();
    const size_t colon = token.find(':');
    Atom *kind = kinds.atom;
    std::string text = token;
    if (colon != std::string::npos) {
        kind = known_atom(token.substr(0, colon));
        FUZZ_CHECK(kind != nullptr);  // the adverb's atom is made even when it is no kind
        text = token.substr(colon + 1);
    }
    // Only an atom needs a name: a number with no digits reads 0, like any other non-number.
    if (text.empty() && kind == kinds.atom)
        return false;
    out->kind = kind;
    if (kind == kinds.atom) {
        Atom *atom = known_atom(text);
        FUZZ_CHECK(atom != nullptr);
        out->value = bytecode_word_of_atom(atom);
    } else if (kind == kinds.integer) {
        out->value = bytecode_word_of_integer(atoi(text.c_str()));
    } else if (kind == kinds.floating) {
        out->value = bytecode_word_of_float(float(atof(text.c_str())));
    } else {
        return false;
    }
    return true;
}

// The stream's values, first to last, read off the ring without copying.
std::vector<BytecodeValue> values_of(BytecodeStream *s)
{
    std::vector<BytecodeValue> values;
    if (!s->tail)
        return values;
    const BytecodeNode *node = s->tail->next;
    for (;;) {
        values.push_back({node->value, node->kind});
        if (node == s->tail)
            break;
        node = node->next;
    }
    FUZZ_CHECK(int(values.size()) == s->count(s));
    return values;
}

void check_values(const std::vector<BytecodeValue> &actual, const std::vector<BytecodeValue> &expected)
{
    FUZZ_CHECK(actual.size() == expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        FUZZ_CHECK(actual[i].kind == expected[i].kind);
        FUZZ_CHECK(actual[i].value == expected[i].value);
    }
}

void check_definition(const std::string &text)
{
    BytecodeStream *stream = compile(text.c_str(), nullptr);
    if (text.empty()) {
        FUZZ_CHECK(stream == nullptr);
        return;
    }
    FUZZ_CHECK(stream != nullptr);
    std::vector<BytecodeValue> expected;
    for (const Run &run : runs_of(text, ' ')) {
        BytecodeValue value;
        if (expected_value(run.text, &value))
            expected.push_back(value);
    }
    check_values(values_of(stream), expected);

    // Into a stream that already holds values: the new ones follow them.
    BytecodeStream again = {};
    BytecodeStream_new(&again);
    again.append_integer(&again, 5151);
    FUZZ_CHECK(compile(text.c_str(), &again) == &again);
    FUZZ_CHECK(again.count(&again) == int(expected.size()) + 1);
    object_retire(&again);
    object_retire(stream);
}

void check_address_form(const std::string &text)
{
    String rope = {};
    String_new(&rope);
    rope.set(&rope, text.c_str());
    BytecodeStream *stream = compile_osc_string(&rope, nullptr);
    object_retire(&rope);
    if (text.empty()) {
        FUZZ_CHECK(stream == nullptr);
        return;
    }
    FUZZ_CHECK(stream != nullptr);

    // The first token is the address; a single leading blank is skipped before it, a second
    // one leaves it empty.
    std::vector<Run> tokens = runs_of(text, ' ');
    std::string address;
    if (!tokens.empty() && tokens[0].start <= 1) {
        address = tokens[0].text;
        tokens.erase(tokens.begin());
    }
    // Built back to front, as prepending leaves it: definitions last to first, then each
    // address component after its "route".
    std::vector<BytecodeValue> expected;
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
        BytecodeValue value;
        if (expected_value(token->text, &value))
            expected.push_back(value);
    }
    const std::vector<Run> components = runs_of(address, '/');
    Atom *route = known_atom("route");
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        Atom *atom = known_atom(component->text);
        FUZZ_CHECK(atom != nullptr && route != nullptr);
        expected.push_back({bytecode_word_of_atom(atom), bytecode_kinds().atom});
        expected.push_back({bytecode_word_of_atom(route), bytecode_kinds().atom});
    }
    check_values(values_of(stream), expected);
    object_retire(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_log_everything();
    const std::string text = fuzz_text(data, size);
    check_definition(text);
    check_address_form(text);
    return 0;
}
