// The fixture deal TEST1 of tests/data/addl_credit (a base file only), or
// a variant of its base file, written into a temporary directory and opened
// through the interface (options block MINIMAL, mode 1, settlement
// 20200630), with the helpers of the credit-request tests: one request with
// its inputs, the failure text, and the numbers of tranches and credits by
// name. The handle and the messages go with the object.
#ifndef TESTS_SUPPORT_ADDL_CREDIT_DEAL_H
#define TESTS_SUPPORT_ADDL_CREDIT_DEAL_H

#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"

namespace testsupport {

inline std::string addl_credit_cdi() { return slurp(std::string(TEST_DATA_DIR) + "/addl_credit/cdi/test1.cdi"); }

struct AddlCreditDeal {
    TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit AddlCreditDeal(const std::string &cdi = addl_credit_cdi())
    {
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu");
        dir.write("cdi/test1.cdi", cdi);
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~AddlCreditDeal()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    AddlCreditDeal(const AddlCreditDeal &) = delete;
    AddlCreditDeal &operator=(const AddlCreditDeal &) = delete;

    std::string msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
    CMO *cmop() { return h->qelm_cmop; }
    QELM_ADDL_INFO &b() { return *h->qelm_addl_infop; }
    int ask(int code, int no, int inpval_int = 0, double inpval_dbl = 0, void *ptr = nullptr, char *str = nullptr)
    {
        QELM_ADDL_INFO &x = b();
        x.inpval_pip = nullptr;
        x.inpval_date = 0;
        x.inpval_int = inpval_int;
        x.inpval_dbl = inpval_dbl;
        x.inpval_ptr = ptr;
        x.inpval_str = str;
        return qelm_addl_info(h, code, no);
    }
    std::string err() { return b().retval_errmsg ? b().retval_errmsg : "(none)"; }
    std::vector<int> vint(int n) { return std::vector<int>(b().retval_vint, b().retval_vint + n); }
    int trno(const char *name)
    {
        for (TRANCHE *t = cmop()->cmo_first_trp; t; t = t->t_next)
            if (std::string(t->t_name) == name) return t->t_trancheno;
        return -99;
    }
    int credit_no(const char *name)
    {
        for (int k = 0; k < cmop()->cmo_ncredits; k++)
            if (std::string(cmop()->cmo_vcredp[k]->cred_name) == name) return k;
        return -1;
    }
};

} // namespace testsupport

#endif
