// Shared main of the kernel benchmarks: each kernel is timed as
// "<kernel>/qelm/<args>" beside its anchor "<kernel>/<anchor>/<args>" in the
// same run, and after the usual table the program prints, for every such
// pair, the engine's time over the anchor's.
#ifndef BENCH_BENCH_RATIO_H
#define BENCH_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace benchratio {

// Records the real time per iteration of every run while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        /* With repetitions the median stands for the benchmark. */
        for (const Run &r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            if (r.run_type == Run::RT_Iteration && !medians_.count(r.run_name.str()))
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
                medians_.insert(r.run_name.str());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // "<kernel>/<who>/<args>": the ratio qelm / who for each anchor.
    void PrintRatios() const
    {
        std::printf("\nratios (qelm time / anchor time, same run):\n");
        for (const auto &[name, t] : times_) {
            size_t a = name.find('/');
            if (a == std::string::npos) continue;
            size_t b = name.find('/', a + 1);
            std::string who = name.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            if (who != "qelm") continue;
            std::string kernel = name.substr(0, a);
            std::string rest = b == std::string::npos ? "" : name.substr(b);
            for (const auto &[other, u] : times_) {
                if (other == name || other.compare(0, a + 1, name, 0, a + 1) != 0) continue;
                size_t ob = other.find('/', a + 1);
                std::string orest = ob == std::string::npos ? "" : other.substr(ob);
                std::string owho = other.substr(a + 1, ob == std::string::npos ? std::string::npos : ob - a - 1);
                if (orest != rest || owho == "qelm" || u <= 0) continue;
                std::printf("  %-40s qelm / %-14s = %6.2f\n", (kernel + rest).c_str(), owho.c_str(), t / u);
            }
        }
    }

    // Further ratios between two of the engine's own runs.
    void PrintPairs(const std::vector<std::pair<std::string, std::string>> &pairs) const
    {
        for (const auto &[a, b] : pairs) {
            auto ia = times_.find(a), ib = times_.find(b);
            if (ia == times_.end() || ib == times_.end() || ib->second <= 0) continue;
            std::printf("  %-40s / %-14s = %6.2f\n", a.c_str(), b.c_str(), ia->second / ib->second);
        }
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

// Pairs of the engine's own runs whose ratio is printed too (a program
// fills it before main runs the benchmarks).
inline std::vector<std::pair<std::string, std::string>> &own_pairs()
{
    static std::vector<std::pair<std::string, std::string>> pairs;
    return pairs;
}

// A scratch directory for generated inputs, removed at exit.
inline const std::filesystem::path &scratch_dir()
{
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qelm_bench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

inline void remove_scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
}

// A size in MB from the environment (QELM_BENCH_MB), or the default.
inline size_t bench_megabytes(size_t dflt)
{
    const char *e = std::getenv("QELM_BENCH_MB");
    long v = e ? std::atol(e) : 0;
    return v > 0 ? (size_t)v : dflt;
}

} // namespace benchratio

#define BENCH_RATIO_MAIN()                                                                                             \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                              \
        benchratio::RatioReporter reporter;                                                                            \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                                                  \
        reporter.PrintRatios();                                                                                        \
        reporter.PrintPairs(benchratio::own_pairs());                                                                  \
        benchmark::Shutdown();                                                                                         \
        benchratio::remove_scratch();                                                                                  \
        return 0;                                                                                                      \
    }

#endif
