// Receivers and their timed FIFOs: order by time and ties, due and peek limits, targets,
// immediate messages, disabled FIFOs, bad messages, and who releases messages and stamps.
#include "messaging/receiver.h"

#include "scripting/compile.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Built a second time without libffi, where the cases carry names of their own.
#ifdef QX_NO_LIBFFI
#define ReceiverTest ReceiverTestWithoutLibffi
#endif

// Log category of the receiver; tests raise it to TRACE to read the receive and add_fifo traces,
// and TearDown puts it back to WARNING.
extern LogCategory MOBR_MESSAGING_RECEIVER;

namespace {

// Asks the dictionary singleton for the atom of this name; the tests compare atoms by pointer and
// key FIFO lookups by their address, relying on one name always giving the same atom.
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// One record per handler call: the target the handler was given, its integer argument and the time
// of the stamp it came with.
struct Applied {
    void *target;
    int value;
    double time;
};
// Global because handlers are plain function pointers registered through define with no user data;
// SetUp and each table loop clear it.
std::vector<Applied> applied;

// Matches the "integer" signature defined in SetUp: the receiver calls it with the stamp's target,
// the decoded integer and the stamp.
void on_note(void *target, int value, MessageStamp *stamp)
{
    applied.push_back({target, value, stamp->time});
}

std::vector<int> values()
{
    std::vector<int> out;
    for (const Applied &a : applied)
        out.push_back(a.value);
    return out;
}

// FIFO entries form a circular list linked through next, so the walk stops on returning to the
// head; null entries means an empty FIFO and gives 0.
int ring_length(const Fifo *fifo)
{
    int n = 0;
    if (const FifoEntry *head = fifo->entries) {
        const FifoEntry *e = head;
        do {
            ++n;
            e = e->next;
        } while (e != head);
    }
    return n;
}

// A receiver that answers "note" and "other", both with one integer.
class ReceiverTest : public ::testing::Test {
protected:
    // Receiver_new builds r in place and must hand back &r; defining a verb also gives it a FIFO,
    // so "note" and "other" start with one each.
    void SetUp() override
    {
        applied.clear();
        ASSERT_EQ(Receiver_new(&r), &r);
        BytecodeStream *signature = compile("integer", nullptr);
        r.define(&r, atom("note"), signature, reinterpret_cast<void *>(on_note));
        r.define(&r, atom("other"), signature, reinterpret_cast<void *>(on_note));
        // One compiled signature serves both verbs and is retired once they are defined.
        object_retire(signature);
    }
    void TearDown() override
    {
        // Resets the threshold since several tests raise it to TRACE and leave it there.
        object_retire(&r);  // releases what is still queued; the leak checker watches
        log_setThreshold(&MOBR_MESSAGING_RECEIVER, LOG_PRIORITY_WARNING);
    }

    // Heap stamp whose ownership passes to receive along with the message; its target is left
    // unset for receive to fill in.
    static MessageStamp *stamp_at(double time, int immediate = 0)
    {
        MessageStamp *s = MessageStamp_new(nullptr);
        s->time = time;
        s->immediate = immediate;
        return s;
    }
    // send(30, 30) compiles "integer:30 note" and queues it due at 30; receive takes and releases
    // both the message and the stamp.
    void send(int value, double time, const char *verb = "note", int immediate = 0)
    {
        const std::string text = "integer:" + std::to_string(value) + " " + verb;
        r.receive(&r, compile(text.c_str(), nullptr), stamp_at(time, immediate));
    }
    // A "now" or limit stamp on the caller's stack, for the receiver itself unless told.
    struct Now {
        // Zeroed, then initialised in place; being on the stack it is retired by the destructor
        // and must never be handed to receive.
        MessageStamp stamp = {};
        Now(double time, void *target)
        {
            MessageStamp_new(&stamp);
            stamp.time = time;
            stamp.target = target;
        }
        ~Now() { object_retire(&stamp); }
    };
    // Applies every due "note" entry; the tests see 1 when the FIFO is left empty and 0 when
    // entries remain or the FIFO does not exist.
    int eval(double time, const char *verb = "note")
    {
        Now now(time, &r);
        return r.eval_pending(&r, atom(verb), &now.stamp);
    }
    // Returns the earliest entry due by the limit without applying it, or null when none is due.
    FifoEntry *peek(double limit, const char *verb = "note")
    {
        Now now(limit, &r);
        return r.peek_pending(&r, atom(verb), &now.stamp);
    }
    Fifo *fifo(const char *verb = "note")
    {
        // FIFOs are keyed by the selector atom's address; a selector that never got a FIFO yields
        // null.
        const MapLookup found = r.fifos.get(&r.fifos, uintptr_t(atom(verb)));
        return found.found ? static_cast<Fifo *>(found.value) : nullptr;
    }

    Receiver r = {};
};

TEST_F(ReceiverTest, MessagesAreAppliedInTimeOrder)
{
    // Sent out of order and not immediate, so receive only queues them; nothing runs until eval.
    send(30, 30);
    send(10, 10);
    send(20, 20);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(eval(30), 1);
    EXPECT_EQ(values(), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(applied[0].time, 10.0);
    EXPECT_EQ(applied[0].target, &r);
    EXPECT_EQ(fifo()->entries, nullptr);  // applied entries are gone, not just marked
}

TEST_F(ReceiverTest, OnlyDueMessagesAreAppliedAndPeekStopsAtItsLimit)
{
    send(30, 30);
    send(10, 10);
    send(20, 20);
    // Only 10 is due at 15; 20 and 30 stay queued, so eval reports 0.
    EXPECT_EQ(eval(15), 0);
    EXPECT_EQ(values(), (std::vector<int>{10}));
    FifoEntry *next = peek(25);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->stamp->time, 20.0);
    EXPECT_FALSE(next->applied);
    // The earliest pending entry is at 20, past a limit of 19.5, so peek finds nothing.
    EXPECT_EQ(peek(19.5), nullptr);
    EXPECT_EQ(ring_length(fifo()), 2);
    EXPECT_EQ(eval(15), 0);
    EXPECT_EQ(values(), (std::vector<int>{10}));  // nothing applied twice
}

// Times order the queue and a tie puts the newer message first: queued {10, 10, 10} with values 1,
// 2, 3, then 0 at 10, applies as 0, 3, 2, 1.
TEST_F(ReceiverTest, QueueOrderFollowsTimeAndNewestFirstOnTies)
{
    struct Case {
        std::vector<double> queued;  // times, sent in this order with values 1, 2, ...
        double time;                 // of the message sent last, with value 0
        std::vector<int> order;      // values as eval_pending applies them
        const char *traced;          // the insertion line of the last message
    };
    // Every non-empty case starts with a message at 10, the earliest, which is what the "current
    // at" trace is expected to report.
    const std::vector<Case> cases = {
        {{}, 5, {0}, "append to empty fifo"},
        {{10}, 5, {0, 1}, "insert before last at 10.000000"},
        {{10}, 10, {0, 1}, "insert before last at 10.000000"},
        {{10}, 20, {1, 0}, "insert after last at 10.000000"},
        {{10, 20}, 5, {0, 1, 2}, "insert before current at 10.000000"},
        {{10, 20}, 15, {1, 0, 2}, "insert after current at 10.000000"},
        {{10, 20}, 20, {1, 0, 2}, "insert after current at 10.000000"},
        {{10, 20}, 25, {1, 2, 0}, "insert after last at 20.000000"},
        {{10, 10, 10}, 10, {0, 3, 2, 1}, "insert before current at 10.000000"},
    };
    for (const Case &c : cases) {
        // The same receiver serves every case; the eval at 1000 that closes each case empties the
        // FIFO, so the next starts from an empty queue.
        applied.clear();
        int value = 0;
        for (double t : c.queued)
            send(++value, t);
        // TRACE is on only around the last send, so the capture holds that message's insertion
        // lines alone.
        log_setThreshold(&MOBR_MESSAGING_RECEIVER, LOG_PRIORITY_TRACE);
        LogCapture capture;
        send(0, c.time);
        log_setThreshold(&MOBR_MESSAGING_RECEIVER, LOG_PRIORITY_WARNING);
        const std::string text = capture.text();
        // std::to_string on a double prints six decimals, so a time of 5 reads "5.000000",
        // matching the receiver's trace format.
        EXPECT_NE(text.find("(receiver_receive) adding at: " + std::to_string(c.time) + " in fifo: note\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("(receiver_receive) " + std::string(c.traced) + "\n"), std::string::npos)
            << "at " << c.time << "\n" << text;
        if (!c.queued.empty()) {
            EXPECT_NE(text.find("(receiver_receive) current at: 10.000000\n"), std::string::npos) << text;
        }
        eval(1000);
        EXPECT_EQ(values(), c.order) << "at " << c.time;
    }
}

TEST_F(ReceiverTest, ImmediateMessageIsAppliedOnArrivalAndNeverAgain)
{
    // Immediate: applied inside receive, with the receiver as target, and never queued.
    send(7, 50, "note", 1);
    ASSERT_EQ(values(), (std::vector<int>{7}));
    EXPECT_EQ(applied[0].target, &r);
    EXPECT_EQ(fifo()->entries, nullptr);
    EXPECT_EQ(peek(100), nullptr);
    // The FIFO is already empty, so eval reports 1 and applies nothing more.
    EXPECT_EQ(eval(100), 1);
    EXPECT_EQ(values(), (std::vector<int>{7}));
}

TEST_F(ReceiverTest, PeekAllFindsTheEarliestPendingMessageOfAllFifos)
{
    // Searches every FIFO: "note" at 50 and "other" at 40 give the entry at 40, while a limit of
    // 30 lies before both and finds none.
    Now limit(100, &r);
    EXPECT_EQ(r.peek_all(&r, &limit.stamp), nullptr);
    send(1, 50, "note");
    send(2, 40, "other");
    FifoEntry *first = r.peek_all(&r, &limit.stamp);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->stamp->time, 40.0);
    Now early(30, &r);
    EXPECT_EQ(r.peek_all(&r, &early.stamp), nullptr);
    // The same search, giving the time alone, read under the lock.
    double time_ms = -1;
    // Returns 1 and writes the time when something is due; on 0 time_ms is left untouched, which
    // is why -1 survives.
    EXPECT_EQ(receiver_next_time(&r, &limit.stamp, &time_ms), 1);
    EXPECT_EQ(time_ms, 40.0);
    time_ms = -1;
    EXPECT_EQ(receiver_next_time(&r, &early.stamp, &time_ms), 0);
    EXPECT_EQ(time_ms, -1.0);

    Now now(100, &r);
    // Applies the due entries of both FIFOs, after which neither peek_all nor receiver_next_time
    // finds anything.
    r.eval_all(&r, &now.stamp);
    EXPECT_EQ(values().size(), 2u);
    EXPECT_EQ(r.peek_all(&r, &limit.stamp), nullptr);
    EXPECT_EQ(receiver_next_time(&r, &limit.stamp, &time_ms), 0);
}

TEST_F(ReceiverTest, StampsAreDueByTimeUnlessTheirTargetsDiffer)
{
    int a = 0, b = 0;
    struct Case {
        void *target;
        double time;
        void *now_target;
        double now_time;
        int due;
    };
    // Due when time is at or before now and the targets agree; a null target on either side skips
    // the target check, while differing targets are never due, as 0 against 100 shows.
    const Case cases[] = {
        {&a, 10, &a, 20, 1},   {&a, 20, &a, 20, 1},     {&a, 30, &a, 20, 0},
        {&a, 0, &b, 100, 0},   {&a, 10, nullptr, 20, 1}, {nullptr, 10, &b, 20, 1},
        {nullptr, 30, &b, 20, 0},
    };
    for (const Case &c : cases) {
        MessageStamp s = {}, now = {};
        MessageStamp_new(&s);
        MessageStamp_new(&now);
        s.target = c.target;
        s.time = c.time;
        now.target = c.now_target;
        now.time = c.now_time;
        EXPECT_EQ(s.is_due(&s, &now), c.due) << c.time << " against " << c.now_time;
        object_retire(&s);
        object_retire(&now);
    }
    MessageStamp same = {};
    MessageStamp_new(&same);
    same.time = 50;
    // A stamp compared with itself has equal time and target, so it is due.
    EXPECT_EQ(same.is_due(&same, &same), 1);
    object_retire(&same);

    // Queued messages carry the receiver as target: another target's clock never reaches them.
    send(1, 10);
    // Clock far ahead but targeted elsewhere: the queued message at 10 carries &r and is neither
    // applied nor peeked.
    Now foreign(100, &a);
    EXPECT_EQ(r.eval_pending(&r, atom("note"), &foreign.stamp), 0);
    EXPECT_EQ(r.peek_pending(&r, atom("note"), &foreign.stamp), nullptr);
    EXPECT_TRUE(applied.empty());
}

TEST_F(ReceiverTest, DisabledFifoReleasesMessagesUnreadUntilEnabled)
{
    Fifo *note = fifo();
    // Disabling returns the FIFO it changed; a selector with no FIFO gives null and creates none.
    EXPECT_EQ(r.disable_fifo(&r, atom("note")), note);
    EXPECT_TRUE(note->disabled);
    EXPECT_EQ(r.disable_fifo(&r, atom("never-defined")), nullptr);

    // Message and stamp live on the stack so their magic can be read after receive retires them.
    BytecodeStream message = {};
    BytecodeStream_new(&message);
    compile("integer:1 note", &message);
    MessageStamp stamp = {};
    MessageStamp_new(&stamp);
    // Even an immediate message is dropped by a disabled FIFO: released unread, never queued or
    // applied.
    stamp.immediate = 1;
    r.receive(&r, &message, &stamp);
    EXPECT_EQ(message.magic, OBJECT_MAGIC_RETIRED);
    EXPECT_EQ(stamp.magic, OBJECT_MAGIC_RETIRED);
    EXPECT_EQ(note->entries, nullptr);
    EXPECT_TRUE(applied.empty());

    // Enabling hands back the same FIFO, and later messages are queued and applied as usual.
    EXPECT_EQ(r.enable_fifo(&r, atom("note")), note);
    EXPECT_FALSE(note->disabled);
    send(2, 10);
    eval(10);
    EXPECT_EQ(values(), (std::vector<int>{2}));
}

TEST_F(ReceiverTest, MissingFifoIsReportedByEvalAndPeek)
{
    LogCapture capture;
    // A missing FIFO makes eval return 0 and peek return null, each logging a warning under its
    // own function name.
    EXPECT_EQ(eval(10, "ghost"), 0);
    EXPECT_EQ(peek(10, "ghost"), nullptr);
    const std::string text = capture.text();
    EXPECT_NE(text.find("(receiver_eval_pending) fifo for selector 'ghost' inexistant.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("(receiver_peek_pending) fifo for selector 'ghost' inexistant.\n"), std::string::npos)
        << text;
}

TEST_F(ReceiverTest, BadMessagesAreReportedAndReleasedWithTheirStamp)
{
    struct Case {
        const char *text;  // null: no message at all
        bool with_stamp;
        const char *warning;
    };
    // A null message and an empty one are reported alike; receive releases whatever it was given
    // in every case.
    const Case cases[] = {
        {nullptr, true, "(receiver_receive) message === NULL\n"},
        {"", true, "(receiver_receive) message === NULL\n"},
        {"integer:1 note", false, "(receiver_receive) message without stamp dropped.\n"},
        {"integer:1 integer:2", true, "(receiver_receive) message verb is not an atom, message dropped.\n"},
    };
    for (const Case &c : cases) {
        BytecodeStream message = {};
        BytecodeStream_new(&message);
        // Empty text skips compile, leaving an initialised but empty stream.
        if (c.text && *c.text)
            compile(c.text, &message);
        MessageStamp stamp = {};
        MessageStamp_new(&stamp);
        LogCapture capture;
        // Each part is passed only when the case calls for it; the parts withheld are retired by
        // the test, since receive never saw them.
        r.receive(&r, c.text ? &message : nullptr, c.with_stamp ? &stamp : nullptr);
        EXPECT_TRUE(capture.contains(c.warning)) << capture.text();
        if (c.text) {
            EXPECT_EQ(message.magic, OBJECT_MAGIC_RETIRED) << c.text;
        } else {
            object_retire(&message);
        }
        if (c.with_stamp) {
            EXPECT_EQ(stamp.magic, OBJECT_MAGIC_RETIRED);
        } else {
            object_retire(&stamp);
        }
    }
    EXPECT_TRUE(applied.empty());
}

TEST_F(ReceiverTest, ApplyReleasesTheMessageAndTheStamp)
{
    BytecodeStream message = {};
    BytecodeStream_new(&message);
    compile("integer:4 note", &message);
    MessageStamp stamp = {};
    MessageStamp_new(&stamp);
    stamp.target = &r;
    // The handler's target follows the stamp's target, as
    // ReceiveSetsTheTargetButThePlainReceiveKeepsIt shows, so it is set here by hand; apply runs
    // the handler at once and releases both.
    r.apply(&r, &message, &stamp);
    EXPECT_EQ(values(), (std::vector<int>{4}));
    EXPECT_EQ(message.magic, OBJECT_MAGIC_RETIRED);
    EXPECT_EQ(stamp.magic, OBJECT_MAGIC_RETIRED);
}

TEST_F(ReceiverTest, LongRunsLeaveNoEntriesBehind)
{
    // Round 3 sends times 30 to 39 and evaluates at 39, so every round must leave the FIFO empty;
    // 100 rounds of 10 give 1000 calls.
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 10; ++i)
            send(i, round * 10 + i);
        eval(round * 10 + 9);
        ASSERT_EQ(fifo()->entries, nullptr) << round;
    }
    EXPECT_EQ(applied.size(), 1000u);
    // Pending messages at the end are released with the receiver.
    send(1, 5000);
    send(2, 6000, "other");
}

TEST_F(ReceiverTest, AddFifoKeepsOneFifoPerSelector)
{
    log_setThreshold(&MOBR_MESSAGING_RECEIVER, LOG_PRIORITY_TRACE);
    LogCapture capture;
    // add_fifo makes an empty, enabled FIFO for a new selector and returns the existing one when
    // asked again; its trace ends in a blank line.
    Fifo *tempo = add_fifo(&r, atom("tempo"));
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->selector, atom("tempo"));
    EXPECT_EQ(tempo->entries, nullptr);
    EXPECT_FALSE(tempo->disabled);
    EXPECT_EQ(add_fifo(&r, atom("tempo")), tempo);
    EXPECT_TRUE(capture.contains("(add_fifo) adding fifo: 'tempo'\n\n")) << capture.text();
    // enable_fifo on an unknown selector creates its FIFO, giving four in all with "note" and
    // "other".
    Fifo *fresh = r.enable_fifo(&r, atom("fresh"));
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(fresh, fifo("fresh"));
    EXPECT_EQ(r.fifos.count(&r.fifos), 4);
}

TEST_F(ReceiverTest, OnlyAFifoThatIsMadeIsTracedAsAdded)
{
    log_setThreshold(&MOBR_MESSAGING_RECEIVER, LOG_PRIORITY_TRACE);
    // Counts "adding fifo: " traces; each one marks a FIFO actually made.
    auto added_lines = [](const std::string &text) {
        int n = 0;
        for (size_t at = text.find("adding fifo: "); at != std::string::npos; at = text.find("adding fifo: ", at + 1))
            n++;
        return n;
    };
    {
        // "note" has had its FIFO since it was defined.
        LogCapture capture;
        // "note" already has its FIFO, so neither receiving nor toggling it adds one.
        send(1, 10);
        r.enable_fifo(&r, atom("note"));
        r.disable_fifo(&r, atom("note"));
        r.enable_fifo(&r, atom("note"));
        EXPECT_EQ(added_lines(capture.text()), 0) << capture.text();
    }
    {
        LogCapture capture;
        // Receiving for the undefined verb "chord" makes its FIFO on the first message only, and
        // enabling "scale" makes another: two lines in all.
        send(2, 10, "chord");
        send(3, 20, "chord");
        r.enable_fifo(&r, atom("chord"));
        r.enable_fifo(&r, atom("scale"));
        EXPECT_EQ(added_lines(capture.text()), 2) << capture.text();
        EXPECT_TRUE(capture.contains("(add_fifo) adding fifo: 'chord'\n\n")) << capture.text();
        EXPECT_TRUE(capture.contains("(add_fifo) adding fifo: 'scale'\n\n")) << capture.text();
    }
}

TEST_F(ReceiverTest, ReceiveSetsTheTargetButThePlainReceiveKeepsIt)
{
    int elsewhere = 0;
    MessageStamp *s = stamp_at(0, 1);
    s->target = &elsewhere;
    // Both stamps are immediate and aimed elsewhere: the method replaces the target with the
    // receiver, while receiver_receive called directly keeps it, as the recorded targets show.
    r.receive(&r, compile("integer:1 note", nullptr), s);
    s = stamp_at(0, 1);
    s->target = &elsewhere;
    receiver_receive(&r, compile("integer:2 note", nullptr), s);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].target, &r);
    EXPECT_EQ(applied[1].target, &elsewhere);
}

// A handler that queues a message for its own receiver while it is being applied.
Receiver *echo_receiver;
// Records the value, then queues value minus one at the same time with the same immediate flag;
// the chain stops at 0, and the global receiver stands in for the missing context.
void on_echo(void *, int value, MessageStamp *stamp)
{
    applied.push_back({nullptr, value, stamp->time});
    if (value > 0) {
        MessageStamp *next = MessageStamp_new(nullptr);
        next->time = stamp->time;
        next->immediate = stamp->immediate;
        const std::string text = "integer:" + std::to_string(value - 1) + " echo";
        echo_receiver->receive(echo_receiver, compile(text.c_str(), nullptr), next);
    }
}

TEST_F(ReceiverTest, HandlersMayQueueForTheirOwnReceiver)
{
    echo_receiver = &r;
    BytecodeStream *signature = compile("integer", nullptr);
    r.define(&r, atom("echo"), signature, reinterpret_cast<void *>(on_echo));
    object_retire(signature);
    send(3, 10, "echo");
    // Applying 3 queues 2 at time 10, which is due at once and applied in the same pass, down to
    // 0; the FIFO ends empty, so eval returns 1.
    EXPECT_EQ(eval(10, "echo"), 1);  // each echo is due at once and applied in the same pass
    EXPECT_EQ(values(), (std::vector<int>{3, 2, 1, 0}));
    send(2, 20, "echo", 1);  // immediate: the echoes are applied on arrival too
    EXPECT_EQ(values(), (std::vector<int>{3, 2, 1, 0, 2, 1, 0}));
}

TEST_F(ReceiverTest, MessagesQueuedFromAnotherThreadAreAllAppliedOnce)
{
    // The sender thread only queues; every handler runs on this thread through eval, so applied is
    // never written from two threads.
    std::thread sender([this] {
        for (int i = 0; i < 2000; ++i)
            send(i, i);
    });
    for (int i = 0; i < 200; ++i)
        eval(2000);
    sender.join();
    // Catches whatever arrived after the last eval in the loop; each value 0 to 1999 must then
    // appear exactly once.
    eval(2000);
    ASSERT_EQ(applied.size(), 2000u);
    std::vector<bool> seen(2000, false);
    for (const Applied &a : applied) {
        ASSERT_GE(a.value, 0);
        ASSERT_LT(a.value, 2000);
        EXPECT_FALSE(seen[a.value]) << a.value;
        seen[a.value] = true;
    }
}

}  // namespace

namespace {

// A stamp with a field of its own, as a sender that must find its messages again makes.
struct TaggedStamp : MessageStamp {
    // Field a sender reads back to find its own messages.
    int tag;
};

// object_new allocates the larger derived object, and MessageStamp_new then initialises its base
// part in place.
TaggedStamp *tagged_at(double time, int tag)
{
    TaggedStamp *s = object_new<TaggedStamp>(nullptr);
    MessageStamp_new(s);
    s->time = time;
    s->tag = tag;
    return s;
}

// Predicate for receiver_withdraw; the size check comes first, so a plain stamp's memory is never
// read as a tag.
int tagged_with(const MessageStamp *stamp, void *context)
{
    return stamp->size == sizeof(TaggedStamp) && static_cast<const TaggedStamp *>(stamp)->tag == *static_cast<int *>(context);
}

TEST_F(ReceiverTest, WithdrawTakesOutOnlyTheMatchingPendingMessages)
{
    r.receive(&r, compile("integer:1 note", nullptr), tagged_at(10, 7));
    r.receive(&r, compile("integer:2 note", nullptr), tagged_at(20, 8));
    r.receive(&r, compile("integer:3 other", nullptr), tagged_at(30, 7));
    send(4, 40);
    int seven = 7;
    // The tag-7 messages sit in two FIFOs, "note" at 10 and "other" at 30, and both go; a second
    // call finds none and returns 0.
    EXPECT_EQ(receiver_withdraw(&r, tagged_with, &seven), 2);
    EXPECT_EQ(receiver_withdraw(&r, tagged_with, &seven), 0);
    eval(100, "note");
    eval(100, "other");
    // Only the untagged and tag-8 messages remain to be applied: 2 and then 4.
    EXPECT_EQ(values(), (std::vector<int>{2, 4}));
}

TEST_F(ReceiverTest, ACopyKeepsTheFieldsOfADerivedStamp)
{
    TaggedStamp *original = tagged_at(25, 42);
    original->target = &r;
    // The copy takes the size of the derived stamp and keeps its tag, time and target; a plain
    // stamp's copy stays plain-sized.
    MessageStamp *copy = message_stamp_copy(original);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->size, sizeof(TaggedStamp));
    EXPECT_EQ(static_cast<TaggedStamp *>(copy)->tag, 42);
    EXPECT_EQ(copy->time, 25.0);
    EXPECT_EQ(copy->target, &r);
    MessageStamp plain = {};
    MessageStamp_new(&plain);
    MessageStamp *plain_copy = message_stamp_copy(&plain);
    EXPECT_EQ(plain_copy->size, sizeof(MessageStamp));
    object_retire(plain_copy);
    object_retire(&plain);
    object_retire(copy);
    object_retire(original);
}

}  // namespace
