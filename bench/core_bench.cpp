// Core benchmarks: a log statement below its category's threshold against an empty loop,
// and a draw of the framework's generator against the standard library's MT19937.
#include "ratio.h"

#include "core/log.h"
#include "core/random.h"

#include <random>

LOG_DEFINE_CATEGORY(MOBR_BENCH_QUIET);
LOG_DEFAULT_CATEGORY(MOBR_BENCH_QUIET);

namespace {

// One iteration is one DEBUG statement on a category left at WARNING (the first one
// initialises the category and prints nothing).
void log_below_threshold_subject(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state) {
        LOG_DEBUG("value %d", value);
        benchmark::DoNotOptimize(value);
        benchmark::ClobberMemory();
    }
}

void log_below_threshold_baseline(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::ClobberMemory();
    }
}

void random_next_subject(benchmark::State &state)
{
    random_seed(4357);
    uint32_t sink = 0;
    for (auto _ : state) {
        sink += random_next();
        benchmark::DoNotOptimize(sink);
    }
}

void random_next_baseline(benchmark::State &state)
{
    std::mt19937 engine(4357);
    uint32_t sink = 0;
    for (auto _ : state) {
        sink += engine();
        benchmark::DoNotOptimize(sink);
    }
}

}  // namespace

BENCHMARK(log_below_threshold_subject)->Name("log_below_threshold/subject");
BENCHMARK(log_below_threshold_baseline)->Name("log_below_threshold/baseline");
QX_RATIO_GOAL(log_below_threshold, 2.0);

BENCHMARK(random_next_subject)->Name("random_next/subject");
BENCHMARK(random_next_baseline)->Name("random_next/baseline");
QX_RATIO_GOAL(random_next, 1.0);
