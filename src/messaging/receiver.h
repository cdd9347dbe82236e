// Receivers: time-stamped messages queued per verb in FIFOs ordered by time, and applied
// through the receiver's dispatcher when they fall due.
#pragma once

#include "core/intmap.h"
#include "messaging/dispatcher.h"
#include "messaging/message_stamp.h"

#include <pthread.h>

// A queued message; it owns its message and stamp until it is applied.
struct FifoEntry {
    BytecodeStream *message;
    MessageStamp *stamp;
    int applied;
    FifoEntry *next;  // towards later entries; the latest's next is the earliest
    FifoEntry *prev;  // towards earlier entries; the earliest's prev is the latest
};

struct Fifo : ObjectHeader {
    Atom *selector;
    FifoEntry *entries;  // ring, on the earliest entry; null when empty
    int disabled;
};

// Ownership: receive and apply take the message and the stamp and release both, whether
// the message is applied, queued until it is applied, or dropped.
struct Receiver : ObjectHeader {
    Dispatcher dispatcher;
    IntMap fifos;  // verb atom -> Fifo *

    // Defines the verb's handler (see VerbDescription) and creates its FIFO.
    void (*define)(Receiver *r, Atom *verb, BytecodeStream *signature, void *function);
    void (*apply)(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
    int (*eval_pending)(Receiver *r, Atom *selector, MessageStamp *now);
    void (*eval_all)(Receiver *r, MessageStamp *now);
    FifoEntry *(*peek_pending)(Receiver *r, Atom *selector, MessageStamp *limit);
    FifoEntry *(*peek_all)(Receiver *r, MessageStamp *limit);
    void (*receive)(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
    Fifo *(*enable_fifo)(Receiver *r, Atom *selector);
    Fifo *(*disable_fifo)(Receiver *r, Atom *selector);

    // Guards the FIFOs: messages may be queued on one thread while another evaluates them.
    // Handlers run outside it, so they may send to their own receiver.
    pthread_mutex_t fifo_lock;
};

// A receiver whose receive first makes the receiver the stamp's target.
Receiver *Receiver_new(Receiver *memory);
// The release hook of a receiver, for derived records that install their own.
int receiver_release(void *receiver);

// The selector's FIFO, created empty and enabled when there is none.
Fifo *add_fifo(Receiver *r, Atom *selector);

void receiver_define(Receiver *r, Atom *verb, BytecodeStream *signature, void *function);
void receiver_apply(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
// Queues the message in its verb's FIFO by time (ties: newest first); an immediate message
// is applied at once.
void receiver_receive(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
// receiver_receive after setting the stamp's target to r.
void receiver_receive_as_target(Receiver *r, BytecodeStream *message, MessageStamp *stamp);
// Applies the FIFO's messages that are due by now, earliest first, and frees their entries.
// 1 when the FIFO is left empty, 0 when an entry is not due yet or there is no FIFO.
int receiver_eval_pending(Receiver *r, Atom *selector, MessageStamp *now);
void receiver_eval_all(Receiver *r, MessageStamp *now);
// The earliest pending entry due by limit, or null. The entry stays valid until the
// receiver is evaluated or withdrawn from again, on any thread: a receiver that another
// thread may reach reads the time alone, with receiver_next_time.
FifoEntry *receiver_peek_pending(Receiver *r, Atom *selector, MessageStamp *limit);
// Over every FIFO, the pending entry with the smallest time (the first found on a tie).
FifoEntry *receiver_peek_all(Receiver *r, MessageStamp *limit);
// The time of the entry peek_all finds, read while the FIFOs are locked, in *time_ms; 0 and
// *time_ms unchanged when there is none.
int receiver_next_time(Receiver *r, MessageStamp *limit, double *time_ms);
Fifo *receiver_enable_fifo(Receiver *r, Atom *selector);
// Messages for a disabled FIFO are released unread; null when the selector has no FIFO.
Fifo *receiver_disable_fifo(Receiver *r, Atom *selector);

// Takes every pending message whose stamp matches out of the FIFOs and releases it unread;
// returns how many. Safe while another thread evaluates the receiver.
int receiver_withdraw(Receiver *r, int (*matches)(const MessageStamp *stamp, void *context), void *context);
