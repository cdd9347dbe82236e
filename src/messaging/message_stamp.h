// The stamp a message travels with: its time on the demo clock, its target, and whether it is
// applied at once. Receivers queue by it; the dispatcher hands its target to the handler.
#pragma once

#include "core/memory.h"

struct MessageStamp : ObjectHeader {
    int (*is_due)(MessageStamp *s, const MessageStamp *now);
    void *target;     // the receiver the message is for; the handler's first argument
    double time;      // milliseconds on the demo clock
    int immediate;    // applied the moment it is queued
};

// A stamp with no target, time 0, not immediate.
MessageStamp *MessageStamp_new(MessageStamp *memory);
// A new stamp with the same target, time and immediacy, and the same fields past them when
// the stamp is of a derived kind; null for a null stamp.
MessageStamp *message_stamp_copy(const MessageStamp *stamp);
// 1 for the same stamp; 0 when both have targets and they differ; else s.time <= now.time.
int message_stamp_is_due(MessageStamp *s, const MessageStamp *now);
