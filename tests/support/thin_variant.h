// The fixture deal TEST1 of tests/data/thin with lines of its base or
// update file changed, written into a temporary directory and opened
// through the interface (options block MINIMAL with the caller's changes,
// mode 1 and settlement 20200630 unless given; mode 1 reads the update
// file's collateral, mode 0 the base file's). The open's first message slot
// says why it failed; the handle and the messages are freed with the
// object.
#ifndef TESTS_SUPPORT_THIN_VARIANT_H
#define TESTS_SUPPORT_THIN_VARIANT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"

namespace testsupport {

// The text of a file of the thin fixture (path below tests/data/thin).
inline std::string thin_text(const std::string &rel) { return slurp(std::string(TEST_DATA_DIR) + "/thin/" + rel); }

// The text with its first "from" replaced by "to"; a missing "from" fails
// the test (the fixture changed under it).
inline std::string with_line(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "fixture text not found: " << from;
        return text;
    }
    return text.replace(at, from.size(), to);
}

// The text with the thin deal's pool as private whole loans (agency WL in
// place of FNMA): collateral that takes defaults, in a deal that models no
// losses (no whole-loan marker, no class tree). Agency pools take none.
inline std::string with_wl_pool(const std::string &text) { return with_line(text, "M POOL1 FNMA", "M POOL1 WL"); }

struct ThinVariant {
    TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    // Further files of the base-file directory (reference tables), by name.
    using Files = std::vector<std::pair<std::string, std::string>>;
    ThinVariant(const std::string &cdi, const std::string &cdu, const std::function<void(QELMMISC &)> &setup = {},
                int mode = 1, long settle = 20200630, const Files &cdi_files = {})
    {
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", cdi);
        for (const auto &f : cdi_files) dir.write("cdi/" + f.first, f.second);
        dir.write("cdu/2006/test1.cdu", cdu);
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        if (setup) setup(misc);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", mode, settle, 0, 0, nullptr, nullptr);
    }
    ~ThinVariant()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    ThinVariant(const ThinVariant &) = delete;
    ThinVariant &operator=(const ThinVariant &) = delete;
    // The first message slot up to the record's place (", (at line ...").
    std::string msg() const
    {
        std::string s = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
        const size_t at = s.find(", (at line ");
        return at == std::string::npos ? s : s.substr(0, at);
    }
};

} // namespace testsupport

#endif
