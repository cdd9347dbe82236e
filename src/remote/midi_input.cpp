// MIDI through the ALSA sequencer: one client, one writable port, subscribed to every readable
// port but the system's and our own; events read in non-blocking mode.
#include "remote/midi_input.h"

#include "core/log.h"

#include <alsa/asoundlib.h>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_REMOTE_MIDI);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_REMOTE_MIDI);

// Defined here only, so the header needs no ALSA include. It holds the open handle, our client id
// and our port number.
struct MidiInput::Sequencer {
    snd_seq_t *handle = nullptr;
    int client = -1;
    int port = -1;
};

namespace {

// Connects every port that sends (other than the system's and ours) to our port.
int connect_sources(snd_seq_t *handle, int own_client, int own_port)
{
    // Counts only successful connections; a source that refuses is skipped without a word.
    int connected = 0;
    snd_seq_client_info_t *client;
    snd_seq_port_info_t *port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // Starting at -1 makes snd_seq_query_next_client return the first client. The same holds for
    // ports at -1 below.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(handle, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == own_client)
            continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(handle, port) >= 0) {
            // The source port must be readable and must also allow subscriptions to it.
            const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((snd_seq_port_info_get_capability(port) & wanted) != wanted)
                continue;
            // Subscribes our port to events from that source port.
            if (snd_seq_connect_from(handle, own_port, id, snd_seq_port_info_get_port(port)) == 0) {
                LOG_INFO("MIDI: listening to %d:%d (%s).", id, snd_seq_port_info_get_port(port),
                         snd_seq_port_info_get_name(port));
                connected++;
            }
        }
    }
    return connected;
}

}  // namespace

MidiInput::~MidiInput()
{
    // sequencer_ is set only by an open that succeeded, so the handle is valid here.
    if (sequencer_) {
        snd_seq_close(sequencer_->handle);
        delete sequencer_;
    }
}

bool MidiInput::open(const char *client_name, std::string *error)
{
    snd_seq_t *handle = nullptr;
    // Non-blocking mode makes snd_seq_event_input return -EAGAIN on an empty queue instead of
    // waiting, which is how poll stops.
    int result = snd_seq_open(&handle, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (result < 0) {
        *error = std::string("the ALSA sequencer can't be opened: ") + snd_strerror(result);
        return false;
    }
    snd_seq_set_client_name(handle, client_name);
    // The port must be writable and subscribable-for-write so that other clients can connect to it
    // and send to it.
    const int port = snd_seq_create_simple_port(handle, "controls", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        *error = std::string("no sequencer port: ") + snd_strerror(port);
        snd_seq_close(handle);
        return false;
    }
    // Set only once the port exists; a failed open leaves sequencer_ null, and poll and address
    // then do nothing.
    sequencer_ = new Sequencer{handle, snd_seq_client_id(handle), port};
    const int sources = connect_sources(handle, sequencer_->client, port);
    LOG_INFO("MIDI: port %s, %d sources connected.", address().c_str(), sources);
    return true;
}

std::string MidiInput::address() const
{
    return sequencer_ ? std::to_string(sequencer_->client) + ":" + std::to_string(sequencer_->port) : "";
}

void MidiInput::poll(const std::function<void(const MidiControllerChange &)> &handle)
{
    if (!sequencer_)
        return;
    for (;;) {
        snd_seq_event_t *event = nullptr;
        const int result = snd_seq_event_input(sequencer_->handle, &event);
        if (result == -EAGAIN)
            return;
        // -ENOSPC reports an overrun: the lost events are logged, and reading goes on.
        if (result == -ENOSPC) {
            LOG_WARNING("MIDI: events came faster than they were read; some were lost.");
            continue;
        }
        if (result < 0 || !event) {
            LOG_WARNING("MIDI: reading an event failed: %s", snd_strerror(result));
            return;
        }
        // Events of other types are read and dropped.
        if (event->type == SND_SEQ_EVENT_CONTROLLER) {
            MidiControllerChange change;
            // ALSA numbers channels 0 to 15; adding 1 gives the 1 to 16 that MidiControllerChange
            // promises.
            change.channel = event->data.control.channel + 1;
            change.controller = int(event->data.control.param);
            change.value = event->data.control.value;
            change.source = std::to_string(event->source.client) + ":" + std::to_string(event->source.port);
            // Changes outside 0 to 127 are dropped, so a handler only ever sees the ranges the
            // struct documents.
            if (change.controller >= 0 && change.controller < 128 && change.value >= 0 && change.value < 128)
                handle(change);
        }
    }
}
