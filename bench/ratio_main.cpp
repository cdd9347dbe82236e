// main() of every benchmark binary: runs the benchmarks with the console reporter, then
// prints one ratio line for each subject/baseline pair measured in this run, whether as two
// benchmarks or as one "<pair>/side_by_side" that times both halves in turn.
#include "ratio.h"

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, double> &goals()
{
    static std::map<std::string, double> table;
    return table;
}

std::map<std::string, double> &time_goals()
{
    static std::map<std::string, double> table;
    return table;
}

double nanoseconds(double time, benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kSecond: return time * 1e9;
    case benchmark::kMillisecond: return time * 1e6;
    case benchmark::kMicrosecond: return time * 1e3;
    default: return time;
    }
}

// Whether name ends in suffix after at least one character of its own.
bool has_suffix(const std::string &name, const std::string &suffix)
{
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "x/subject/iterations:60" -> "x/subject": settings the library appends are not part of
// the pair's name.
std::string pair_name(std::string name)
{
    size_t colon;
    while ((colon = name.rfind(':')) != std::string::npos) {
        const size_t slash = name.rfind('/', colon);
        if (slash == std::string::npos)
            break;
        name.erase(slash);
    }
    return name;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that logs of `make bench` stay plain text.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // A benchmark repeated on purpose (a figure a noisy machine swings) counts by the
            // median of its repetitions, which comes after them.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
                continue;
            // Benchmarks paced by something outside the process (a display server, a device)
            // ask for real time; the others are compared on CPU time.
            // Benchmarks that time themselves (a thread's CPU time, a whole run with its end)
            // report manual time, which the library keeps as the real time.
            std::string name = run.run_name.str();
            bool use_real_time = false;
            for (const std::string suffix : {"/real_time", "/manual_time"}) {
                if (has_suffix(name, suffix)) {
                    name.erase(name.size() - suffix.size());
                    use_real_time = true;
                    break;
                }
            }
            // A pair measured in one loop, its two halves taking turns, gives both figures
            // as counters in nanoseconds.
            const std::string side_by_side = "/side_by_side";
            name = pair_name(name);
            if (has_suffix(name, side_by_side)) {
                const std::string pair = name.substr(0, name.size() - side_by_side.size());
                const auto subject = run.counters.find("subject_ns");
                const auto baseline = run.counters.find("baseline_ns");
                if (subject != run.counters.end() && baseline != run.counters.end()) {
                    times_[pair + "/subject"] = subject->second.value;
                    times_[pair + "/baseline"] = baseline->second.value;
                }
                continue;
            }
            const double time = use_real_time ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            times_[name] = nanoseconds(time, run.time_unit);
        }
    }

    void PrintRatios() const
    {
        bool any = false;
        for (const auto &[name, subject] : times_) {
            const std::string suffix = "/subject";
            if (!has_suffix(name, suffix))
                continue;
            const std::string pair = name.substr(0, name.size() - suffix.size());
            auto baseline = times_.find(pair + "/baseline");
            auto time_goal = time_goals().find(pair);
            if (!any)
                printf("\nratios (subject / baseline, same run; CPU time, or real time where marked so):\n");
            any = true;
            // A figure with an absolute goal and nothing to compare with stands alone.
            if ((baseline == times_.end() || baseline->second <= 0) && time_goal != time_goals().end()) {
                printf("  %-32s %8s  subject %10.1f ns  (goal <= %.0f ns: %s)\n", pair.c_str(), "", subject,
                       time_goal->second, subject <= time_goal->second ? "met" : "NOT met");
                continue;
            }
            if (baseline == times_.end() || baseline->second <= 0)
                continue;
            const double ratio = subject / baseline->second;
            printf("  %-32s %7.2fx  subject %10.1f ns, baseline %10.1f ns", pair.c_str(), ratio, subject,
                   baseline->second);
            auto goal = goals().find(pair);
            if (goal != goals().end())
                printf("  (goal <= %.2fx: %s)", goal->second, ratio <= goal->second ? "met" : "NOT met");
            if (time_goal != time_goals().end())
                printf("  (goal <= %.0f ns: %s)", time_goal->second, subject <= time_goal->second ? "met" : "NOT met");
            printf("\n");
        }
        fflush(stdout);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int bench_register_goal(const char *pair, double goal)
{
    goals()[pair] = goal;
    return 0;
}

int bench_register_time_goal(const char *pair, double ns)
{
    time_goals()[pair] = ns;
    return 0;
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
