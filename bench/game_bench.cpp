// One playing frame of level 2 (the game's video hook: game_update with the world's motion
// and agents, its drawing with the pickups and the carried dash pickups, and the HUD), in an
// offscreen OpenGL context: against the same geometry drawn as one prepared array (what the
// rasteriser costs whatever the game does), and as the main thread's CPU time per frame.
#include "ratio.h"

#include "game/game.h"
#include "game/world.h"
#include "platform/heap.h"
#include "video/kgo.h"

#include <GL/gl.h>

#include <time.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

bool open_context()
{
    static const bool opened = [] {
        platform_keep_freed_memory();  // as the program does at start-up
        if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        return kgo_open("sdlgl", "game-bench", 800, 600) != 0;
    }();
    return opened;
}

// The game on level 2 as main installs it, on the frame clock of a disk run without sound;
// closed and retired with the object.
class Level2Game {
public:
    Level2Game()
    {
        Demo *demo = demo_get();
        demo->no_sound = 1;
        demo->disk_mode = 1;
        video_ = GameVideoEffect_new(nullptr);
        video_->open(video_);
        video_->configure(video_, nullptr);
        MapGame *game = the_game.load();
        if (!game || game->map.width == 0)
            return;
        game->initialised = 1;
        game->state = GAME_SCREEN_PLAYING;
        game->state_change = 0;  // drop the title game_create asked for
        game->state_entered_ms = 0;
        // Play time restarts with the level, as a new game's does: left over from another
        // benchmark, the level would start at that time and the camera stay unzoomed until
        // play caught up with it.
        game->play_time_ms = 0;
        game->level_start_ms = 0;
        game->level = 2;
        game->next_level = 2;
        game->level_pending = 1;
        avatar_reset(game);
        game->avatar.position = {0.0f, 10.0f};
        game->map_offset = {0.0f, 10.0f};
        ready_ = true;
    }
    ~Level2Game()
    {
        video_->close(video_);
        object_retire(video_);
    }
    bool ready() const { return ready_; }
    bool still_playing_level2() const
    {
        MapGame *game = the_game.load();
        return game && game->state == GAME_SCREEN_PLAYING && game->level == 2;
    }
    void frame()
    {
        time_ += 20.0;
        video_->compute(video_, nullptr, time_);
    }

private:
    GameVideoEffect *video_ = nullptr;
    double time_ = 0;
    bool ready_ = false;
};

// Frames of 20 ms until the level's camera has zoomed in, with half a second to spare.
constexpr int LEVEL2_SETTLING_FRAMES = 125;

double monotonic_seconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Where a frame's real time goes, as counters of the benchmark: the calling thread's part
// until glFlush has handed the frame to llvmpipe's rasteriser threads (<name>_serial_us), and
// theirs until glFinish returns (<name>_raster_us). The machine's fast and slow modes move
// them differently.
class FrameSplit {
public:
    template <class Draw>
    void measure(Draw draw)
    {
        const double start = monotonic_seconds();
        draw();
        glFlush();
        const double flushed = monotonic_seconds();
        glFinish();
        serial_s_ += flushed - start;
        raster_s_ += monotonic_seconds() - flushed;
        ++frames_;
    }
    // Real time per frame, in nanoseconds.
    double frame_ns() const { return frames_ ? (serial_s_ + raster_s_) / double(frames_) * 1e9 : 0.0; }
    void report(benchmark::State &state, const std::string &name) const
    {
        if (frames_ == 0)
            return;
        state.counters[name + "_ns"] = frame_ns();
        state.counters[name + "_serial_us"] = serial_s_ / double(frames_) * 1e6;
        state.counters[name + "_raster_us"] = raster_s_ / double(frames_) * 1e6;
    }

private:
    double serial_s_ = 0;
    double raster_s_ = 0;
    long frames_ = 0;
};

// After open_context: the game needs its context to open.
bool start(benchmark::State &state, Level2Game &game)
{
    if (!game.ready()) {
        state.SkipWithError("the map data/map2.png is missing (run from the source root)");
        return false;
    }
    // The first frames load the level, make the static drawing resources and zoom the camera
    // in (2 s of play): what follows are the frames a player sees for the rest of the level.
    for (int i = 0; i < LEVEL2_SETTLING_FRAMES; i++)
        game.frame();
    glFinish();
    return true;
}

// One vertex of the prepared array: window coordinates and colour, as feedback gives them.
struct FeedbackVertex {
    GLfloat x, y, z, r, g, b, a;
};

// The triangles a playing frame sends to the rasteriser, caught with OpenGL's feedback mode
// (polygons as fans of triangles, in window coordinates, with their colours). Lines, points
// and pixel rectangles are left out; textures are not sampled, so glyphs come out as the
// filled quads they are drawn on.
std::vector<FeedbackVertex> capture_frame_geometry(Level2Game &game)
{
    std::vector<GLfloat> buffer(size_t(1) << 22);
    GLint count = -1;
    while (count < 0 && buffer.size() <= (size_t(1) << 26)) {
        glFeedbackBuffer(GLsizei(buffer.size()), GL_3D_COLOR, buffer.data());
        glRenderMode(GL_FEEDBACK);
        game.frame();
        count = glRenderMode(GL_RENDER);
        if (count < 0)
            buffer.resize(buffer.size() * 2);
    }
    std::vector<FeedbackVertex> triangles;
    const size_t floats_per_vertex = 7;
    for (GLint at = 0; at < count;) {
        const GLint token = GLint(buffer[size_t(at++)]);
        if (token == GL_POLYGON_TOKEN) {
            const GLint n = GLint(buffer[size_t(at++)]);
            const auto vertex = [&](GLint i) {
                const GLfloat *v = &buffer[size_t(at) + size_t(i) * floats_per_vertex];
                return FeedbackVertex{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
            };
            for (GLint i = 1; i + 1 < n; i++) {
                triangles.push_back(vertex(0));
                triangles.push_back(vertex(i));
                triangles.push_back(vertex(i + 1));
            }
            at += n * GLint(floats_per_vertex);
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            at += 2 * GLint(floats_per_vertex);
        } else if (token == GL_POINT_TOKEN || token == GL_BITMAP_TOKEN || token == GL_DRAW_PIXEL_TOKEN ||
                   token == GL_COPY_PIXEL_TOKEN) {
            at += GLint(floats_per_vertex);
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            at += 1;
        } else {
            break;  // not a token: the buffer is not what feedback writes
        }
    }
    return triangles;
}

// The same geometry as one prepared array: a clear, then one draw call of coloured triangles
// in window coordinates. Opaque and without depth: the floor of what these triangles cost.
class PreparedArray {
public:
    explicit PreparedArray(std::vector<FeedbackVertex> triangles) : triangles_(std::move(triangles)) {}

    // Sets the array's state over the game's, and has OpenGL take it in with a triangle of
    // no area, so that its frame pays for no state change, as a program drawing only it.
    void enter()
    {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, 800, 0, 600, 0, -1);  // window coordinates, depth 0 near and 1 far
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(FeedbackVertex), &triangles_[0].x);
        glColorPointer(4, GL_FLOAT, sizeof(FeedbackVertex), &triangles_[0].r);
        const GLuint no_area[3] = {0, 0, 0};
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, no_area);
    }
    void frame()
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles_.size()));
    }
    // Gives the game its state back.
    void leave()
    {
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glPopClientAttrib();
        glPopAttrib();
    }
    size_t triangle_count() const { return triangles_.size() / 3; }

private:
    std::vector<FeedbackVertex> triangles_;
};

// The playing frame and the prepared array of its geometry, one after the other in each
// iteration: this machine swings between a fast and a slow mode for seconds at a time, and
// pairs measured one after the other would each catch a different mode. The pair's figures
// are the counters subject_ns and baseline_ns.
void level2_frame_side_by_side(benchmark::State &state)
{
    if (!open_context()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    Level2Game game;
    if (!start(state, game))
        return;
    game.frame();
    PreparedArray baseline(capture_frame_geometry(game));
    if (baseline.triangle_count() == 0) {
        state.SkipWithError("feedback caught no triangles");
        return;
    }
    // The rasteriser compiles its code for the array's state on first use.
    baseline.enter();
    baseline.frame();
    baseline.leave();
    glFinish();
    FrameSplit subject, prepared;
    for (auto _ : state) {
        subject.measure([&] { game.frame(); });
        baseline.enter();
        prepared.measure([&] { baseline.frame(); });
        baseline.leave();
    }
    subject.report(state, "subject");
    prepared.report(state, "baseline");
    state.counters["triangles"] = double(baseline.triangle_count());
    if (!game.still_playing_level2())
        state.SkipWithError("the frames left level 2");
}

double thread_cpu_seconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The main thread's own CPU time per playing frame: the game's update and drawing calls and
// the share of OpenGL's work that runs on the calling thread, but not the rasteriser's
// threads, which the project does not control. The prepared array's own, taken in turns with
// it, is the counter prepared_array_us: the floor at the machine's speed of the moment.
void level2_frame_cpu(benchmark::State &state)
{
    if (!open_context()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    Level2Game game;
    if (!start(state, game))
        return;
    game.frame();
    PreparedArray baseline(capture_frame_geometry(game));
    double baseline_s = 0;
    long frames = 0;
    for (auto _ : state) {
        const double start_s = thread_cpu_seconds();
        game.frame();
        glFinish();
        state.SetIterationTime(thread_cpu_seconds() - start_s);
        if (baseline.triangle_count() == 0)
            continue;
        baseline.enter();
        const double baseline_start_s = thread_cpu_seconds();
        baseline.frame();
        glFinish();
        baseline_s += thread_cpu_seconds() - baseline_start_s;
        baseline.leave();
        ++frames;
    }
    if (frames > 0)
        state.counters["prepared_array_us"] = baseline_s / double(frames) * 1e6;
    if (!game.still_playing_level2())
        state.SkipWithError("the frames left level 2");
}

}  // namespace

// llvmpipe draws on threads of its own: compare real time. The frame against its own
// geometry in one array: what the game adds to the rasteriser's work. This shared machine
// swings between speeds for seconds at a time, so each figure is the median of five runs.
constexpr int LEVEL2_REPETITIONS = 5;
BENCHMARK(level2_frame_side_by_side)
    ->Name("level2_frame/side_by_side")
    ->UseRealTime()
    ->Repetitions(LEVEL2_REPETITIONS);
QX_RATIO_GOAL(level2_frame, 1.3);
BENCHMARK(level2_frame_cpu)
    ->Name("level2_frame_main_thread_cpu/subject")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(LEVEL2_REPETITIONS);
QX_TIME_GOAL(level2_frame_main_thread_cpu, 0.5e6);
