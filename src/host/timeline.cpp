// The timeline: lines checked word by word (the definition compiler itself takes any text),
// addresses, verbs and the kind and count of their arguments checked against the receivers
// there are, and every message stamped with a stamp of its own kind, so that a reload can
// find the messages it queued in any receiver and withdraw them; track keys read into a set
// of tracks that replaces the timeline's only when the whole file is good.
#include "host/timeline.h"

#include "core/diagnostics.h"
#include "core/number_text.h"
#include "platform/file_watch.h"
#include "platform/files.h"
#include "scripting/compile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <map>
#include <string>
#include <vector>

struct TimelineNames {
    std::map<std::string, std::string> addresses;  // alias -> address
    std::string loaded_text;  // the file as its last successful load read it
};

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_TIMELINE);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_TIMELINE);

namespace {

// Ten hours: a time beyond is a typing error rather than a demo.
const double LATEST_S = 36000.0;

// The stamp of a timeline's messages; copies made for a broadcast keep the timeline.
struct TimelineStamp : MessageStamp {
    Timeline *timeline;
};

int timeline_stamp_is_due(MessageStamp *s, const MessageStamp *now)
{
    return message_stamp_is_due(s, now);
}

struct Withdrawal {
    Timeline *timeline;
    double after_ms;
};

int queued_by(const MessageStamp *stamp, void *context)
{
    const Withdrawal *w = static_cast<const Withdrawal *>(context);
    return stamp->is_due == timeline_stamp_is_due &&
           static_cast<const TimelineStamp *>(stamp)->timeline == w->timeline && stamp->time > w->after_ms;
}

bool is_router(const Receiver *r)
{
    return r->receive == router_receive || r->receive == wildcard_router_receive;
}

// Every receiver reachable from root, each once.
void receivers_below(Receiver *root, std::vector<Receiver *> *found)
{
    for (Receiver *seen : *found)
        if (seen == root)
            return;
    found->push_back(root);
    if (!is_router(root))
        return;
    Router *router = static_cast<Router *>(root);
    for (unsigned i = 0;; ++i) {
        const MapLookup at = router->routes.nth(&router->routes, i);
        if (!at.found)
            return;
        if (const Route *route = static_cast<const Route *>(at.value))
            if (route->child)
                receivers_below(route->child, found);
    }
}

Receiver *route_to(Receiver *from, const char *selector)
{
    if (!is_router(from))
        return nullptr;
    Dictionary *d = dictionary_instance();
    Atom *atom = d->get_atom(d, selector);
    if (!atom)
        return nullptr;
    Router *router = static_cast<Router *>(from);
    const MapLookup at = router->routes.get(&router->routes, uintptr_t(atom));
    const Route *route = at.found ? static_cast<const Route *>(at.value) : nullptr;
    return route ? route->child : nullptr;
}

// The kind a timeline word gives its value: the one before its colon, an atom without one.
std::string kind_of_word(const std::string &word)
{
    const size_t colon = word.find(':');
    return colon == std::string::npos ? "atom" : word.substr(0, colon);
}

std::string kind_with_article(const std::string &kind)
{
    return (kind == "atom" || kind == "integer" ? "an " : "a ") + kind;
}

// Whether r answers verb with these arguments (the words after the verb), each of the kind
// the verb takes and as many as it takes; the reason in *why when not. A message of another
// kind would reach the handler as a number of another type, and a missing argument as 0.
bool takes_arguments(Receiver *r, const std::string &verb, const std::vector<std::string> &arguments, std::string *why)
{
    Dictionary *d = dictionary_instance();
    Atom *atom = d->get_atom(d, verb.c_str());
    VerbDefinitions *definitions = &r->dispatcher.definitions;
    const VerbDescription *description = atom ? definitions->get(definitions, atom) : nullptr;
    if (!description) {
        *why = "the receiver there has no verb '" + verb + "'";
        return false;
    }
    std::string kinds;
    for (int i = 0; i < description->argumentCount; i++)
        if (const Atom *kind = verb_argument_kind(description, i))
            kinds += std::string(kinds.empty() ? "" : " ") + atom_name(kind);
    const int given = int(arguments.size());
    if (given != description->argumentCount) {
        const int n = description->argumentCount;
        *why = "'" + verb + "' takes " + std::to_string(n) + (n == 1 ? " argument" : " arguments") +
               (kinds.empty() ? "" : " (" + kinds + ")") + ", not " + std::to_string(given);
        return false;
    }
    for (int i = 0; i < given; i++) {
        const Atom *wanted = verb_argument_kind(description, i);
        const std::string kind = kind_of_word(arguments[size_t(i)]);
        if (wanted && kind != atom_name(wanted)) {
            *why = "'" + verb + "' takes " + kind_with_article(atom_name(wanted)) + " as argument " +
                   std::to_string(i + 1) + " (" + atom_name(wanted) + ":VALUE), not '" + arguments[size_t(i)] +
                   "' (" + kind_with_article(kind) + ")";
            return false;
        }
    }
    return true;
}

// Whether address (without its leading '/') and verb reach a receiver that answers the verb
// with these arguments; the reason in *why when not. "*" reaches every instance; each must
// answer.
bool check_address(Receiver *from, const std::string &address, const std::string &verb,
                   const std::vector<std::string> &arguments, std::string *why)
{
    const size_t slash = address.find('/');
    const std::string selector = address.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : address.substr(slash + 1);
    std::vector<Receiver *> targets;
    if (selector == "*" && is_router(from)) {
        Router *router = static_cast<Router *>(from);
        for (unsigned i = 0;; ++i) {
            const MapLookup at = router->routes.nth(&router->routes, i);
            if (!at.found)
                break;
            if (const Route *route = static_cast<const Route *>(at.value))
                if (route->child)
                    targets.push_back(route->child);
        }
    } else if (Receiver *child = route_to(from, selector.c_str())) {
        targets.push_back(child);
    }
    if (targets.empty()) {
        *why = "nothing answers at '" + selector + "'";
        return false;
    }
    for (Receiver *target : targets) {
        if (!rest.empty()) {
            if (!check_address(target, rest, verb, arguments, why))
                return false;
        } else if (!takes_arguments(target, verb, arguments, why)) {
            return false;
        }
    }
    return true;
}

int failed(char *error, size_t size, const char *format, ...)
{
    if (error && size) {
        va_list args;
        va_start(args, format);
        vsnprintf(error, size, format, args);
        va_end(args);
    }
    return -1;
}

std::vector<std::string> words_of(const char *line)
{
    std::vector<std::string> words;
    const char *at = line;
    while (*at) {
        while (*at == ' ' || *at == '\t')
            at++;
        const char *start = at;
        while (*at && *at != ' ' && *at != '\t')
            at++;
        if (at > start)
            words.emplace_back(start, at);
    }
    return words;
}

// The arguments as the message takes them: "set-mode on" and "set-mode off" are
// "set-mode integer:0" and "set-mode integer:1".
void standard_arguments(const std::string &verb, std::vector<std::string> *arguments)
{
    if (verb != "set-mode" || arguments->size() != 1)
        return;
    std::string &mode = arguments->front();
    if (mode == "on")
        mode = "integer:0";
    else if (mode == "off")
        mode = "integer:1";
}

// The reason a definition word (an argument) is wrong, or "".
std::string argument_problem(const std::string &word)
{
    const size_t colon = word.find(':');
    if (colon == std::string::npos)
        return "";
    const std::string kind = word.substr(0, colon), value = word.substr(colon + 1);
    if (value.empty())
        return "'" + word + "' has no value after its kind";
    if (kind == "atom")
        return "";
    errno = 0;
    char *end = nullptr;
    if (kind == "integer") {
        const long number = strtol(value.c_str(), &end, 10);
        if (*end || errno || number < INT_MIN || number > INT_MAX)
            return "'" + value + "' is not an integer";
        return "";
    }
    if (kind == "float") {
        const float number = strtof(value.c_str(), &end);
        if (*end || errno || !std::isfinite(number))
            return "'" + value + "' is not a number";
        return "";
    }
    return "unknown kind '" + kind + "' in '" + word + "' (atom, integer or float)";
}

// The time word of a line, in ms; -1 with *error set when it is none.
int parse_time(const std::string &word, double *time_ms, char *error, size_t error_size)
{
    char *end = nullptr;
    errno = 0;
    const double seconds = strtod(word.c_str(), &end);
    if (*end || errno || !std::isfinite(seconds))
        return failed(error, error_size, "'%s' is not a time in seconds", word.c_str());
    if (seconds < 0 || seconds > LATEST_S)
        return failed(error, error_size, "the time %s lies outside 0 .. %.0f seconds", word.c_str(), LATEST_S);
    *time_ms = seconds * 1000.0;
    return 1;
}

// Whether a line's words are a track key's (a message's second word is its address).
bool is_key_line(const std::vector<std::string> &words)
{
    return words.size() >= 2 && words[0][0] != '#' && words[1][0] != '/';
}

// A track key line, "TIME NAME VALUE [step|linear|smooth|ramp]" (step when no kind is
// given), added to tracks; false with *why set when it is wrong.
bool read_key(const std::vector<std::string> &words, SyncTracks *tracks, std::string *why)
{
    char error[256];
    double time_ms = 0;
    if (parse_time(words[0], &time_ms, error, sizeof error) < 0) {
        *why = error;
        return false;
    }
    const std::string &name = words[1];
    if (!sync_track_name_is_valid(name, why))
        return false;
    if (words.size() < 3) {
        *why = "the track key '" + name + "' needs a value: TIME NAME VALUE [step|linear|smooth|ramp]";
        return false;
    }
    SyncKey key = {time_ms, 0.0, SYNC_STEP};
    if (!number_text_read(words[2], &key.value)) {
        *why = "'" + words[2] + "' is not a number (the value of the track '" + name + "')";
        return false;
    }
    if (words.size() > 3 && !sync_interpolation_named(words[3], &key.interpolation)) {
        *why = "'" + words[3] + "' is not a way to the next key: step, linear, smooth or ramp";
        return false;
    }
    if (words.size() > 4) {
        *why = "a track key is TIME NAME VALUE [step|linear|smooth|ramp]; '" + words[4] + "' is one word too many";
        return false;
    }
    if (!tracks->add_key(name, key)) {
        *why = "the track '" + name + "' has a key at " + words[0] + " s already";
        return false;
    }
    return true;
}

struct Line {
    int number;
    double time_ms;
    BytecodeStream *message;
    std::string address;  // without its leading '/'
    std::string verb;
};

void release_lines(std::vector<Line> *lines)
{
    for (Line &line : *lines)
        if (line.message)
            object_retire(line.message);
    lines->clear();
}

// A message line's words (its time first) read into *line, the address checked against the
// receivers there are. 1: read; 0: a blank or comment line; -1: wrong, *why says why (quoting
// an address the demo named as written).
int read_message(Timeline *timeline, std::vector<std::string> words, Line *line, std::string *why)
{
    // An address the demo named stands for the one it names; the line is read as if that
    // were written, and its errors still quote what is.
    std::string written_address;
    if (words.size() >= 2) {
        const auto alias = timeline->names->addresses.find(words[1]);
        if (alias != timeline->names->addresses.end()) {
            written_address = words[1];
            words[1] = alias->second;
        }
    }
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    char error[256];
    const int parsed = timeline_parse_line(text.c_str(), &line->time_ms, &line->message, error, sizeof error);
    if (parsed <= 0) {
        *why = error;
        return parsed;
    }
    line->address = words[1].substr(1);
    line->verb = words[2];
    std::vector<std::string> arguments(words.begin() + 3, words.end());
    standard_arguments(line->verb, &arguments);
    if (!check_address(&timeline->demo->router, line->address, line->verb, arguments, why)) {
        *why = (written_address.empty() ? words[1] : written_address) + ": " + *why;
        object_retire(line->message);
        line->message = nullptr;
        return -1;
    }
    return 1;
}

// The text's good lines and its tracks; false when a line is wrong (all reported).
bool read_lines(Timeline *timeline, const std::string &file_text, std::vector<Line> *lines, SyncTracks *tracks)
{
    std::istringstream in(file_text);
    bool ok = true;
    std::string text;
    for (int number = 1; std::getline(in, text); number++) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.find('\0') != std::string::npos) {
            diagnostic(timeline->path, number, DIAGNOSTIC_ERROR, "the line holds a zero byte; is this a text file?");
            ok = false;
            continue;
        }
        std::vector<std::string> words = words_of(text.c_str());
        if (is_key_line(words)) {
            std::string why;
            if (!read_key(words, tracks, &why)) {
                diagnostic(timeline->path, number, DIAGNOSTIC_ERROR, "%s", why.c_str());
                ok = false;
            }
            continue;
        }
        Line line = {number, 0.0, nullptr, {}, {}};
        std::string why;
        const int parsed = read_message(timeline, words, &line, &why);
        if (parsed == 0)
            continue;
        if (parsed < 0) {
            diagnostic(timeline->path, number, DIAGNOSTIC_ERROR, "%s", why.c_str());
            ok = false;
            continue;
        }
        lines->push_back(line);
    }
    if (!ok)
        release_lines(lines);
    return ok;
}

int timeline_release(void *object)
{
    Timeline *timeline = static_cast<Timeline *>(object);
    delete timeline->watch;
    timeline->watch = nullptr;
    delete timeline->tracks;
    timeline->tracks = nullptr;
    delete timeline->names;
    timeline->names = nullptr;
    free(timeline->path);
    timeline->path = nullptr;
    return 1;
}

}  // namespace

int timeline_parse_line(const char *text, double *time_ms, BytecodeStream **message, char *error, size_t error_size)
{
    *message = nullptr;
    std::vector<std::string> words = words_of(text ? text : "");
    if (words.empty() || words[0][0] == '#')
        return 0;
    double line_ms = 0;
    if (parse_time(words[0], &line_ms, error, error_size) < 0)
        return -1;
    if (words.size() < 2)
        return failed(error, error_size, "a message address (/class/instance) follows the time");
    const std::string &address = words[1];
    if (address[0] != '/' || address.size() < 2 || address.back() == '/' || address.find("//") != std::string::npos)
        return failed(error, error_size, "'%s' is not an address like /effect/0", address.c_str());
    if (words.size() < 3)
        return failed(error, error_size, "a verb follows the address");
    if (words[2].find(':') != std::string::npos)
        return failed(error, error_size, "the verb '%s' is a plain word, without a kind", words[2].c_str());
    std::vector<std::string> arguments(words.begin() + 3, words.end());
    standard_arguments(words[2], &arguments);
    words.resize(3);
    words.insert(words.end(), arguments.begin(), arguments.end());
    for (size_t i = 3; i < words.size(); i++) {
        const std::string problem = argument_problem(words[i]);
        if (!problem.empty())
            return failed(error, error_size, "%s", problem.c_str());
    }
    std::string joined;
    for (const std::string &word : words)
        if (&word != &words[0])
            joined += (joined.empty() ? "" : " ") + word;
    String osc = {};
    String_new(&osc);
    osc.set(&osc, joined.c_str());
    BytecodeStream *compiled = compile_osc_string(&osc, nullptr);
    object_retire(&osc);
    if (!compiled)
        return failed(error, error_size, "the message doesn't compile");
    *time_ms = line_ms;
    *message = compiled;
    return 1;
}

namespace {

bool read_file(const char *path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        diagnostic(path, 0, DIAGNOSTIC_ERROR, "couldn't read the timeline: %s", strerror(errno));
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// Withdraws what the timeline queued for later than after_ms, and queues the lines later
// than that; the number queued.
int queue_lines(Timeline *timeline, std::vector<Line> *lines, double after_ms, int *withdrawn)
{
    Withdrawal withdrawal = {timeline, after_ms};
    std::vector<Receiver *> receivers;
    receivers_below(&timeline->demo->router, &receivers);
    *withdrawn = 0;
    for (Receiver *r : receivers)
        *withdrawn += receiver_withdraw(r, queued_by, &withdrawal);

    int queued = 0;
    for (Line &line : *lines) {
        if (!(line.time_ms > after_ms)) {
            object_retire(line.message);
            line.message = nullptr;
            continue;
        }
        TimelineStamp *stamp = object_new<TimelineStamp>(nullptr);
        if (!stamp) {
            LOG_ERROR("%s:%d: out of memory for the message.", timeline->path, line.number);
            continue;
        }
        MessageStamp_new(stamp);
        stamp->is_due = timeline_stamp_is_due;
        stamp->timeline = timeline;
        stamp->time = line.time_ms;
        timeline->demo->deliver(timeline->demo, line.message, stamp);  // takes both
        line.message = nullptr;
        queued++;
    }
    return queued;
}

}  // namespace

int timeline_load(Timeline *timeline, double after_ms)
{
    std::string text;
    std::vector<Line> lines;
    SyncTracks tracks;
    if (!read_file(timeline->path, &text) || !read_lines(timeline, text, &lines, &tracks)) {
        if (timeline->loads)
            diagnostic(timeline->path, 0, DIAGNOSTIC_NOTE, "the timeline is left as it was before.");
        return 0;
    }
    // Replaced, not added to: what this timeline queued for later goes first.
    int withdrawn = 0;
    const int queued = queue_lines(timeline, &lines, after_ms, &withdrawn);
    timeline->names->loaded_text = text;
    timeline->messages = queued;
    timeline->loads++;
    LOG_INFO("'%s': %d messages queued, %d withdrawn.", timeline->path, queued, withdrawn);
    if (!tracks.empty() || !timeline->tracks->empty())
        LOG_INFO("'%s': %d tracks.", timeline->path, int(tracks.names().size()));
    timeline->tracks->replace(tracks);
    return 1;
}

int timeline_requeue(Timeline *timeline)
{
    if (!timeline->loads)
        return 0;
    std::vector<Line> lines;
    SyncTracks tracks;
    if (!read_lines(timeline, timeline->names->loaded_text, &lines, &tracks))
        return 0;  // the receivers the lines reached are gone: reported
    int withdrawn = 0;
    timeline->messages = queue_lines(timeline, &lines, -1.0, &withdrawn);
    return 1;
}

void timeline_poll(Timeline *timeline, double now_ms)
{
    if (!timeline->watch)
        return;
    if (timeline->watch->changed()) {
        LOG_INFO("'%s' was saved: the messages after %.3f s are replaced.", timeline->path, now_ms / 1000.0);
        timeline->load(timeline, now_ms);
    } else if (timeline->watch->stopped()) {
        LOG_WARNING("'%s' won't reload when saved: %s", timeline->path, timeline->watch->error().c_str());
    }
}

Timeline *Timeline_new(Timeline *memory, Demo *demo, const char *path, int watch_file)
{
    Timeline *timeline = object_new(memory);
    if (!timeline)
        return nullptr;
    timeline->release = timeline_release;
    timeline->load = timeline_load;
    timeline->poll = timeline_poll;
    timeline->demo = demo;
    timeline->path = strdup(path ? path : "");
    timeline->tracks = new SyncTracks;
    timeline->names = new TimelineNames;
    if (watch_file) {
        timeline->watch = new FileWatch(timeline->path);
        if (!timeline->watch->watching())
            LOG_WARNING("'%s' won't reload when saved: %s", timeline->path, timeline->watch->error().c_str());
    }
    return timeline;
}

bool timeline_name_address(Timeline *timeline, const char *alias, const char *address)
{
    if (!alias || alias[0] != '/' || !address || address[0] != '/')
        return false;
    return timeline->names->addresses.emplace(alias, address).second;
}

void timeline_forget_names(Timeline *timeline)
{
    timeline->names->addresses.clear();
}

bool timeline_send_now(Timeline *timeline, const std::vector<std::string> &words, std::string *why)
{
    if (words.size() < 2) {
        *why = "a message is an address, a verb and its arguments";
        return false;
    }
    std::vector<std::string> line_words = {"0"};
    line_words.insert(line_words.end(), words.begin(), words.end());
    Line line = {0, 0.0, nullptr, {}, {}};
    if (read_message(timeline, line_words, &line, why) != 1)
        return false;
    MessageStamp *stamp = object_new<MessageStamp>(nullptr);
    if (!stamp) {
        object_retire(line.message);
        *why = "out of memory for the message";
        return false;
    }
    MessageStamp_new(stamp);
    stamp->time = -1.0;  // due at once, before anything queued
    timeline->demo->deliver(timeline->demo, line.message, stamp);  // takes both
    return true;
}

std::string timeline_text_with_takes(const std::string &text, const SyncTracks &tracks)
{
    const auto &recorded = tracks.recorded();
    const auto &spans = tracks.recorded_spans();
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        const std::vector<std::string> words = words_of(line.c_str());
        if (is_key_line(words) && spans.count(words[1])) {
            char error[128];
            double time_ms = 0;
            if (parse_time(words[0], &time_ms, error, sizeof error) == 1 &&
                sync_spans_hold(spans.at(words[1]), time_ms))
                continue;  // a key the take replaces
        }
        out += line + "\n";
    }
    std::vector<std::pair<double, std::string>> keys;
    for (const auto &take : recorded) {
        for (const SyncKey &key : take.second) {
            char written[160];
            snprintf(written, sizeof written, "%.3f %s %.9g %s", key.time_ms / 1000.0, take.first.c_str(), key.value,
                     sync_interpolation_name(key.interpolation));
            keys.emplace_back(key.time_ms, written);
        }
    }
    if (keys.empty())
        return out;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::pair<double, std::string> &a, const std::pair<double, std::string> &b) {
                         return a.first < b.first;
                     });
    if (!out.empty() && out.compare(out.size() - 2, 2, "\n\n") != 0)
        out += "\n";
    out += "# recorded live\n";
    for (const auto &key : keys)
        out += key.second + "\n";
    return out;
}

int timeline_write_takes(Timeline *timeline, std::string *error)
{
    int keys = 0;
    for (const auto &take : timeline->tracks->recorded())
        keys += int(take.second.size());
    if (!keys)
        return 0;
    std::string text;
    bool missing = false;
    if (!platform_read_file(timeline->path, &text, &missing)) {
        *error = std::string("couldn't read it to add the recorded keys: ") + strerror(errno);
        return -1;
    }
    // A new file gets the usual mode; an existing one keeps its own (the rename makes a new file).
    struct stat info;
    const unsigned mode = stat(timeline->path, &info) == 0 ? unsigned(info.st_mode & 07777) : 0644u;
    std::string failed_path;
    int failure = 0;
    if (!platform_replace_file(timeline->path, timeline_text_with_takes(text, *timeline->tracks), mode, &failed_path,
                               &failure)) {
        *error = "couldn't write the recorded keys: " + failed_path + ": " + strerror(failure);
        return -1;
    }
    return keys;
}
