// main() of every benchmark binary: runs the benchmarks with the console reporter, then
// prints one ratio line for each subject/baseline pair measured in this run.
#include "ratio.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, double> &goals()
{
    static std::map<std::string, double> table;
    return table;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }

    void PrintRatios() const
    {
        bool any = false;
        for (const auto &[name, subject] : times_) {
            const std::string suffix = "/subject";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix))
                continue;
            const std::string pair = name.substr(0, name.size() - suffix.size());
            auto baseline = times_.find(pair + "/baseline");
            if (baseline == times_.end() || baseline->second <= 0)
                continue;
            if (!any)
                printf("\nratios (subject / baseline, CPU time, same run):\n");
            any = true;
            const double ratio = subject / baseline->second;
            auto goal = goals().find(pair);
            if (goal != goals().end())
                printf("  %-40s %6.2fx  (goal <= %.2fx: %s)\n", pair.c_str(), ratio, goal->second,
                       ratio <= goal->second ? "met" : "NOT met");
            else
                printf("  %-40s %6.2fx\n", pair.c_str(), ratio);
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
