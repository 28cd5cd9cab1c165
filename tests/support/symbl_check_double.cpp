// Test double of cm_symbl_check_in_expr (see symbl_check_double.h).
#include "support/symbl_check_double.h"

#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

namespace testsupport {

SymblCheckAnswer &symbl_check_answer()
{
    static SymblCheckAnswer answer;
    return answer;
}

} // namespace testsupport

int cm_symbl_check_in_expr(CMO *cmop, int mode, EXPR exprp)
{
    testsupport::SymblCheckAnswer &a = testsupport::symbl_check_answer();
    // Counted before any branch, so calls that raise or walk the formula are included.
    a.calls++;
    // Tested first, so raises wins even when answers is also set.
    if (a.raises) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_symbl_check_in_expr: raised by the test", "", "");
        return 0;
    }
    if (!a.answers) return cm_symbl_check_walk_expr(cmop, mode, exprp);
    if (mode == 3 || mode == 4) {
        // The name is stored only when the deal has a check list; the return value reports the hit
        // either way.
        if (cmop->cmo_symbl_check_list) cmop->cmo_symbl_check_found = a.found;
        return a.found != nullptr;
    }
    return a.index_hit;
}
