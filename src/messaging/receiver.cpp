// Receivers with one time-ordered FIFO per verb. An applied entry is unlinked and freed at
// once, so a long run of messages never grows the queues.
#include "messaging/receiver.h"

#include <cstring>
#include <vector>

LOG_DEFINE_CATEGORY(MOBR_MESSAGING_RECEIVER);
LOG_DEFAULT_CATEGORY(MOBR_MESSAGING_RECEIVER);

// Lines that belong to a public operation but are written from one of its helpers.
#define LOG_AS(FUNCTION, PRIORITY, ...) LOG_AT(log_default_category, (PRIORITY), (FUNCTION), __VA_ARGS__)

namespace {

// Whoever was handed a message and its stamp releases them, applied or not.
void release_message(BytecodeStream *message, MessageStamp *stamp)
{
    // Either may be null here, as when receive drops a message that came without a stamp, so each
    // is retired only when present.
    if (message)
        object_retire(message);
    if (stamp)
        object_retire(stamp);
}

// Used only on entries already unlinked or on a FIFO being torn down. It releases the message and
// stamp the entry owns, then the entry itself.
void fifo_entry_free(FifoEntry *entry)
{
    release_message(entry->message, entry->stamp);
    memory_free(entry);
}

// Walks the circular list once from the head, reading next before freeing each entry. Entries that
// were applied were unlinked and freed by whoever applied them, so only queued ones are left to
// release here.
int fifo_release(void *object)
{
    Fifo *fifo = static_cast<Fifo *>(object);
    if (FifoEntry *head = fifo->entries) {
        FifoEntry *entry = head;
        do {
            FifoEntry *next = entry->next;
            fifo_entry_free(entry);
            entry = next;
        } while (entry != head);
    }
    fifo->entries = nullptr;
    return 1;
}

// Keyed by the atom pointer itself; null when the verb has no FIFO yet. Callers hold the fifo
// lock.
Fifo *fifo_of(Receiver *r, Atom *selector)
{
    const MapLookup found = r->fifos.get(&r->fifos, uintptr_t(selector));
    return found.found ? static_cast<Fifo *>(found.value) : nullptr;
}

// add_fifo with the lock held.
Fifo *add_fifo_locked(Receiver *r, Atom *selector)
{
    // Traced under add_fifo's name on every call, including receiver_define's calls for a verb
    // whose FIFO already exists.
    LOG_AS("add_fifo", LOG_PRIORITY_TRACE, "adding fifo: '%s'\n", atom_name(selector));
    if (Fifo *known = fifo_of(r, selector))
        return known;
    Fifo *fifo = object_new<Fifo>(nullptr);
    if (!fifo)
        return nullptr;
    fifo->selector = selector;
    fifo->release = fifo_release;
    // If the map cannot take the FIFO, it is retired and null is returned, so receive then drops
    // the message.
    if (!r->fifos.set(&r->fifos, uintptr_t(selector), fifo)) {
        object_retire(fifo);
        return nullptr;
    }
    return fifo;
}

// The selector's FIFO, made (and traced as added) only when there is none yet: messages and
// enabling reach an existing FIFO far more often than they make one.
Fifo *fifo_for_locked(Receiver *r, Atom *selector)
{
    if (Fifo *known = fifo_of(r, selector))
        return known;
    return add_fifo_locked(r, selector);
}

// Puts entry just before place in the circular doubly linked list; placing it before the head puts
// it at the tail. The caller decides whether fifo->entries must move.
void link_before(FifoEntry *place, FifoEntry *entry)
{
    entry->next = place;
    entry->prev = place->prev;
    place->prev->next = entry;
    place->prev = entry;
}

// A lone entry points at itself, so removing it empties the FIFO. Otherwise the neighbours are
// spliced together and the head moves on if it was the head. The links are cleared afterwards.
void unlink_entry(Fifo *fifo, FifoEntry *entry)
{
    if (entry->next == entry) {
        fifo->entries = nullptr;
    } else {
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
        if (fifo->entries == entry)
            fifo->entries = entry->next;
    }
    entry->next = entry->prev = nullptr;
}

// An entry goes before every queued entry at the same time or later, so the FIFO stays
// ordered by time and, among equal times, the newest is applied first.
void insert_by_time(Fifo *fifo, FifoEntry *entry)
{
    // Worked example: queued times 10, 20, 20, 30. A new 20 skips 10, sees the next entry is 20
    // and goes before the first 20. A new 5 goes before the head and becomes the head. A new 40
    // reaches the last entry and is linked before the head, that is, at the tail.
    const double time = entry->stamp->time;
    FifoEntry *head = fifo->entries;
    if (!head) {
        LOG_AS("receiver_receive", LOG_PRIORITY_TRACE, "append to empty fifo");
        entry->next = entry->prev = entry;
        fifo->entries = entry;
        return;
    }
    for (FifoEntry *current = head;; current = current->next) {
        const double current_time = current->stamp->time;
        LOG_AS("receiver_receive", LOG_PRIORITY_TRACE, "current at: %f", current_time);
        const bool last = current->next == head;
        if (time <= current_time) {
            if (last)
                LOG_AS("receiver_receive", LOG_PRIORITY_TRACE, "insert before last at %f", current_time);
            else
                LOG_AS("receiver_receive", LOG_PRIORITY_TRACE, "insert before current at %f", current_time);
            link_before(current, entry);
            // Without moving the head, an entry linked before the head would sit at the tail of
            // the ring.
            if (current == head)
                fifo->entries = entry;
            return;
        }
        if (last) {
            LOG_AS("receiver_receive", LOG_PRIORITY_TRACE, "insert after last at %f", current_time);
            link_before(head, entry);
            return;
        }
        if (time <= current->next->stamp->time) {
            LOG_AS("receiver_receive", LOG_PRIORITY_TRACE, "insert after current at %f", current_time);
            link_before(current->next, entry);
            return;
        }
    }
}

// peek_pending with the lock held.
FifoEntry *peek_locked(Fifo *fifo, MessageStamp *limit)
{
    // Returns the first entry in time order that is due against limit. Since is_due also refuses a
    // differing target, an earlier entry can be passed over for a later one. The entry stays
    // queued.
    FifoEntry *head = fifo->entries;
    if (!head)
        return nullptr;
    FifoEntry *entry = head;
    do {
        LOG_AS("receiver_peek_pending", LOG_PRIORITY_TRACE, "ms: %f.", entry->stamp->time);
        if (!entry->applied && entry->stamp->is_due(entry->stamp, limit))
            return entry;
        entry = entry->next;
    } while (entry != head);
    return nullptr;
}

// peek_all with the lock held.
FifoEntry *earliest_locked(Receiver *r, MessageStamp *limit)
{
    // Asks the map for entries by index until one is not found. The strict < keeps, among equal
    // times, the entry from the FIFO at the lower index. Example: FIFO 0 due at 15 and FIFO 1 due
    // at 12 gives the one at 12.
    FifoEntry *earliest = nullptr;
    for (unsigned i = 0;; ++i) {
        const MapLookup at = r->fifos.nth(&r->fifos, i);
        if (!at.found)
            break;
        FifoEntry *entry = peek_locked(static_cast<Fifo *>(at.value), limit);
        if (entry && (!earliest || entry->stamp->time < earliest->stamp->time))
            earliest = entry;
    }
    return earliest;
}

// Holds the receiver's pthread mutex for one scope and cannot be copied, so the mutex is unlocked
// once, on every return path.
class FifoLock {
public:
    explicit FifoLock(Receiver *r) : lock_(&r->fifo_lock) { pthread_mutex_lock(lock_); }
    ~FifoLock() { pthread_mutex_unlock(lock_); }
    FifoLock(const FifoLock &) = delete;
    FifoLock &operator=(const FifoLock &) = delete;

private:
    pthread_mutex_t *lock_;
};

}  // namespace

// Retiring each FIFO frees its queued messages and stamps. The mutex is destroyed last, after
// everything it guarded.
int receiver_release(void *object)
{
    Receiver *r = static_cast<Receiver *>(object);
    void *fifo;
    while (r->fifos.pop_last(&r->fifos, &fifo))
        object_retire(fifo);
    r->fifos.destroy(&r->fifos);
    object_retire(&r->fifos);
    object_retire(&r->dispatcher);
    pthread_mutex_destroy(&r->fifo_lock);
    return 1;
}

// receive is set to receiver_receive_as_target, so every message given through r->receive is
// stamped with r as its target.
Receiver *Receiver_new(Receiver *memory)
{
    Receiver *r = object_new(memory);
    if (!r)
        return nullptr;
    Dispatcher_new(&r->dispatcher);
    IntMap_new(&r->fifos);
    pthread_mutex_init(&r->fifo_lock, nullptr);
    r->define = receiver_define;
    r->apply = receiver_apply;
    r->eval_pending = receiver_eval_pending;
    r->eval_all = receiver_eval_all;
    r->peek_pending = receiver_peek_pending;
    r->peek_all = receiver_peek_all;
    r->receive = receiver_receive_as_target;
    r->enable_fifo = receiver_enable_fifo;
    r->disable_fifo = receiver_disable_fifo;
    r->release = receiver_release;
    return r;
}

Fifo *add_fifo(Receiver *r, Atom *selector)
{
    FifoLock lock(r);
    return add_fifo_locked(r, selector);
}

// The definition is made without the fifo lock; the FIFO is then made so messages for the verb
// queue. Redefining a verb keeps its FIFO and whatever is queued in it.
void receiver_define(Receiver *r, Atom *verb, BytecodeStream *signature, void *function)
{
    VerbDefinitions *definitions = &r->dispatcher.definitions;
    definitions->set_callback(definitions, verb, signature, function);
    add_fifo(r, verb);
}

// The message and stamp are released after the dispatch, so a caller must not touch either once
// apply returns.
void receiver_apply(Receiver *r, BytecodeStream *message, MessageStamp *stamp)
{
    r->dispatcher.dispatch(&r->dispatcher, stamp, message);
    release_message(message, stamp);
}

// Takes ownership of both message and stamp on every path: queued, applied at once, or released
// when dropped.
void receiver_receive(Receiver *r, BytecodeStream *message, MessageStamp *stamp)
{
    if (!message || !message->tail) {
        LOG_WARNING("message === NULL");
        release_message(message, stamp);
        return;
    }
    if (!stamp) {
        LOG_WARNING("message without stamp dropped.");
        release_message(message, stamp);
        return;
    }
    // The verb names the FIFO; a word of another kind names none.
    const BytecodeNode *verb = message->tail;
    if (verb->kind != bytecode_kinds().atom) {
        LOG_WARNING("message verb is not an atom, message dropped.");
        release_message(message, stamp);
        return;
    }
    Atom *selector = bytecode_word_atom(verb->value);

    FifoEntry *entry;
    {
        FifoLock lock(r);
        // A verb that was never defined still gets a FIFO here, so its messages queue. A disabled
        // FIFO drops them instead.
        Fifo *fifo = fifo_for_locked(r, selector);
        if (!fifo || fifo->disabled) {
            release_message(message, stamp);
            return;
        }
        entry = static_cast<FifoEntry *>(memory_allocate(sizeof(FifoEntry)));
        if (!entry) {
            release_message(message, stamp);
            return;
        }
        *entry = FifoEntry{message, stamp, 0, nullptr, nullptr};
        LOG_TRACE("adding at: %f in fifo: %s", stamp->time, atom_name(selector));
        insert_by_time(fifo, entry);
        // A non-immediate entry stays queued, and the FIFO now owns its message and stamp.
        if (!stamp->immediate)
            return;
        // Taken out again before anyone else can see it: it is applied here, once.
        unlink_entry(fifo, entry);
        entry->applied = 1;
    }
    // Applied after the lock is released, so a handler may send messages to this receiver without
    // locking the mutex it would otherwise still hold.
    r->apply(r, message, stamp);
    // Only the entry is freed; apply has already released its message and stamp.
    memory_free(entry);
}

// Overwrites any target already on the stamp, so is_due then compares against this receiver.
void receiver_receive_as_target(Receiver *r, BytecodeStream *message, MessageStamp *stamp)
{
    if (stamp)
        stamp->target = r;
    receiver_receive(r, message, stamp);
}

// Returns 1 once the FIFO is empty, and 0 when it has no FIFO or its head is not due. Only the
// head is tested, so a due entry behind a head that is not due waits. Example: queued 10, 20, 30
// with now at 25 applies 10 and 20, then returns 0.
int receiver_eval_pending(Receiver *r, Atom *selector, MessageStamp *now)
{
    pthread_mutex_lock(&r->fifo_lock);
    Fifo *fifo = fifo_of(r, selector);
    if (!fifo) {
        pthread_mutex_unlock(&r->fifo_lock);
        LOG_WARNING("fifo for selector '%s' inexistant.", atom_name(selector));
        return 0;
    }
    LOG_TRACE("eval_pending for fifo: '%s'", atom_name(selector));
    for (;;) {
        FifoEntry *entry = fifo->entries;
        if (!entry) {
            pthread_mutex_unlock(&r->fifo_lock);
            return 1;
        }
        LOG_TRACE("current: %f", entry->stamp->time);
        if (!entry->stamp->is_due(entry->stamp, now)) {
            pthread_mutex_unlock(&r->fifo_lock);
            return 0;
        }
        // The handler runs unlocked and may queue more messages; the walk then starts
        // again from the earliest entry.
        unlink_entry(fifo, entry);
        entry->applied = 1;
        pthread_mutex_unlock(&r->fifo_lock);
        r->apply(r, entry->message, entry->stamp);
        memory_free(entry);
        pthread_mutex_lock(&r->fifo_lock);
    }
}

void receiver_eval_all(Receiver *r, MessageStamp *now)
{
    // By position, not with an iterator: a handler may add a FIFO while this runs.
    for (unsigned i = 0;; ++i) {
        MapLookup at;
        {
            FifoLock lock(r);
            at = r->fifos.nth(&r->fifos, i);
        }
        if (!at.found)
            return;
        // Called with the lock released and its result ignored, so each FIFO is evaluated once per
        // pass, including FIFOs added during the pass once their index is reached.
        r->eval_pending(r, static_cast<Fifo *>(at.value)->selector, now);
    }
}

// The entry returned is still linked and owned by its FIFO.
FifoEntry *receiver_peek_pending(Receiver *r, Atom *selector, MessageStamp *limit)
{
    FifoLock lock(r);
    Fifo *fifo = fifo_of(r, selector);
    if (!fifo) {
        LOG_WARNING("fifo for selector '%s' inexistant.", atom_name(selector));
        return nullptr;
    }
    return peek_locked(fifo, limit);
}

FifoEntry *receiver_peek_all(Receiver *r, MessageStamp *limit)
{
    FifoLock lock(r);
    return earliest_locked(r, limit);
}

// Returns 1 and writes the earliest due entry's time when there is one. time_ms may be null when
// only the answer is wanted.
int receiver_next_time(Receiver *r, MessageStamp *limit, double *time_ms)
{
    FifoLock lock(r);
    const FifoEntry *earliest = earliest_locked(r, limit);
    if (earliest && time_ms)
        *time_ms = earliest->stamp->time;
    return earliest != nullptr;
}

// Makes the FIFO when it is missing, so a verb can be enabled before it is defined.
Fifo *receiver_enable_fifo(Receiver *r, Atom *selector)
{
    FifoLock lock(r);
    Fifo *fifo = fifo_for_locked(r, selector);
    if (fifo)
        fifo->disabled = 0;
    return fifo;
}

// Makes no FIFO, so disabling an unknown verb returns null and its later messages still queue.
Fifo *receiver_disable_fifo(Receiver *r, Atom *selector)
{
    FifoLock lock(r);
    Fifo *fifo = fifo_of(r, selector);
    if (fifo)
        fifo->disabled = 1;
    return fifo;
}

// matches is called with the fifo lock held, so it must not call back into this receiver. Matching
// entries are freed after the lock is released, which releases their messages and stamps. The
// count of withdrawn entries is returned.
int receiver_withdraw(Receiver *r, int (*matches)(const MessageStamp *stamp, void *context), void *context)
{
    std::vector<FifoEntry *> withdrawn;
    {
        FifoLock lock(r);
        for (unsigned i = 0;; ++i) {
            const MapLookup at = r->fifos.nth(&r->fifos, i);
            if (!at.found)
                break;
            Fifo *fifo = static_cast<Fifo *>(at.value);
            std::vector<FifoEntry *> chosen;
            if (FifoEntry *head = fifo->entries) {
                FifoEntry *entry = head;
                do {
                    if (!entry->applied && matches(entry->stamp, context))
                        chosen.push_back(entry);
                    entry = entry->next;
                } while (entry != head);
            }
            // Unlinking waits until the walk ends: the walk stops when it returns to head, and
            // unlinking during it could move or remove that head.
            for (FifoEntry *entry : chosen)
                unlink_entry(fifo, entry);
            withdrawn.insert(withdrawn.end(), chosen.begin(), chosen.end());
        }
    }
    for (FifoEntry *entry : withdrawn)
        fifo_entry_free(entry);
    return int(withdrawn.size());
}
