// The listener tree: forwarding through matching filters in order of addition, adding and
// removing children, and the trees a run builds.
#include "input/event_listener.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Makes the event log category available as MOBR_DEMOS_SYSTEM_EVENT, the category DebugEventLog
// adjusts.
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_EVENT);

namespace {

using Trace = std::vector<std::string>;

// Gets the atom for a name through the shared dictionary's new_atom.
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// "key down char 97": atoms by name, integers in decimal.
std::string describe(const Event *event)
{
    // Integers are printed as numbers and every other element is read as an atom. The events in
    // these tests therefore carry only atoms and integers.
    const BytecodeKinds &kinds = bytecode_kinds();
    std::string out;
    for (uint32_t i = 0; i < event->count; ++i) {
        const EventElement &e = event->elements[i];
        if (i)
            out += ' ';
        if (e.kind == kinds.integer)
            out += std::to_string(bytecode_word_integer(e.value));
        else
            out += atom_name(bytecode_word_atom(e.value));
    }
    return out;
}

// A listener that writes "<name>: <event>" for each event it receives; optionally it then
// removes a filter from a listener, as a one-shot handler would.
struct Recorder : EventListener {
    // Fields after the EventListener base: the name that prefixes each trace line, the shared
    // trace, and an optional listener and filter to remove on each event.
    const char *name;
    Trace *trace;
    EventListener *edited;
    EventFilter *to_remove;
};

void record(EventListener *self, Event *event)
{
    // The cast holds because record is installed only as the dispatch of Recorder objects.
    auto r = static_cast<Recorder *>(self);
    r->trace->push_back(std::string(r->name) + ": " + describe(event));
    // The removal happens after recording, while the parent listener may still be walking its
    // children.
    if (r->edited)
        r->edited->remove_child(r->edited, r->to_remove);
}

// Listeners, filters and events of one test, retired together at its end.
class ListenerTree : public ::testing::Test {
protected:
    // Only live slots are retired. Slots never handed out stay zeroed, and objects a test already
    // retired are skipped, so nothing is retired twice.
    ~ListenerTree() override
    {
        for (Recorder &r : recorders_) {
            if (r.magic == OBJECT_MAGIC_LIVE)
                object_retire(&r);
        }
        for (EventListener &l : listeners_) {
            if (l.magic == OBJECT_MAGIC_LIVE)
                object_retire(&l);
        }
        for (EventFilter &f : filters_) {
            if (f.magic == OBJECT_MAGIC_LIVE)
                object_retire(&f);
        }
    }

    EventListener *listener()
    {
        // Hands out the next of four slots, and EventListener_new builds the listener in place
        // there.
        return EventListener_new(&listeners_[listener_count_++]);
    }

    Recorder *recorder(const char *name)
    {
        // Builds in the next of six slots: first the object header, then the listener part. Then
        // dispatch is replaced with record so that events reach the shared trace.
        Recorder *r = &recorders_[recorder_count_++];
        object_new(r);
        EventListener_new(r);
        r->dispatch = record;
        r->name = name;
        r->trace = &trace_;
        return r;
    }

    // A filter with the signature compiled from text (null: the empty signature).
    EventFilter *filter(const char *text, EventListener *target)
    {
        // Takes the next of eight slots. A text that fails to compile fails the test, but the
        // filter is still returned, and its target may be null.
        EventFilter *f = EventFilter_new(&filters_[filter_count_++]);
        if (text) {
            EXPECT_EQ(f->set_signature(f, text), 1) << text;
        }
        f->target = target;
        return f;
    }

    // Dispatches the event written as text and returns what the recorders saw.
    Trace send(EventListener *to, const char *event_text)
    {
        // The trace is cleared first, so the result holds only what this one event caused. The
        // event is released and retired after dispatch, so recorders must not keep it.
        trace_.clear();
        Event e = {};
        Event_new(&e);
        EXPECT_EQ(event_set_from_text(&e, event_text), 1) << event_text;
        to->dispatch(to, &e);
        event_release(&e);
        object_retire(&e);
        return trace_;
    }

    Trace trace_;

private:
    // Fixed pools sized for the largest test; each counter indexes the next free slot.
    EventListener listeners_[4] = {};
    Recorder recorders_[6] = {};
    EventFilter filters_[8] = {};
    int listener_count_ = 0, recorder_count_ = 0, filter_count_ = 0;
};

// Raises the event category to DEBUG while it lives.
struct DebugEventLog {
    // The destructor restores WARNING, the threshold the other tests expect.
    DebugEventLog() { log_setThreshold(&MOBR_DEMOS_SYSTEM_EVENT, LOG_PRIORITY_DEBUG); }
    ~DebugEventLog() { log_setThreshold(&MOBR_DEMOS_SYSTEM_EVENT, LOG_PRIORITY_WARNING); }
};

TEST_F(ListenerTree, ListenerWithoutChildrenDropsEveryEvent)
{
    EventListener *root = listener();
    // A new listener dispatches through event_listener_dispatch, which forwards nothing when there
    // are no children.
    EXPECT_EQ(root->dispatch, event_listener_dispatch);
    EXPECT_EQ(send(root, "key down char integer:97"), Trace{});

    EventFilter *all = filter("*", recorder("r"));
    root->add_child(root, all);
    EXPECT_EQ(send(root, "key down char integer:97"), Trace{"r: key down char 97"});
    // Removal returns 1, and the next event is dropped again.
    EXPECT_EQ(root->remove_child(root, all), 1);
    EXPECT_EQ(send(root, "key down char integer:97"), Trace{});
}

TEST_F(ListenerTree, EveryMatchingFilterForwardsInOrderOfAddition)
{
    // Positions count: in [key ? down] "down" is the key name (the down arrow), in
    // [key down] it is the state.
    EventListener *root = listener();
    root->add_child(root, filter("key", recorder("key")));
    root->add_child(root, filter("key ? down", recorder("arrow")));
    root->add_child(root, filter("key down", recorder("press")));

    struct Case {
        const char *event;
        Trace expected;
    };
    // Trace of the second case: "key up down 0" matches [key], and matches [key ? down] because
    // "?" takes "up" and "down" sits in the name position. It fails [key down], whose second
    // element asks for state down.
    const Case cases[] = {
        {"key down down integer:0", {"key: key down down 0", "arrow: key down down 0", "press: key down down 0"}},
        {"key up down integer:0", {"key: key up down 0", "arrow: key up down 0"}},
        {"key down left integer:0", {"key: key down left 0", "press: key down left 0"}},
        {"key up left integer:0", {"key: key up left 0"}},
        {"mouse move integer:1 integer:2", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(send(root, c.event), c.expected) << c.event;
}

TEST_F(ListenerTree, SeveralFiltersEachTakeWhatMatches)
{
    EventListener *root = listener();
    root->add_child(root, filter("mouse", recorder("mouse")));
    root->add_child(root, filter("*", recorder("all")));
    root->add_child(root, filter("key ? ? *", recorder("keys")));
    root->add_child(root, filter("drop", recorder("drop")));
    root->add_child(root, filter("mouse move", recorder("move")));

    struct Case {
        const char *event;
        Trace expected;
    };
    // "mouse button down lmb" matches [mouse] and [*] but not [mouse move], because its second
    // element is button. [key ? ? *] takes only key events, and [drop] takes only the drop.
    const Case cases[] = {
        {"key up escape integer:27", {"all: key up escape 27", "keys: key up escape 27"}},
        {"mouse move integer:3 integer:4",
         {"mouse: mouse move 3 4", "all: mouse move 3 4", "move: mouse move 3 4"}},
        {"mouse button down lmb", {"mouse: mouse button down lmb", "all: mouse button down lmb"}},
        {"drop file", {"all: drop file", "drop: drop file"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(send(root, c.event), c.expected) << c.event;
}

TEST_F(ListenerTree, RunTreeCarriesKeysFromEitherSourceToTheGame)
{
    // Input sources -> catch-all [*] -> root -> key filter [key ? ? *] -> game.
    EventListener *root = listener();
    EventListener *video = listener();
    // One filter object is the child of two listeners, and both forward through it to root.
    EventFilter *catch_all = filter("*", root);
    video->add_child(video, catch_all);
    // aux_listener returns one shared listener, so catch_all is removed from it before the fixture
    // retires the filter. AuxListenerIsOneEmptyListener expects that listener to be empty.
    EventListener *aux = aux_listener();
    aux->add_child(aux, catch_all);
    root->add_child(root, filter("key ? ? *", recorder("game")));

    EXPECT_EQ(send(video, "key down left integer:0"), Trace{"game: key down left 0"});
    EXPECT_EQ(send(aux, "key up left-alt integer:0"), Trace{"game: key up left-alt 0"});
    // Mouse events pass catch_all but stop at the key filter.
    EXPECT_EQ(send(video, "mouse move integer:5 integer:6"), Trace{});

    EXPECT_EQ(aux->remove_child(aux, catch_all), 1);
    EXPECT_EQ(aux->children.count(&aux->children), 0);
}

TEST_F(ListenerTree, FilterAddedTwiceIsVisitedTwiceAndRemovedOnceAtATime)
{
    EventListener *root = listener();
    EventFilter *a = filter("key", recorder("a"));
    EventFilter *b = filter("key", recorder("b"));
    EventFilter *absent = filter("key", recorder("absent"));
    // add_child accepts the same filter again, returning 1 each time, and dispatch visits every
    // entry.
    for (EventFilter *f : {a, b, a})
        EXPECT_EQ(root->add_child(root, f), 1);
    EXPECT_EQ(send(root, "key"), (Trace{"a: key", "b: key", "a: key"}));

    // The first occurrence goes; the later one keeps its place after b.
    EXPECT_EQ(root->remove_child(root, a), 1);
    EXPECT_EQ(send(root, "key"), (Trace{"b: key", "a: key"}));

    // Removing a filter that is absent, or null, returns 0 and leaves the order alone.
    EXPECT_EQ(root->remove_child(root, absent), 0);
    EXPECT_EQ(root->remove_child(root, nullptr), 0);
    EXPECT_EQ(send(root, "key"), (Trace{"b: key", "a: key"}));

    EXPECT_EQ(root->remove_child(root, a), 1);
    // Once a's last entry is gone, removing it again finds nothing.
    EXPECT_EQ(root->remove_child(root, a), 0);
    EXPECT_EQ(send(root, "key"), (Trace{"b: key"}));

    // Added again after removals, a filter still goes to the end of the order.
    root->add_child(root, a);
    EXPECT_EQ(send(root, "key"), (Trace{"b: key", "a: key"}));
}

TEST_F(ListenerTree, NullFilterIsRefusedWithAnError)
{
    EventListener *root = listener();
    root->add_child(root, filter("key", recorder("r")));
    LogCapture capture;
    // The refused add returns 0 and logs an ERROR naming event_listener_add_child. The existing
    // child stays and still forwards.
    EXPECT_EQ(root->add_child(root, nullptr), 0);
    const std::string text = capture.text();
    EXPECT_EQ(text.rfind("ERROR   ", 0), 0u) << text;
    EXPECT_NE(text.find("(event_listener_add_child) listener is null.\n"), std::string::npos) << text;
    EXPECT_EQ(root->children.count(&root->children), 1);
    EXPECT_EQ(send(root, "key"), Trace{"r: key"});
}

TEST_F(ListenerTree, EmptySignatureForwardsEverythingAndLogsEachMatch)
{
    EventListener *root = listener();
    // A null text leaves the signature empty, and an empty signature matches any event. At DEBUG
    // each match logs one "empty signature" line, so two sends must give two lines.
    root->add_child(root, filter(nullptr, recorder("r")));
    DebugEventLog debug;
    LogCapture capture;
    EXPECT_EQ(send(root, "key up char integer:0"), Trace{"r: key up char 0"});
    EXPECT_EQ(send(root, "drop file"), Trace{"r: drop file"});
    const std::string text = capture.text();
    size_t lines = 0;
    // Counts occurrences, resuming the search one past each find.
    for (size_t at = text.find("empty signature\n"); at != std::string::npos; at = text.find("empty signature\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << text;
}

TEST_F(ListenerTree, FilterWithoutTargetForwardsNothing)
{
    EventListener *root = listener();
    // The targetless filter matches but forwards to nobody, and dispatch goes on to the next
    // filter.
    root->add_child(root, filter("*", nullptr));
    root->add_child(root, filter("*", recorder("r")));
    EXPECT_EQ(send(root, "key"), Trace{"r: key"});
}

TEST_F(ListenerTree, TargetMayRemoveItsOwnFilterWhileHandlingTheEvent)
{
    EventListener *root = listener();
    Recorder *once = recorder("once");
    EventFilter *once_filter = filter("key", once);
    // once removes its own filter from root while root is dispatching. "always", the next child,
    // still gets that same event, so the removal does not make dispatch skip an entry.
    once->edited = root;
    once->to_remove = once_filter;
    root->add_child(root, once_filter);
    root->add_child(root, filter("key", recorder("always")));

    EXPECT_EQ(send(root, "key"), (Trace{"once: key", "always: key"}));
    EXPECT_EQ(send(root, "key"), Trace{"always: key"});
}

TEST_F(ListenerTree, SetSignatureReplacesOrKeepsTheSignature)
{
    EventListener *root = listener();
    EventFilter *f = filter(nullptr, recorder("r"));
    root->add_child(root, f);
    EXPECT_EQ(send(root, "mouse"), Trace{"r: mouse"});

    EXPECT_EQ(f->set_signature(f, "key"), 1);
    EXPECT_EQ(send(root, "mouse"), Trace{});
    // An empty text fails to compile: set_signature returns 0 and the earlier one-element [key]
    // signature stays.
    EXPECT_EQ(f->set_signature(f, ""), 0);
    EXPECT_EQ(f->signature.count, 1u);
    EXPECT_EQ(send(root, "key"), Trace{"r: key"});
}

TEST(EventListenerLifecycle, RetiringAListenerLeavesItsFiltersAlone)
{
    // Heap objects: the leak checker sees anything either retirement fails to free.
    EventListener *first = EventListener_new(nullptr);
    EventListener *second = EventListener_new(nullptr);
    EventFilter *shared = EventFilter_new(nullptr);
    ASSERT_TRUE(first && second && shared);
    EXPECT_EQ(shared->target, nullptr);
    EXPECT_EQ(shared->signature.count, 0u);
    ASSERT_EQ(shared->set_signature(shared, "key ? ? *"), 1);
    // shared sits twice in first and once in second. Retiring first must leave shared usable.
    first->add_child(first, shared);
    first->add_child(first, shared);
    second->add_child(second, shared);
    object_retire(first);

    // The filter still works through the other listener.
    Trace trace;
    // Starts zeroed, so edited and to_remove are null and record removes nothing.
    Recorder sink = {};
    object_new(&sink);
    EventListener_new(&sink);
    sink.dispatch = record;
    sink.name = "sink";
    sink.trace = &trace;
    shared->target = &sink;
    Event e = {};
    // KeyEvent_new sets element 0 to key. Filling the next three makes the event match [key ? ?
    // *].
    KeyEvent_new(&e);
    e.elements[1] = event_element_atom(atom("down"));
    e.elements[2] = event_element_atom(atom("char"));
    e.elements[3] = event_element_integer(65);
    second->dispatch(second, &e);
    EXPECT_EQ(trace, Trace{"sink: key down char 65"});

    event_release(&e);
    object_retire(&e);
    object_retire(second);
    object_retire(shared);
    object_retire(&sink);
}

TEST(EventListenerLifecycle, AuxListenerIsOneEmptyListener)
{
    // Every call returns the same pointer, with the default methods and no children.
    EventListener *aux = aux_listener();
    ASSERT_NE(aux, nullptr);
    EXPECT_EQ(aux_listener(), aux);
    EXPECT_EQ(aux->dispatch, event_listener_dispatch);
    EXPECT_EQ(aux->add_child, event_listener_add_child);
    EXPECT_EQ(aux->remove_child, event_listener_remove_child);
    EXPECT_EQ(aux->children.count(&aux->children), 0);
}

}  // namespace
