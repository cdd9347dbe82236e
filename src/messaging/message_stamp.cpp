// Message stamps: making, copying (derived stamps with their own fields) and the due test.
#include "messaging/message_stamp.h"

#include <cstring>

MessageStamp *MessageStamp_new(MessageStamp *memory)
{
    MessageStamp *s = object_new(memory);
    if (!s)
        return nullptr;
    s->is_due = message_stamp_is_due;
    return s;
}

MessageStamp *message_stamp_copy(const MessageStamp *stamp)
{
    if (!stamp)
        return nullptr;
    // A derived stamp keeps its own fields in the copy: whoever stamped a broadcast message
    // can still recognise each receiver's copy of it.
    const unsigned size = stamp->size > sizeof(MessageStamp) ? stamp->size : unsigned(sizeof(MessageStamp));
    MessageStamp *copy = static_cast<MessageStamp *>(object_instantiate(nullptr, size));
    if (!copy)
        return nullptr;
    copy->is_due = stamp->is_due;
    copy->target = stamp->target;
    copy->time = stamp->time;
    copy->immediate = stamp->immediate;
    // A derived record may start its fields in the base's tail padding, so they are taken
    // from the end of the last base field on.
    const size_t own_fields = size_t(reinterpret_cast<const char *>(&stamp->immediate + 1) -
                                     reinterpret_cast<const char *>(stamp));
    if (size > own_fields)
        memcpy(reinterpret_cast<char *>(copy) + own_fields, reinterpret_cast<const char *>(stamp) + own_fields,
               size - own_fields);
    return copy;
}

int message_stamp_is_due(MessageStamp *s, const MessageStamp *now)
{
    if (s == now)
        return 1;
    if (!s || !now)
        return 0;
    if (s->target && now->target && s->target != now->target)
        return 0;
    return s->time <= now->time;
}
