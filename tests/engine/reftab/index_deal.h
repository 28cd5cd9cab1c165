// A deal of the index tests: its own environment with the 26 built-in
// indexes, an error-checking level, the extended-index choice, a CDI
// directory (for INDEXES.IDL), records read from text as written (no upper
// casing), graded checks collected and skipped, fatal errors raised.
#ifndef TESTS_REFTAB_INDEX_DEAL_H
#define TESTS_REFTAB_INDEX_DEAL_H

#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_text.h"
#include "tests/support/deal_trap.h"

namespace indextest {

const std::string kIndexDir = TEST_DATA_DIR "/index/";

inline int collect_graded(CMO *, void *ctx, int level, const char *msg)
{
    if (level == 0) return 0;
    static_cast<std::vector<std::string> *>(ctx)->push_back(msg ? msg : "");
    return 1;
}

struct IndexDeal {
    explicit IndexDeal(int level = 0, bool extended = true, const std::string &dir = kIndexDir,
                       CMOENV *shared_envp = nullptr)
    {
        cmop = cmo_allocate_cmop();
        if (shared_envp) {
            cmop->cmo_cmoenvp = shared_envp;
            shared_envp->cmoenv_refcount++;
        } else {
            cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
            cmop->cmo_cmoenvp->cmoenv_refcount = 1;
        }
        cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
        cmop->cmo_cmoerrp->cmoerr_errchk_level = level;
        cmop->cmo_accept_extended_index_list = extended ? 1 : 0;
        cmop->cmo_dealname = norvasys_cpymalloc("DEAL1", &cmop->cmo_sys, nullptr);
        if (!dir.empty()) cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &cmop->cmo_sys, nullptr);
        cmop->cmo_errdie_trap_fcn = collect_graded;
        cmop->cmo_errdie_trap_ctx = &messages;
        run_trapped(cmop, [&] { cm_alloc_cmo_vindex_info(cmop); });
    }
    ~IndexDeal() { cm_free_pi_cmop(nullptr, &cmop); }
    IndexDeal(const IndexDeal &) = delete;
    IndexDeal &operator=(const IndexDeal &) = delete;

    // Puts one record into the reader, the cursor at its first character,
    // in the reading phase given (the base file by default).
    void record(const std::string &text, int state = CMO_PARS_CDI)
    {
        const std::string rec = "!" + text + "\n";
        testsupport::start_memory_text(cmop, rec.data(), rec.size());
        cmop->cmo_pars_status.cmo_pars_upcase = 0;
        run_trapped(cmop, [&] {
            cm_rdrec_v3(cmop, 1, 3, nullptr);
            pars_exact_char(cmop, '!');
        });
        cmop->cmo_pars_status.cmo_pars_state = state;
    }
    template <class F>
    int trapped(F fn)
    {
        return run_trapped(cmop, fn);
    }
    std::string msg() const { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }
    std::string rest() const { return cmop->cmo_pars_status.cmo_pars_cursorp; }
    INDEX_INFO *info(int no) { return cm_deal_index_info(cmop, no); }

    CMO *cmop = nullptr;
    std::vector<std::string> messages;
};

} // namespace indextest

#endif
