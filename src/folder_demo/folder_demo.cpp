// The folder demo's effects: the chain polls the song, demo.toml and the timeline before it
// draws, so a saved file is read at the next frame, and draws the text of a live run over the
// picture after; the passes see the timeline's tracks as uniforms and the demo's buffers and
// images as channels.
#include "folder_demo/folder_demo.h"

#include "audio/soundtrack/music_analysis.h"
#include "audio/soundtrack/soundtrack.h"
#include "core/diagnostics.h"
#include "folder_demo/remote_control.h"
#include "host/timeline.h"
#include "platform/file_watch.h"
#include "video/adapters/opengl/opengl_chain.h"
#include "video/shader/shader_effect.h"
#include "video/shader/shader_sources.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <GL/gl.h>

#include <algorithm>
#include <sstream>
#include <string>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_FOLDER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_FOLDER);

// The chain of passes, with the timeline it polls each frame (null: none). Its own compute
// is kept behind it.
struct FolderChain : ChainedOpenGLVideoEffect {
    EffectCompute chain_compute;
    Timeline *timeline;
    FolderDemo *folder;  // analyses the music before each frame
    bool live;           // the folder's files polled and its text drawn over the picture
};

namespace {

void folder_chain_compute(CoreEffect *base, void *frame, double time_ms)
{
    FolderChain *chain = static_cast<FolderChain *>(base);
    if (chain->live)
        chain->folder->poll_live(time_ms);
    if (chain->timeline)
        chain->timeline->poll(chain->timeline, time_ms);
    chain->folder->update_music(time_ms);
    chain->chain_compute(chain, frame, time_ms);
    if (chain->live)
        chain->folder->draw_overlay(time_ms);
}

// Muted from the timeline, the chain still reads a saved timeline and takes its messages,
// among them the one that switches it on again.
void folder_chain_muted(CoreEffect *base, void *frame, double time_ms)
{
    FolderChain *chain = static_cast<FolderChain *>(base);
    if (chain->live)
        chain->folder->poll_live(time_ms);
    if (chain->timeline)
        chain->timeline->poll(chain->timeline, time_ms);
    effect_compute_muted(chain, frame, time_ms);
    if (chain->live)
        chain->folder->draw_overlay(time_ms);
}

// A message to the demo due at once, before anything the timeline queued.
void deliver_now(Demo *demo, const std::string &text)
{
    double time_ms = 0;
    BytecodeStream *message = nullptr;
    char error[256];
    if (timeline_parse_line(("0 " + text).c_str(), &time_ms, &message, error, sizeof error) != 1) {
        LOG_ERROR("'%s': %s", text.c_str(), error);
        return;
    }
    MessageStamp *stamp = object_new<MessageStamp>(nullptr);
    if (!stamp) {
        object_retire(message);
        return;
    }
    MessageStamp_new(stamp);
    stamp->time = -1.0;
    demo->deliver(demo, message, stamp);  // takes both
}

std::string address_of(CoreEffect *effect)
{
    return std::string("/") + atom_name(effect->effect_class->name) + "/" + atom_name(effect->instance);
}

}  // namespace

std::string timeline_path(const DemoManifest &manifest)
{
    return manifest.timeline.empty() ? manifest.folder + "/demo.timeline" : manifest.timeline;
}

double folder_demo_song_length_ms(const char *path)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (!file) {
        diagnostic(path, 0, DIAGNOSTIC_ERROR, "the song can't be read: %s", sf_strerror(nullptr));
        return -1;
    }
    sf_close(file);
    if (info.samplerate <= 0 || info.frames <= 0) {
        diagnostic(path, 0, DIAGNOSTIC_ERROR, "the song holds no sound");
        return -1;
    }
    return double(info.frames) * 1000.0 / info.samplerate;
}

FolderDemo::FolderDemo() = default;

FolderDemo::~FolderDemo()
{
    if (demo_) {
        if (demo_->video_effect == chain_)
            demo_->set_video_effect(demo_, nullptr);
        if (demo_->audio_effect == song_)
            demo_->set_audio_effect(demo_, nullptr);
    }
    if (timeline_)
        object_retire(timeline_);
    if (chain_)
        object_retire(chain_);  // and the passes it owns
    if (song_)
        object_retire(song_);
}

// A shader effect for each pass, seeing the timeline's tracks; false (none made) when one
// can't be made.
std::unique_ptr<ShaderSources> FolderDemo::make_sources(const DemoManifest &manifest)
{
    auto sources = std::make_unique<ShaderSources>();
    if (!manifest.song.empty()) {
        sources->add_values("music", MusicAnalysis::MUSIC_WIDTH, 2, false);
        for (const char *fft : {"texFFT", "texFFTSmoothed", "texFFTIntegrated"})
            sources->add_values(fft, MusicAnalysis::BINS, 1, true);
    }
    for (const DemoBuffer &buffer : manifest.buffers)
        sources->add_buffer(buffer.name, buffer.floating, buffer.width, buffer.height);
    for (const DemoImage &image : manifest.images) {
        std::string error;
        if (!sources->add_image(image.name, image.path, &error)) {
            diagnostic(image.path.c_str(), 0, DIAGNOSTIC_ERROR, "%s", error.c_str());
            return nullptr;
        }
    }
    return sources;
}

bool FolderDemo::make_passes(const DemoManifest &manifest, ShaderSources *sources, std::vector<CoreEffect *> *passes)
{
    if (manifest.passes.size() > size_t(CHAINED_OPENGL_LINKS_MAX)) {
        diagnostic(manifest.folder.c_str(), 0, DIAGNOSTIC_ERROR, "a demo has at most %d passes, not %d",
                   int(CHAINED_OPENGL_LINKS_MAX), int(manifest.passes.size()));
        return false;
    }
    for (const DemoPass &pass : manifest.passes) {
        ShaderVideoEffect *shader = ShaderVideoEffect_new(nullptr, pass.shader.c_str());
        if (!shader) {
            for (CoreEffect *made : *passes)
                object_retire(made);
            passes->clear();
            return false;
        }
        if (timeline_)
            shader->tracks = timeline_->tracks;
        const char *channels[4] = {};
        for (size_t i = 0; i < pass.channels.size() && i < 4; i++)
            channels[i] = pass.channels[i].c_str();
        shader_effect_set_sources(shader, sources, pass.output.c_str(), channels);
        passes->push_back(shader);
    }
    return true;
}

// The timeline's names for the passes (the manifest's), the song and the chain, and the
// addresses a rewind switches on.
void FolderDemo::name_addresses(const DemoManifest &manifest)
{
    addresses_.clear();
    if (timeline_)
        timeline_forget_names(timeline_);
    for (int i = 0; i < chain_->count; i++) {
        addresses_.push_back(address_of(chain_->links[i]));
        if (timeline_)
            timeline_name_address(timeline_, ("/effect/" + manifest.passes[size_t(i)].name).c_str(),
                                  address_of(chain_->links[i]).c_str());
    }
    addresses_.push_back(address_of(chain_));
    if (song_)
        addresses_.push_back(address_of(song_));
    if (!timeline_)
        return;
    if (song_ && !timeline_name_address(timeline_, "/effect/song", address_of(song_).c_str()))
        diagnostic(timeline_->path, 0, DIAGNOSTIC_WARNING,
                   "a pass is named 'song': /effect/song is that pass, not the song");
    if (!timeline_name_address(timeline_, "/effect/demo", address_of(chain_).c_str()))
        diagnostic(timeline_->path, 0, DIAGNOSTIC_WARNING,
                   "a pass is named 'demo': /effect/demo is that pass, not the whole chain");
}

bool FolderDemo::install(Demo *demo, const DemoManifest &manifest, bool watch)
{
    demo_ = demo;
    live_ = watch;
    manifest_ = manifest;
    length_ms_ = manifest.length_s > 0 ? manifest.length_s * 1000.0 : -1;
    if (!manifest.song.empty()) {
        const double song_ms = folder_demo_song_length_ms(manifest.song.c_str());
        if (song_ms < 0)
            return false;
        if (length_ms_ < 0)
            length_ms_ = song_ms;
    }

    chain_ = object_new<FolderChain>(nullptr);
    if (!chain_)
        return false;
    ChainedOpenGLVideoEffect_new(chain_);
    chain_->chain_compute = chain_->compute;
    chain_->compute = folder_chain_compute;
    chain_->muted_compute = folder_chain_muted;
    // Without a timeline file the demo still has its tracks (set from outside) and names
    // (for messages from outside); a recording makes the file.
    const bool timeline_file = !manifest.timeline.empty();
    timeline_ = Timeline_new(nullptr, demo, timeline_path(manifest).c_str(), watch && timeline_file);
    if (!timeline_)
        return false;
    sources_ = make_sources(manifest);
    std::vector<CoreEffect *> passes;
    if (!sources_ || !make_passes(manifest, sources_.get(), &passes) ||
        !chain_->replace_links(chain_, passes.data(), int(passes.size()))) {
        for (CoreEffect *pass : passes)
            object_retire(pass);
        return false;
    }
    if (!manifest.song.empty()) {
        song_ = SoundtrackAudioEffect_new(nullptr, manifest.song.c_str(), 0);
        if (!song_)
            return false;
    }
    name_addresses(manifest);
    chain_->folder = this;
    chain_->live = watch;
    if (song_) {
        music_ = std::make_unique<MusicAnalysis>();
        // A render without sound never opens the song; its pictures still see the music.
        if (demo->disk_mode && demo->no_sound && !song_->open(song_))
            return false;
    }
    demo->set_video_effect(demo, chain_);
    demo->set_audio_effect(demo, song_);
    if (timeline_file) {
        chain_->timeline = timeline_;
        if (!timeline_->load(timeline_, -1.0))
            return false;
    }
    const std::string manifest_path = manifest.folder + "/" + DEMO_MANIFEST_FILE;
    struct stat info;
    if (watch && stat(manifest_path.c_str(), &info) == 0)
        manifest_watch_ = std::make_unique<FileWatch>(manifest_path);
    if (watch && song_)
        song_watch_ = std::make_unique<FileWatch>(manifest.song);
    LOG_INFO("'%s': %d passes, %s, %s.", manifest.folder.c_str(), int(manifest.passes.size()),
             manifest.song.empty() ? "no song" : manifest.song.c_str(),
             manifest.timeline.empty() ? "no timeline" : manifest.timeline.c_str());
    return true;
}

void FolderDemo::poll_live(double time_ms)
{
    poll_files();
    if (remote_)
        remote_->poll(time_ms);
}

void FolderDemo::forget_live()
{
    if (timeline_)
        timeline_->tracks->clear_live();
}

void FolderDemo::poll_files()
{
    if (song_watch_ && song_watch_->changed()) {
        if (soundtrack_reload(song_))
            diagnostic(song_->path, 0, DIAGNOSTIC_PLAIN, "reloaded");
        else
            diagnostic(song_->path, 0, DIAGNOSTIC_NOTE, "the song plays on as it was.");
    }
    poll_manifest();
}

void FolderDemo::poll_manifest()
{
    if (!manifest_watch_ || !manifest_watch_->changed())
        return;
    const std::string path = manifest_.folder + "/" + DEMO_MANIFEST_FILE;
    DemoManifest fresh;
    if (!demo_manifest_read(manifest_.folder, &fresh)) {
        diagnostic(path.c_str(), 0, DIAGNOSTIC_NOTE, "the demo goes on as it was.");
        return;
    }
    if (fresh.name != manifest_.name || fresh.width != manifest_.width || fresh.height != manifest_.height ||
        fresh.fps != manifest_.fps || fresh.song != manifest_.song || fresh.timeline != manifest_.timeline ||
        fresh.length_s != manifest_.length_s)
        diagnostic(path.c_str(), 0, DIAGNOSTIC_NOTE,
                   "its name, size, fps, length, song and timeline take effect when the demo starts again.");
    if (fresh.passes == manifest_.passes && fresh.buffers == manifest_.buffers && fresh.images == manifest_.images)
        return;
    // New passes over new sources: the old passes, and then their sources, go once the new
    // ones are in place.
    std::unique_ptr<ShaderSources> sources = make_sources(fresh);
    std::vector<CoreEffect *> passes;
    if (!sources || !make_passes(fresh, sources.get(), &passes) ||
        !chain_->replace_links(chain_, passes.data(), int(passes.size()))) {
        for (CoreEffect *pass : passes)
            object_retire(pass);
        diagnostic(path.c_str(), 0, DIAGNOSTIC_NOTE, "the passes are left as they were.");
        return;
    }
    sources_ = std::move(sources);
    manifest_.passes = fresh.passes;
    manifest_.buffers = fresh.buffers;
    manifest_.images = fresh.images;
    name_addresses(manifest_);
    // The timeline's messages reach the passes now there, those of the past at once.
    if (timeline_)
        timeline_requeue(timeline_);
    diagnostic(path.c_str(), 0, DIAGNOSTIC_PLAIN, "reloaded (%d passes)", int(passes.size()));
}

double FolderDemo::length_ms() const
{
    return length_ms_;
}

void FolderDemo::clear_buffers()
{
    if (sources_)
        sources_->clear();
    if (music_)
        music_->reset();
}

void FolderDemo::update_music(double time_ms)
{
    if (!music_ || !sources_)
        return;
    // The main thread is the one that replaces and frees what the song plays, so what it
    // reads here stays while it reads.
    music_->analyse(song_->played.load(), time_ms);
    sources_->set_values("music", music_->music().data());
    sources_->set_values("texFFT", music_->fft().data());
    sources_->set_values("texFFTSmoothed", music_->smoothed().data());
    sources_->set_values("texFFTIntegrated", music_->integrated().data());
}

void FolderDemo::rewind()
{
    clear_buffers();
    for (const std::string &address : addresses_)
        deliver_now(demo_, address + " set-mode integer:0");
    if (song_)
        deliver_now(demo_, address_of(song_) + " gain float:1");
    if (timeline_)
        timeline_requeue(timeline_);
}

void FolderDemo::draw_overlay(double time_ms)
{
    if (!live_)
        return;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int size = std::max(12, viewport[3] / 40);
    int top = viewport[1] + viewport[3] - size / 2;
    if (info_lines_)
        top -= overlay_.draw(info_lines_(time_ms), 0xFFFFFF, viewport[0] + size / 2, top, size) + size / 2;
    // The first errors of each shader that failed to load: the last good one draws beneath.
    std::vector<std::string> errors;
    for (int i = 0; i < chain_->count; i++) {
        const ShaderVideoEffect *shader = static_cast<const ShaderVideoEffect *>(chain_->links[i]);
        std::istringstream lines(shader->errors);
        std::string line;
        for (int n = 0; n < 4 && std::getline(lines, line); n++)
            errors.push_back(line);
    }
    overlay_.draw(errors, 0xFF8080, viewport[0] + size / 2, top, size);
}
