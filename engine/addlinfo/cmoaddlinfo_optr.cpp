/*
** The host's look at the deal's optional redemptions (code 193): the
** redemption test at the current period, the first to-do dates of a
** redemption as deal termination and where the redemption price comes
** from (the deal's price for the whole deal, its asset-specific price, or
** a PRICE_P the host put in place of the deal's); and the to-do date the
** host sets (code 233).
**
** Owns nothing: the test record lives in the deal's pointer result
** buffer, with the custom expression's value right behind it, and is
** overwritten by the next request.
*/
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"

namespace {

OPTREDEEM *find_optr(CMO *cmop, QELM_ADDL_INFO *infop)
{
    OPTREDEEM *optrp = cm_optrno_to_optrp(cmop, infop->inpval_int);
    if (!optrp) cm_addlinfo_fail(cmop, infop, "inpval_int must be valid optr_optrno");
    return optrp;
}

/* Selector 1: the status and figures of the redemption test. A redemption
** exercised in full by the update files has status 3, in part 2; any
** other is tested at the current period. */
int redemption_test(CMO *cmop, QELM_ADDL_INFO *infop, OPTREDEEM *optrp)
{
    auto *recp = static_cast<OPTR_TEST_INFO *>(cm_addlinfo_slot(cmop, ADDL_SLOT_PTR, sizeof(OPTR_TEST_INFO) + sizeof(double)));
    if (optrp->optr_excdate_full) {
        recp->oti_status = 3;
    } else if (optrp->optr_excdate_partial) {
        recp->oti_status = 2;
    } else {
        OPTR_TEST_INFO test{};
        struct Release {
            CMO *cmop;
            OPTR_TEST_INFO *p;
            ~Release() { cm_free_optr_test_info(cmop, p); }
        } release{cmop, &test};
        cm_optredeem_can_redeem(cmop, optrp, &test, nullptr);
        *recp = test;
        recp->oti_custom_valp = nullptr;
        if (test.oti_custom_valp) {
            double *cell = reinterpret_cast<double *>(reinterpret_cast<char *>(recp) + sizeof(OPTR_TEST_INFO));
            *cell = *test.oti_custom_valp;
            recp->oti_custom_valp = cell;
        }
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_PTR, recp);
    return 0;
}

/* Selector 3: where the redemption price comes from. */
int price_source(CMO *cmop, QELM_ADDL_INFO *infop, const OPTREDEEM *optrp)
{
    infop->retval_int = 0;
    if (optrp->optr_as_termination) return 0;
    const bool asset_specific = optrp->optr_pricep_level == 2 || optrp->optr_pricep_level == 3;
    if (asset_specific) {
        /* The asset-specific price stands unless the host put its own
        ** PRICE_P in place of the deal's (a formula holding another as its
        ** base). */
        EXPR price = optrp->optr_price_p;
        EXPR base = price ? expr_get_origexpr(price) : nullptr;
        if (!base || base == price) return 0;
        infop->retval_int = 1;
        cm_addlinfo_str(cmop, infop, "PRICE_P set by user application");
        return 0;
    }
    infop->retval_int = 1;
    cm_addlinfo_str(cmop, infop, "non-asset specific redemption price");
    return 0;
}

int get_optr_info(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    OPTREDEEM *optrp = find_optr(cmop, infop);
    if (!optrp) return 1;
    switch (addl_info_no) {
    case 1: return redemption_test(cmop, infop, optrp);
    case 2: {
        /* As of the period before the first run period, then the first run period. */
        auto *dates = static_cast<int64_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VLONG, 2 * sizeof(int64_t)));
        dates[0] = cm_optr_first_todo_date(cmop, optrp, cmop->cmo_first_curper - 1);
        dates[1] = cm_optr_first_todo_date(cmop, optrp, cmop->cmo_first_curper);
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VLONG, dates);
        infop->retval_long = dates[0];
        return 0;
    }
    case 3: return price_source(cmop, infop, optrp);
    default: return cm_addlinfo_fail(cmop, infop, "unknown QELMADDLINFO_INPVAL_xxx value");
    }
}

int set_optr_todo_date(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    OPTREDEEM *optrp = find_optr(cmop, infop);
    if (!optrp) return 1;
    if (addl_info_no != 1) return cm_addlinfo_fail(cmop, infop, "unknown QELMADDLINFO_INPVAL_xxx value");
    infop->retval_int = cm_set_optr_todo_date(cmop, optrp, infop->inpval_date);
    return 0;
}

} // namespace

int cm_addlinfo_optr_codes(QELM *, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_GET_OPTR_INFO: return get_optr_info(cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_OPTR_TODO_DATE: return set_optr_todo_date(cmop, infop, addl_info_no);
    default: return -1;
    }
}
