// Every verb that the framework's effects, the game's and the examples define has its call
// shape in the table, so that a build without libffi can call it: a verb with a new shape
// fails here, natively, before it fails in a browser.
#include "audio/audio_effect.h"
#include "audio/soundtrack/soundtrack.h"
#include "game/game.h"
#include "host/effect.h"
#include "messaging/dispatcher.h"
#include "scripting/compile.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "video/adapters/opengl/opengl_adapter.h"
#include "video/adapters/opengl/opengl_chain.h"
#include "video/shader/shader_effect.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The verbs of r whose shape no table has, each as "verb (shape)"; *defined counts its verbs.
std::vector<std::string> verbs_without_shape(Receiver *r, int *defined)
{
    std::vector<std::string> missing;
    IntMap *descriptions = &r->dispatcher.definitions.descriptions;
    *defined = descriptions->count(descriptions);
    for (int i = 0; i < *defined; ++i) {
        const auto *d = static_cast<const VerbDescription *>(descriptions->nth(descriptions, unsigned(i)).value);
        if (!d->argumentKinds || !call_shape_find(d->argumentKinds, d->argumentCount)) {
            char shape[128];
            missing.push_back(std::string(atom_name(d->verb)) + " (" +
                              call_shape_name(d->argumentKinds, d->argumentCount, shape, sizeof shape) + ")");
        }
    }
    return missing;
}

struct Maker {
    const char *name;
    CoreEffect *(*make)();
};

// Every kind of effect that defines verbs when it is made, down to the game's.
const Maker makers[] = {
    {"CoreEffect", [] { return CoreEffect_new(nullptr); }},
    {"AudioEffect", []() -> CoreEffect * { return AudioEffect_new(nullptr); }},
    {"ChainedAudioEffect", []() -> CoreEffect * { return ChainedAudioEffect_new(nullptr); }},
    {"OpenGLVideoEffect", []() -> CoreEffect * { return OpenGLVideoEffect_new(nullptr); }},
    {"ChainedOpenGLVideoEffect", []() -> CoreEffect * { return ChainedOpenGLVideoEffect_new(nullptr); }},
    {"SoundtrackAudioEffect",
     []() -> CoreEffect * { return SoundtrackAudioEffect_new(nullptr, "missing-song.wav", 1); }},
    {"ShaderVideoEffect", []() -> CoreEffect * { return ShaderVideoEffect_new(nullptr, "missing.frag"); }},
    {"GameAudioEffect", []() -> CoreEffect * { return GameAudioEffect_new(nullptr); }},
    {"GameVideoEffect", []() -> CoreEffect * { return GameVideoEffect_new(nullptr); }},
};

TEST(VerbShapes, EveryEffectsVerbHasItsCallShape)
{
    for (const Maker &maker : makers) {
        LogCapture capture;
        CoreEffect *effect = maker.make();
        ASSERT_NE(effect, nullptr) << maker.name;
        int defined = 0;
        const std::vector<std::string> missing = verbs_without_shape(effect, &defined);
        EXPECT_GE(defined, 1) << maker.name;  // "set-mode" at least, or the walk saw nothing
        for (const std::string &verb : missing)
            ADD_FAILURE() << maker.name << " defines " << verb << ", a shape the table of call shapes lacks";
        EXPECT_FALSE(capture.contains("Call shape")) << maker.name << "\n" << capture.text();
        object_retire(effect);
    }
}

// The walk above finds a verb of a shape the table lacks, and its definition says so.
TEST(VerbShapes, AVerbOfANewShapeIsFound)
{
    CoreEffect *effect = CoreEffect_new(nullptr);
    ASSERT_NE(effect, nullptr);
    BytecodeStream *signature = compile("double integer", nullptr);
    Dictionary *d = dictionary_instance();
    LogCapture capture;
    effect->define(effect, d->new_atom(d, "odd"), signature, reinterpret_cast<void *>(+[](void *, MessageStamp *) {}));
    object_retire(signature);
    int defined = 0;
    EXPECT_EQ(verbs_without_shape(effect, &defined), std::vector<std::string>{"odd (double integer)"});
    EXPECT_TRUE(capture.contains("Call shape 'double integer' unknown for selector: 'odd'")) << capture.text();
    object_retire(effect);
}

#ifdef QX_PLASMA_PATH
// The examples define their verbs in their own programs: one short disk run says whether a
// definition met a shape the table lacks.
TEST(VerbShapes, ThePlasmaExamplesVerbsHaveTheirCallShapes)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/qx-verb-shapes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const ProcessResult r =
        run_process({QX_PLASMA_PATH, "--window", "disk", "--length", "0.1", "--no-sound"}, {}, 100, pattern);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Call shape"), std::string::npos) << r.err;
}
#endif

}  // namespace
