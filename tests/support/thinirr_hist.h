// The thin deal with the account "I1" (tests/data/thinirr) read with the
// hist fixture's update files of May and June 2020 (tests/data/hist), each
// given I1's balance (456,789.12 and 432,109.87), opened settling on
// 20200630 with its update history kept, four known months reachable and
// collateral tranches made. The deal is freed with the object.
#ifndef TESTS_SUPPORT_THINIRR_HIST_H
#define TESTS_SUPPORT_THINIRR_HIST_H

#include <filesystem>
#include <string>
#include <utility>

#include "engine/api/qelm.h"
#include "support/fileio.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace testsupport {

struct ThinirrHistDeal {
    TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    ThinirrHistDeal()
    {
        std::filesystem::create_directories(dir / "cdi");
        dir.write("cdi/test1.cdi", slurp(std::string(TEST_DATA_DIR) + "/thinirr/cdi/test1.cdi"));
        for (const auto &[month, irr] : {std::pair{"2005", "456789.12"}, std::pair{"2006", "432109.87"}}) {
            std::filesystem::create_directories(dir / (std::string("cdu/") + month));
            const std::string cdu = slurp(std::string(TEST_DATA_DIR) + "/hist/cdu/" + month + "/test1.cdu");
            dir.write(std::string("cdu/") + month + "/test1.cdu",
                      with_line(cdu, "! COLLATERAL", std::string("IRR \"I1\" BALANCE ") + irr + "\n!\n! COLLATERAL"));
        }
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        misc.qelmmisc_use_hist = 999;
        misc.qelmmisc_alteruse.altu_cda_use = 2;
        misc.qelmmisc_alteruse.altu_allow_access_known_cf_nmon = 4;
        misc.qelmmisc_make_collat_tranche = 1;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    }
    ~ThinirrHistDeal()
    {
        if (h) qelm_free(&h);
        release_misc_texts(misc);
    }
    ThinirrHistDeal(const ThinirrHistDeal &) = delete;
    ThinirrHistDeal &operator=(const ThinirrHistDeal &) = delete;
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
};

} // namespace testsupport

#endif
