// Helpers of the record-file tests: a message collector for the handle's
// callback, in-memory formats, paths of the fixtures, and readers of the
// files the tests write.
#ifndef TESTS_RECFILE_DP_TEST_UTIL_H
#define TESTS_RECFILE_DP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "recfile/datapipe.h"
#include "support/countdown_new.h"
#include "support/fileio.h"

namespace dptest {

// Collects every message a handle sends.
struct Msgs {
    std::vector<std::string> all;
    std::string last() const { return all.empty() ? std::string() : all.back(); }
    bool has(const std::string &m) const
    {
        for (auto &s : all)
            if (s == m) return true;
        return false;
    }
};

// (The test's own list of messages stays out of the operator new countdown.)
inline void collect(void *userp, const char *msg)
{
    testsupport::NewCountPause pause;
    ((Msgs *)userp)->all.push_back(msg ? msg : "(null)");
}

inline std::string fixture(const std::string &name) { return std::string(TEST_DATA_DIR) + "/recfile/" + name; }

// Format lines held in memory (a NULL-terminated array that lives as long
// as the object).
struct FmtLines {
    std::vector<std::string> text;
    std::vector<const char *> ptrs;
    explicit FmtLines(std::vector<std::string> lines) : text(std::move(lines))
    {
        for (auto &s : text) ptrs.push_back(s.c_str());
        ptrs.push_back(nullptr);
    }
    const void *src() const { return ptrs.data(); }
};

// A field table laid out by its header words: each cell is placed at its
// column's start (cells wider than the column run into the next one).
struct Table {
    std::vector<std::string> words;
    std::vector<size_t> starts;
    std::string head;
    explicit Table(std::vector<std::string> w) : words(std::move(w))
    {
        for (auto &x : words) {
            head += " ";
            starts.push_back(head.size());
            head += x;
        }
    }
    std::string row(const std::vector<std::string> &cells) const
    {
        std::string r;
        for (size_t i = 0; i < cells.size() && i < starts.size(); i++) {
            if (r.size() < starts[i]) r.append(starts[i] - r.size(), ' ');
            r += cells[i];
        }
        return r;
    }
};

// Opens a data text in memory with format lines in memory.
inline DATAPIPE *open_mem(const FmtLines &fmt, const std::string &data, Msgs *msgs)
{
    return dp_open_datapipe(data.c_str(), DP_DATA_STRING, fmt.src(), DP_FMT_MEMORY, collect, msgs);
}

// Opens a record file whose format header is inside it.
inline DATAPIPE *open_hdr(const std::string &path, Msgs *msgs)
{
    return dp_open_datapipe(path.c_str(), DP_DATA_READ, path.c_str(), DP_FMT_IN_DATA, collect, msgs);
}

using testsupport::slurp;

// The records of a written file: everything after its "=END" line (which
// the header writer ends with a blank).
inline std::string data_part(const std::string &text)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        std::string line = text.substr(at, nl - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        at = nl + 1;
        if (line == "=END") return text.substr(at);
    }
    return "<no =END>";
}

// The directory switch of the file wrappers is set to keep directory case
// (fixtures sit under the source tree) and put back after each test.
class RecfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = qelm_use_case_sensitive_path;
        qelm_use_case_sensitive_path = 1;
    }
    void TearDown() override { qelm_use_case_sensitive_path = saved_; }

private:
    int saved_ = 0;
};

// The text of field k as a string (char fields give their one character).
inline std::string str_of(DATAPIPE *dpp, int k)
{
    const char *s = dp_get_strval(dpp, k);
    return s ? std::string(s) : std::string("<NA>");
}

} // namespace dptest

#endif
