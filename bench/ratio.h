// Benchmarks run in pairs, "<pair>/subject" against "<pair>/baseline", in one process, or as
// one "<pair>/side_by_side" giving both halves' times as counters subject_ns and baseline_ns;
// the shared main prints each pair's ratio and its goal.
#pragma once

#include <benchmark/benchmark.h>

// Records the goal of a pair: the subject should take at most `goal` times the baseline.
int bench_register_goal(const char *pair, double goal);

#define QX_RATIO_GOAL(PAIR, GOAL) \
    static const int qx_ratio_goal_##PAIR = bench_register_goal(#PAIR, (GOAL))

// Records an absolute goal: the subject should take at most `ns` nanoseconds per iteration.
int bench_register_time_goal(const char *pair, double ns);

#define QX_TIME_GOAL(PAIR, NS) \
    static const int qx_time_goal_##PAIR = bench_register_time_goal(#PAIR, (NS))
