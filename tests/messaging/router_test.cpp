// Routers and message classes: routing by class and instance number, the "*" broadcast
// with a copy and a stamp per instance, routing failures that release the message, routes
// to the router itself, instance numbering, detaching instances and the class registry.
#include "messaging/class.h"

#include "scripting/compile.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Built a second time without libffi, where the cases carry names of their own.
#ifdef QX_NO_LIBFFI
#define RouterTest RouterTestWithoutLibffi
#endif

// Log category of routers; raised to TRACE to read the set_child traces.
extern LogCategory ROUTER;
// Log category of message classes; raised to TRACE to read the attach traces.
extern LogCategory MOBR_MESSAGING_CLASS;

namespace {

// Dictionary atoms are compared by pointer throughout, so one name must always yield the same
// atom.
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// Resumes one character past each match, so overlapping occurrences are counted too.
int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

struct Delivery {
    void *target;
    int value;
};
// Global because the handler is a plain function pointer with no context; SetUp clears it.
std::vector<Delivery> deliveries;

// Records the target the router passed and the decoded integer; the stamp is not needed here.
void on_set_mode(void *target, int value, MessageStamp *)
{
    deliveries.push_back({target, value});
}

// An instance as effects are: a plain router answering "set-mode" with one integer.
struct Instance {
    // A Router passes wherever a Receiver is expected, so it can be attached to a class as an
    // instance.
    Router router = {};
    Instance()
    {
        Router_new(&router);
        BytecodeStream *signature = compile("integer", nullptr);
        router.define(&router, atom("set-mode"), signature, reinterpret_cast<void *>(on_set_mode));
        object_retire(signature);
    }
    ~Instance() { object_retire(&router); }
    Receiver *receiver() { return &router; }
    // Limit far ahead and aimed at this router, so the target check passes and any pending
    // "set-mode" entry counts; returns it without applying.
    FifoEntry *pending()
    {
        MessageStamp limit = {};
        MessageStamp_new(&limit);
        limit.time = 1e9;
        limit.target = &router;
        FifoEntry *entry = router.peek_pending(&router, atom("set-mode"), &limit);
        object_retire(&limit);
        return entry;
    }
};

BytecodeStream *osc(const char *text)
{
    String rope = {};
    String_new(&rope);
    rope.set(&rope, text);
    BytecodeStream *out = compile_osc_string(&rope, nullptr);
    object_retire(&rope);
    return out;
}

// The registry is process-wide, so every test names classes of its own.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        deliveries.clear();
        // The root router is built in place and registered as the one class_get attaches new
        // classes to.
        ASSERT_EQ(WildcardRouter_new(&root), &root);
        class_set_root_router(&root);
    }
    void TearDown() override
    {
        // Unregistered before the root is retired, so the registry never keeps a pointer to it.
        class_set_root_router(nullptr);
        object_retire(&root);
        log_setThreshold(&ROUTER, LOG_PRIORITY_WARNING);
        log_setThreshold(&MOBR_MESSAGING_CLASS, LOG_PRIORITY_WARNING);
    }

    // The class name with n instances attached.
    std::vector<std::unique_ptr<Instance>> instances_of(const char *name, int n)
    {
        // Each attach takes the class's next number; unique_ptr keeps every Instance at a fixed
        // address while the vector grows, as the attached router's address must not move.
        MessageClass *cls = class_get(name);
        std::vector<std::unique_ptr<Instance>> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(std::make_unique<Instance>());
            cls->attach(cls, out.back()->receiver());
        }
        return out;
    }

    static MessageStamp *stamp(int immediate, double time = 0)
    {
        // Heap stamp handed over with the message; the receiving side releases it.
        MessageStamp *s = MessageStamp_new(nullptr);
        s->immediate = immediate;
        s->time = time;
        return s;
    }

    Router root = {};
};

TEST_F(RouterTest, AddressedMessageReachesTheInstanceHandler)
{
    auto effects = instances_of("effect", 2);
    // Immediate: "/effect/0" reaches instance 0's handler during receive.
    root.receive(&root, osc("/effect/0 set-mode integer:1"), stamp(1));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].target, &effects[0]->router);
    EXPECT_EQ(deliveries[0].value, 1);

    // Queued instead: it waits in instance 1's FIFO, stamped for that instance.
    root.receive(&root, osc("/effect/1 set-mode integer:0"), stamp(0, 30));
    FifoEntry *entry = effects[1]->pending();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->stamp->target, &effects[1]->router);
    EXPECT_EQ(entry->stamp->time, 30.0);
    // Only the argument and the verb are left once the class and instance parts are consumed.
    EXPECT_EQ(entry->message->count(entry->message), 2);  // the routing header is gone
    EXPECT_EQ(effects[0]->pending(), nullptr);
}

TEST_F(RouterTest, WildcardGivesEveryInstanceItsOwnCopyAndStamp)
{
    auto instances = instances_of("broadcast", 3);
    BytecodeStream message = {};
    BytecodeStream_new(&message);
    String rope = {};
    String_new(&rope);
    rope.set(&rope, "/broadcast/* set-mode integer:4");
    ASSERT_EQ(compile_osc_string(&rope, &message), &message);
    object_retire(&rope);
    MessageStamp incoming = {};
    MessageStamp_new(&incoming);
    incoming.time = 5;

    // The root releases the incoming message and stamp; each instance instead gets a copy and a
    // stamp of its own.
    root.receive(&root, &message, &incoming);
    EXPECT_EQ(message.magic, OBJECT_MAGIC_RETIRED);
    EXPECT_EQ(incoming.magic, OBJECT_MAGIC_RETIRED);

    std::vector<MessageStamp *> stamps;
    for (auto &instance : instances) {
        FifoEntry *entry = instance->pending();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->stamp->time, 5.0);
        EXPECT_EQ(entry->stamp->target, &instance->router);
        // The copy reads argument first, then verb, and nothing else.
        BytecodeIterator it = {};
        entry->message->iterator(entry->message, &it);
        BytecodeValue *argument = it.next(&it);
        BytecodeValue *verb = it.next(&it);
        ASSERT_NE(argument, nullptr);
        ASSERT_NE(verb, nullptr);
        EXPECT_EQ(it.next(&it), nullptr);
        EXPECT_EQ(bytecode_value_integer(argument), 4);
        EXPECT_EQ(bytecode_value_atom(verb), atom("set-mode"));
        memory_free(argument);
        memory_free(verb);
        object_retire(&it);
        for (MessageStamp *other : stamps)
            EXPECT_NE(entry->stamp, other);
        stamps.push_back(entry->stamp);
    }

    // Immediate broadcast: handlers run in attachment order, 0, 1, 2.
    root.receive(&root, osc("/broadcast/* set-mode integer:7"), stamp(1));
    ASSERT_EQ(deliveries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(deliveries[i].target, &instances[i]->router);
        EXPECT_EQ(deliveries[i].value, 7);
    }
}

TEST_F(RouterTest, ADetachedInstanceIsReachedNeitherByNumberNorByWildcard)
{
    auto instances = instances_of("leaving", 3);
    MessageClass *cls = class_get("leaving");
    // Removes route "1" of instance 1; route "2" points to instance 2, not instance 0, so that
    // call leaves it in place.
    class_detach_instance(cls, atom("1"), instances[1]->receiver());
    // A route redirected to another receiver since is not the detached instance's to remove.
    class_detach_instance(cls, atom("2"), instances[0]->receiver());

    root.receive(&root, osc("/leaving/* set-mode integer:3"), stamp(1));
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].target, &instances[0]->router);
    EXPECT_EQ(deliveries[1].target, &instances[2]->router);

    LogCapture capture;
    root.receive(&root, osc("/leaving/1 set-mode integer:4"), stamp(1));
    EXPECT_TRUE(capture.contains("route '1' not defined.")) << capture.text();
    EXPECT_EQ(deliveries.size(), 2u);
    // The numbers go on: a new instance does not take over the detached one's address.
    EXPECT_EQ(cls->attach(cls, instances[1]->receiver()), atom("3"));
}

TEST_F(RouterTest, WildcardWithoutInstancesReleasesTheMessage)
{
    class_get("empty-class");
    // A class with no instances: the broadcast finds no one, yet the stamp is still released.
    BytecodeStream *message = osc("/empty-class/* set-mode integer:1");
    MessageStamp incoming = {};
    MessageStamp_new(&incoming);
    root.receive(&root, message, &incoming);
    EXPECT_EQ(incoming.magic, OBJECT_MAGIC_RETIRED);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(RouterTest, UndeliverableMessagesAreReportedAndReleased)
{
    auto instances = instances_of("failing", 2);
    Router plain = {};
    Router_new(&plain);
    root.set_child(&root, atom("plain"), &plain);
    struct Case {
        const char *message;  // compiled in text order, so read from the end
        const char *warning;
    };
    // Every case is immediate and aimed at either the wildcard class router or the plain router
    // under "plain"; each warning names the router that gave up.
    const Case cases[] = {
        {"route", "(wildcard_router_receive) no destination provided.\n"},
        {"integer:1 set-mode nowhere route", "(wildcard_router_receive) route 'nowhere' not defined.\n"},
        {"integer:1 set-mode 7 route failing route", "(wildcard_router_receive) route '7' not defined.\n"},
        {"route failing route", "(wildcard_router_receive) no destination provided.\n"},
        {"failing route", "(receiver_receive) message === NULL\n"},
        {"integer:1 set-mode integer:0 route failing route", "route '#undefined' not defined.\n"},
        {"route plain route", "(router_receive) no destination provided.\n"},
        {"integer:1 set-mode 0 route plain route", "(router_receive) route '0' not defined.\n"},
    };
    for (const Case &c : cases) {
        BytecodeStream message = {};
        BytecodeStream_new(&message);
        compile(c.message, &message);
        MessageStamp incoming = {};
        MessageStamp_new(&incoming);
        // Message and stamp live on the stack so the test can check that both were released.
        incoming.immediate = 1;
        LogCapture capture;
        root.receive(&root, &message, &incoming);
        EXPECT_TRUE(capture.contains(c.warning)) << c.message << "\n" << capture.text();
        EXPECT_EQ(message.magic, OBJECT_MAGIC_RETIRED) << c.message;
        EXPECT_EQ(incoming.magic, OBJECT_MAGIC_RETIRED) << c.message;
    }
    EXPECT_TRUE(deliveries.empty());
    object_retire(&plain);
}

TEST_F(RouterTest, MessageWithoutHeaderIsQueuedByTheRouterItself)
{
    Instance own;
    // No routing header: the router queues the message in its own FIFO, stamped for itself, until
    // eval_all at 12.
    MessageStamp *s = stamp(0, 12);
    root.set_child(&root, atom("own"), own.receiver());
    own.router.receive(own.receiver(), compile("integer:3 set-mode", nullptr), s);
    FifoEntry *entry = own.pending();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->stamp->target, &own.router);
    MessageStamp now = {};
    MessageStamp_new(&now);
    now.time = 12;
    own.router.eval_all(own.receiver(), &now);
    object_retire(&now);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].target, &own.router);
    EXPECT_EQ(deliveries[0].value, 3);

    // The root queues headerless messages too; it answers no verb, so they wait unread.
    root.receive(&root, compile("integer:3 set-mode", nullptr), stamp(0));
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(RouterTest, SetChildRefusesTheRouterItselfAndRedirectsExistingRoutes)
{
    Instance a, b;
    log_setThreshold(&ROUTER, LOG_PRIORITY_TRACE);
    LogCapture capture;
    // A route to itself and a null child are both refused with a trace and add no route.
    root.set_child(&root, atom("self"), &root);
    EXPECT_TRUE(capture.contains("(router_set_child) what the fuck are you trying to do.\n")) << capture.text();
    EXPECT_EQ(root.routes.count(&root.routes), 0);
    root.set_child(&root, atom("none"), nullptr);
    EXPECT_TRUE(capture.contains("(router_set_child) no child given for selector: 'none'.\n")) << capture.text();
    EXPECT_EQ(root.routes.count(&root.routes), 0);

    root.set_child(&root, atom("slot"), a.receiver());
    // The second call redirects the existing route to b without adding a slot, so a message to
    // "/slot" reaches b.
    root.set_child(&root, atom("slot"), b.receiver());
    EXPECT_EQ(count_of(capture.text(), "(router_set_child) added slot for selector: 'slot'\n"), 1) << capture.text();
    ASSERT_EQ(root.routes.count(&root.routes), 1);
    const Route *route = static_cast<const Route *>(root.routes.get(&root.routes, uintptr_t(atom("slot"))).value);
    EXPECT_EQ(route->selector, atom("slot"));
    EXPECT_EQ(route->child, b.receiver());

    root.receive(&root, osc("/slot set-mode integer:2"), stamp(1));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].target, &b.router);
}

TEST_F(RouterTest, InstancesAreNumberedInAttachmentOrder)
{
    MessageClass *cls = class_get("numbered");
    ASSERT_NE(cls, nullptr);
    Instance instances[3];
    log_setThreshold(&MOBR_MESSAGING_CLASS, LOG_PRIORITY_TRACE);
    LogCapture capture;
    const char *expected[] = {"0", "1", "2"};
    // Instances take "0", "1", "2" in attachment order, each traced once and each with its own
    // route.
    for (int i = 0; i < 3; ++i) {
        Atom *selector = class_attach_instance(cls, instances[i].receiver());
        ASSERT_NE(selector, nullptr);
        EXPECT_STREQ(atom_name(selector), expected[i]);
    }
    for (const char *n : expected)
        EXPECT_EQ(count_of(capture.text(), "(class_attach_instance) added instance '" + std::string(n) +
                                               "' of class 'numbered'\n"),
                  1)
            << capture.text();
    EXPECT_EQ(cls->instanceCount, 3);
    EXPECT_EQ(cls->router->routes.count(&cls->router->routes), 3);
    // A null instance or class returns null and leaves the count at 3.
    EXPECT_EQ(class_attach_instance(cls, nullptr), nullptr);
    EXPECT_EQ(class_attach_instance(nullptr, instances[0].receiver()), nullptr);
    EXPECT_EQ(cls->instanceCount, 3);
}

TEST_F(RouterTest, ClassIsMadeOnceAndAttachedOnce)
{
    log_setThreshold(&ROUTER, LOG_PRIORITY_TRACE);
    LogCapture capture;
    // The second class_get returns the same class without attaching it again, so only one slot is
    // traced on the root.
    MessageClass *first = class_get("twice");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(class_get("twice"), first);
    EXPECT_EQ(count_of(capture.text(), "added slot for selector: 'twice'"), 1) << capture.text();
    EXPECT_EQ(first->name, atom("twice"));
    EXPECT_EQ(first->attach, class_attach_instance);
    EXPECT_EQ(first->instanceCount, 0);
    // The root's route under the class name leads to the class's own router.
    const MapLookup route = root.routes.get(&root.routes, uintptr_t(first->name));
    ASSERT_TRUE(route.found);
    EXPECT_EQ(static_cast<Route *>(route.value)->child, first->router);
    EXPECT_EQ(class_get(nullptr), nullptr);
}

TEST_F(RouterTest, ClassNameNeedNotOutliveTheCall)
{
    std::string name = "transient-class";
    MessageClass *cls = class_get(name.c_str());
    ASSERT_NE(cls, nullptr);
    // The caller's buffer is overwritten after the call; the class keeps its name, and lookups by
    // the original text still find it.
    name.assign(name.size(), 'x');
    EXPECT_STREQ(atom_name(cls->name), "transient-class");
    EXPECT_EQ(class_get("transient-class"), cls);
}

TEST_F(RouterTest, WithoutRootRouterAClassIsMadeButNotAttached)
{
    EXPECT_EQ(class_root_router(), &root);
    // With no root router, class_get still makes the class but logs an error and adds no route to
    // the old root.
    class_set_root_router(nullptr);
    EXPECT_EQ(class_root_router(), nullptr);
    LogCapture capture;
    MessageClass *orphan = class_get("orphan");
    ASSERT_NE(orphan, nullptr);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("(class_get) no root router for class 'orphan'.\n")) << capture.text();
    EXPECT_FALSE(root.routes.get(&root.routes, uintptr_t(orphan->name)).found);
}

}  // namespace
