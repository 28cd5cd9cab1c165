// The optimised-parsing settings of a child deal: the deal tree of
// tests/data/treeclock (TEST2 holding tranche A of TEST1), with TEST1's
// base file asking for optimised parsing of its own, opened through the
// interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

int host_parse_control(QELM *, int, int *, void *) { return 0; }

// The child installs the library's optimised callback in a copy of its own
// when the host gave none; its top deal, whose block the child was copied
// with, keeps the host's setting: none, or the host's callback, which the
// child then keeps as well.
TEST(ChildSettings, OptimisedParsingOfAChildLeavesItsTopDealsCallback)
{
    const std::string src = std::string(TEST_DATA_DIR) + "/treeclock";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test2.cdi", testsupport::slurp(src + "/cdi/test2.cdi"));
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::slurp(src + "/cdi/test1.cdi"), "! Tranche \"A\"",
                                                      "DEFINE SETTINGS USE_OPTIMIZED_PARSING_RULES_THIS_DEAL\n!\n! Tranche \"A\""));
    for (const char *f : {"test1.cdu", "test2.cdu"})
        dir.write(std::string("cdu/2006/") + f, testsupport::slurp(src + "/cdu/2006/" + f));
    const QELM_HOOK_FCN optimised = (QELM_HOOK_FCN)(void (*)(void))qelm_use_optimized_parse_control_fcn;
    const QELM_HOOK_FCN host = (QELM_HOOK_FCN)(void (*)(void))host_parse_control;
    struct Row {
        const char *what;
        QELM_HOOK_FCN given, top, child;
    } rows[] = {
        {"no host callback", nullptr, nullptr, optimised},
        {"host callback", host, host, host},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        misc.qelmmisc_alteruse.altu_parse_control_fcn = r.given;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST2", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        CMO *top = h->qelm_cmop;
        ASSERT_NE(top->cmo_dealrefp, nullptr);
        CMO *child = top->cmo_dealrefp->dr_child;
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(top->cmo_alterusep->altu_parse_control_fcn, r.top);
        EXPECT_EQ(child->cmo_alterusep->altu_parse_control_fcn, r.child);
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}

} // namespace
