// An immediate "set-mode" text message sent through the demo record (compile, route by
// class and instance, dispatch through libffi) against calling set_mode directly.
#include "ratio.h"

#include "host/demo.h"
#include "host/effect.h"

#include <string>

namespace {

void set_mode_message_subject(benchmark::State &state)
{
    Demo *demo = demo_get();
    CoreEffect *effect = CoreEffect_new(nullptr);
    // The instance's atom name makes the route reach this effect alone.
    const std::string instance = atom_name(effect->instance);
    // The first iteration sends "integer:1" and then sets mode to 1, so after any number of sends
    // the effect's muted flag should equal mode, as checked below.
    const std::string off = "integer:1 set-mode " + instance + " route effect route";
    const std::string on = "integer:0 set-mode " + instance + " route effect route";
    int mode = 0;
    for (auto _ : state) {
        // The message alternates, so every send changes the effect's state.
        demo->send(demo, mode ? on.c_str() : off.c_str());
        mode ^= 1;
    }
    if (effect->muted.load() != mode)
        state.SkipWithError("the messages did not reach the effect");
    state.SetItemsProcessed(state.iterations());
    object_retire(effect);
}

void set_mode_message_baseline(benchmark::State &state)
{
    CoreEffect *effect = CoreEffect_new(nullptr);
    int mode = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(effect);
        // Same alternation as the subject: mode 0 passes 1.
        effect->set_mode(effect, mode ? 0 : 1);
        mode ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
    object_retire(effect);
}

}  // namespace

BENCHMARK(set_mode_message_subject)->Name("set_mode_message/subject");
BENCHMARK(set_mode_message_baseline)->Name("set_mode_message/baseline");
// An absolute goal of 5000 ns per message; the ratio against the direct call is printed too, since
// the pair has a baseline.
QX_TIME_GOAL(set_mode_message, 5000.0);
