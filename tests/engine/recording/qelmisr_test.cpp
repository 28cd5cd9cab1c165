// The call recording: the file a handle writes when the options block names
// one, its records, and the texts of vectors and parameter lists.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/recording/qelmisr.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/fileio.h"
#include "tests/support/tempdir.h"
#include "tests/support/thin_open.h"

namespace {

using testsupport::slurp;
using testsupport::TempDir;

std::string thin_dirs() { return std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu"; }

// The lines of a text.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The records of a recording: the lines after the format header, with
// pointer texts masked as PTR and the data directory as DATA.
std::vector<std::string> records_of(const std::string &path)
{
    std::vector<std::string> out;
    bool in_header = true;
    const std::regex ptr("0x[0-9a-f]+|\\(nil\\)");
    for (std::string line : lines_of(slurp(path))) {
        if (in_header) {
            if (line == "=END") in_header = false;
            continue;
        }
        line = std::regex_replace(line, ptr, "PTR");
        for (size_t at; (at = line.find(TEST_DATA_DIR)) != std::string::npos;)
            line.replace(at, strlen(TEST_DATA_DIR), "DATA");
        out.push_back(line);
    }
    return out;
}

// An options block with a recording file; the library's finalisation on exit.
struct Recorded {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    std::string path;
    explicit Recorded(const std::string &file) : path(file)
    {
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        misc->qelmmisc_isr_fn = norvasys_cpymalloc(file.c_str(), nullptr, nullptr);
    }
    void open() { h = qelm_deal(misc, thin_dirs().c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr); }
    ~Recorded()
    {
        if (h) qelm_free(&h);
        norvasys_free(misc->qelmmisc_isr_fn, 0, nullptr, nullptr);
        misc->qelmmisc_isr_fn = nullptr;
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
};

TEST(IsrRecordingProbe, Dump)
{
    TempDir dir;
    Recorded r(dir / "rec.isr");
    r.open();
    ASSERT_NE(r.h, nullptr) << (r.misc->qelmmisc_errmsg[0] ? r.misc->qelmmisc_errmsg[0] : "");
    double v[2] = {0.0, 6.0};
    r.h->qelm_return_if_error = 1;
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    qelm_stats(r.h, 1, 100.0, 0, 100.0);
    qelm_free(&r.h);
    std::cout << slurp(dir / "rec.isr");
}

} // namespace
