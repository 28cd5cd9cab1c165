/*
** The CURPMT copy of the amortisation information: the loan's
** amortisation-information record keeps the text of its current-payment
** formula beside the AMORT texts.
*/
#include <string>
#include <vector>

#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"

void cm_set_amortinfo_curpmt(CMO *cmop, POOL_INFO *, CMO_PISERV_INFO *servp)
{
    AMORT_INFO *ai = cm_pars_make_amortinfop(cmop, servp);
    EXPR exprp = servp->cmpiserv_expr_curpmt;
    if (!exprp) return;
    /* The formula is written back as text; a long formula gets a larger
    ** buffer rather than a cut copy. */
    for (int size = 1024; size <= (1 << 20); size *= 8) {
        std::vector<char> text((size_t)size, '\0');
        if (cm_write_expr(cmop, exprp, text.data(), size) == 0) {
            loanterm::replace_text(cmop, &ai->amort_curpmt_text, std::string(text.data()));
            return;
        }
    }
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_set_amortinfo_curpmt: the CURPMT formula could not be written", "",
              "");
}
