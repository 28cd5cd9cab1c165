// Record files: reading a delimited file of 10 FLOAT fields per record
// beside fgets + std::from_chars (and fgets + strtod) on the same file, at
// =MAX_RECORD_LENGTH 200 and 4000 (the anchors' line buffer takes the same
// size); and the sorted copy of a file of INT keys beside GNU sort,
// single-threaded, run as a process on the same file. The files are made in
// a scratch directory at start (QELM_BENCH_MB sets the delimited file's size
// in MB, 40 by default; QELM_BENCH_SORT_RECORDS the sort's record count, a
// million by default).
#include <spawn.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "engine/api/qelm.h"
#include "recfile/datapipe.h"
#include "recfile/datapipe_ops.h"

extern char **environ;

namespace {

/* The scratch directory's name has capitals: paths are taken as given. */
const bool kCaseKept = (qelm_use_case_sensitive_path = 1) != 0;

constexpr int kFields = 10;

uint64_t next_random(uint64_t *x)
{
    *x ^= *x << 13, *x ^= *x >> 7, *x ^= *x << 17;
    return *x;
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

/* The delimited data file and its format file for a maximum length. */
const std::string &float_file()
{
    static const std::string path = [] {
        std::string p = (benchratio::scratch_dir() / "floats.dat").string();
        const size_t want = benchratio::bench_megabytes(40) << 20;
        std::FILE *fp = std::fopen(p.c_str(), "wb");
        uint64_t x = 88172645463325252ull;
        size_t n = 0;
        char line[400];
        while (n < want) {
            int k = 0;
            for (int f = 0; f < kFields; f++) {
                uint64_t r = next_random(&x);
                k += std::snprintf(line + k, sizeof line - k, "%s%s%llu.%04llu", f ? "," : "", (r & 16) ? "-" : "",
                                   (unsigned long long)(r >> 40), (unsigned long long)(r & 0xFFFF) % 10000);
            }
            line[k++] = '\n';
            std::fwrite(line, 1, (size_t)k, fp);
            n += (size_t)k;
        }
        std::fclose(fp);
        return p;
    }();
    return path;
}

/* One row of a field table: each cell at its column's start. */
std::string format_row(const std::string &a, const std::string &b, const std::string &c, const std::string &d)
{
    char row[128];
    std::snprintf(row, sizeof row, " %-9s %-9s %-9s %s\n", a.c_str(), b.c_str(), c.c_str(), d.c_str());
    return row;
}

std::string float_format(int maxlen)
{
    std::string p = (benchratio::scratch_dir() / ("floats" + std::to_string(maxlen) + ".fmt")).string();
    std::string t = "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=MAX_RECORD_LENGTH " + std::to_string(maxlen) + "\n=FORMAT\n" +
                    format_row("SNAME", "SPOSMARK", "EPOSMARK", "REPTYPE");
    /* Every field ends at the next comma, the last at the line's end (no
    ** comma follows it); an empty end mark would make the last field an
    ** empty one, read as NA, while the anchors convert all ten. */
    for (int f = 0; f < kFields; f++)
        t += format_row("F" + std::to_string(f), f ? "\",\"" : "\"\"", "\",\"", "FLOAT");
    write_text(p, t);
    return p;
}

void bytes_of_file(benchmark::State &state, const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.tellg());
}

void BM_ReadQelm(benchmark::State &state)
{
    const std::string &data = float_file();
    const std::string fmt = float_format((int)state.range(0));
    for (auto _ : state) {
        DATAPIPE *dpp = dp_open_datapipe(data.c_str(), DP_DATA_READ, fmt.c_str(), DP_FMT_FILE, dp_default_msg_fcn, nullptr);
        if (!dpp) {
            state.SkipWithError("open failed");
            return;
        }
        double sum = 0;
        int r;
        int64_t na = 0; /* every field holds a number: none may read as NA */
        while ((r = dp_read_datapipe(dpp)) == DP_READ_OK)
            for (int f = 0; f < kFields; f++) {
                double v = 0;
                dp_get_dblval(dpp, f, &v);
                na += v == DP_NA_DBL;
                sum += v;
            }
        dp_close_datapipe(&dpp);
        if (r != DP_READ_EOF || na) {
            state.SkipWithError(na ? "a field read as NA" : "read failed");
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
    bytes_of_file(state, data);
}

template <bool FROM_CHARS>
void BM_ReadFgets(benchmark::State &state)
{
    const std::string &data = float_file();
    std::vector<char> line((size_t)state.range(0) + 2);
    for (auto _ : state) {
        std::FILE *fp = std::fopen(data.c_str(), "rb");
        double sum = 0;
        while (std::fgets(line.data(), (int)line.size(), fp)) {
            const char *p = line.data(), *end = p + std::strlen(p);
            for (int f = 0; f < kFields && p < end; f++) {
                double v = 0;
                if (FROM_CHARS) {
                    p = std::from_chars(p, end, v).ptr;
                } else {
                    char *q;
                    v = std::strtod(p, &q);
                    p = q;
                }
                sum += v;
                if (p < end && *p == ',') p++;
            }
        }
        std::fclose(fp);
        benchmark::DoNotOptimize(sum);
    }
    bytes_of_file(state, data);
}

/* The line-end cost must not follow =MAX_RECORD_LENGTH. */
const bool kFlatPair = (benchratio::own_pairs().push_back({"read/qelm/4000", "read/qelm/200"}), true);

/* Each size's runs go back to back, so that a shared machine's load shifts
** both sides of a ratio alike. */
const bool kReadRegistered = [] {
    for (int maxlen : {200, 4000}) {
        benchmark::RegisterBenchmark("read/qelm", BM_ReadQelm)->Arg(maxlen)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("read/fgets_from_chars", BM_ReadFgets<true>)->Arg(maxlen)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("read/fgets_strtod", BM_ReadFgets<false>)->Arg(maxlen)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

/* ---- Sort ---- */

size_t sort_records()
{
    const char *e = std::getenv("QELM_BENCH_SORT_RECORDS");
    long v = e ? std::atol(e) : 0;
    return v > 0 ? (size_t)v : 1000000;
}

/* "key,payload" lines with random INT keys, and their format file. */
const std::string &sort_file()
{
    static const std::string path = [] {
        std::string p = (benchratio::scratch_dir() / "keys.dat").string();
        std::FILE *fp = std::fopen(p.c_str(), "wb");
        uint64_t x = 0x2545F4914F6CDD1Dull;
        for (size_t i = 0; i < sort_records(); i++) {
            uint64_t r = next_random(&x);
            std::fprintf(fp, "%d,R%09zu%020llu\n", (int)(r % 2000000000u) - 1000000000, i, (unsigned long long)r);
        }
        std::fclose(fp);
        write_text((benchratio::scratch_dir() / "keys.fmt").string(),
                   "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n" + format_row("SNAME", "SPOSMARK", "EPOSMARK", "REPTYPE") +
                       format_row("KEY", "\"\"", "\",\"", "INT") + format_row("REST", "\",\"", "\"\"", "CHAR"));
        return p;
    }();
    return path;
}

void BM_SortQelm(benchmark::State &state)
{
    const std::string &data = sort_file();
    const std::string fmt = (benchratio::scratch_dir() / "keys.fmt").string();
    const std::string out = (benchratio::scratch_dir() / "keys.qelm.out").string();
    for (auto _ : state) {
        DATAPIPE *dpp = dp_open_datapipe(data.c_str(), DP_DATA_READ, fmt.c_str(), DP_FMT_FILE, dp_default_msg_fcn, nullptr);
        if (!dpp || dp_sort_datafile(dpp, out.c_str(), 0) != 0) {
            state.SkipWithError("sort failed");
            dp_close_datapipe(&dpp);
            return;
        }
        dp_close_datapipe(&dpp);
    }
}

void BM_SortGnu(benchmark::State &state)
{
    const std::string &data = sort_file();
    const std::string out = (benchratio::scratch_dir() / "keys.gnu.out").string();
    std::vector<std::string> args = {"sort", "--parallel=1", "-t,", "-k1,1n", "-o", out, data};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "sort", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("GNU sort failed");
            return;
        }
    }
}

BENCHMARK(BM_SortQelm)->Name("sort/qelm")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortGnu)->Name("sort/gnu_sort")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCH_RATIO_MAIN()
