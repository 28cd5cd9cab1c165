// Fixtures of the whole-loan and trustee-factor tests: the files under
// tests/data/pooldata/wl/ (made by its make_fixtures.py), copied into a
// lower-case temporary directory under the lower-case names the readers
// open, and fixed-column lines built in a test.
#ifndef TESTS_POOLDATA_WL_FIXTURE_H
#define TESTS_POOLDATA_WL_FIXTURE_H

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/fileio.h"
#include "support/tempdir.h"

namespace wltest {

inline std::string fixture(const std::string &rel)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/pooldata/wl/" + rel);
}

inline std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

// Copies a fixture to dir/sub/<its lower-case file name>; returns dir/sub.
inline std::string install(const testsupport::TempDir &dir, const std::string &rel, const std::string &sub = "")
{
    const std::string where = sub.empty() ? dir.path() : dir / sub;
    std::filesystem::create_directories(where);
    const std::string name = lower(std::filesystem::path(rel).filename().string());
    dir.write((sub.empty() ? "" : sub + "/") + name, fixture(rel));
    return where;
}

// A line of the given width with texts placed at their columns.
inline std::string cols(size_t width, const std::vector<std::pair<size_t, std::string>> &fields)
{
    std::string s(width, ' ');
    for (const auto &[col, text] : fields) {
        if (s.size() < col + text.size()) s.resize(col + text.size(), ' ');
        s.replace(col, text.size(), text);
    }
    return s;
}

} // namespace wltest

#endif
