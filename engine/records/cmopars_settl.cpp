/*
** Settlement records: SETTLEMENT (the settlement date line) and
** DEAL_SETTLEMENT_INFO give the deal settlement date and the TERMINATE,
** EFFECTIVE and CUTOFF dates. BOND VALUE INFORMATION is read in
** cmopars_bval.cpp.
*/
#include <cstring>
#include <string>

#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmorelease.h"
#include "sys/compdate.h"

const char *const optional_date_list[] = {"?????", "SETTLEMENT", "TERMINATE", "EFFECTIVE", "CUTOFF", nullptr};

namespace {

enum { MATCH_WORD = 2 };
enum { KW_SETTLEMENT = 1, KW_TERMINATE, KW_EFFECTIVE, KW_CUTOFF };

const char *name_of(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* A pool of a master series or of a mega deal reading an update file. */
bool master_pool_in_update(CMO *cmop)
{
    return (cmop->cmo_master_pool || cmop->cmo_mega_deal) && cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDU;
}

/* A master-series pool in an update file: the date is the pool's own. */
void read_pool_settlement(CMO *cmop)
{
    cmop->cmo_pool_settle_date = pars_date_chk_errlevel(cmop, 0);
    if (pars_maybe_word(cmop, "MBS_DELAY_DAYS")) cm_adjust_mbs_delay_info(cmop, (int)pars_longint(cmop));
}

void read_deal_settlement(CMO *cmop)
{
    if (cmop->cmo_deal_settle_date > 0) fatal(cmop, "Multiple deal settlement dates");
    cmop->cmo_deal_settle_date = pars_date_chk_errlevel(cmop, 0);
    cmop->cmo_settle_from_record = 1;
}

/* A TERMINATE date; a business-day rule after it moves the date on the
** deal's centre ("NYC" when none was set). */
void read_terminate(CMO *cmop)
{
    int64_t date = pars_date_chk_errlevel(cmop, 0);
    int found = 0;
    BUSINESSDAY *bdp = cmo_pars_businessday(cmop, 0, &found);
    if (bdp) {
        if (!cmop->cmo_deal_bdcenter || !*cmop->cmo_deal_bdcenter) {
            if (cmop->cmo_deal_bdcenter)
                norvasys_free(cmop->cmo_deal_bdcenter, (int64_t)strlen(cmop->cmo_deal_bdcenter) + 1, &cmop->cmo_sys,
                              nullptr);
            cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", &cmop->cmo_sys, nullptr);
        }
        bdp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, SETUP_BDCENTER_ALLOW_NEW);
        date = cmo_adjust_bday(cmop, date, bdp, nullptr, nullptr, nullptr);
        cmo_free_businessdayp(cmop, &bdp);
    }
    cmop->cmo_terminate_date = date;
    cmop->cmo_deal_terminate_date = date;
    cmop->cmo_payrule_terminate_date = date;
}

/* A second date of the kind is refused at error-checking level 12. */
void once_graded(CMO *cmop, bool seen, const char *what)
{
    if (seen)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("For deal %.200s multiple %s dates", name_of(cmop), what).c_str());
}

/* The revision dates of a top deal against the base file's creation. */
void check_revisions(CMO *cmop)
{
    if (cmop->cmo_portstr_mode == 1 || cmop->cmo_paiddown_date > 0) return;
    const bool ctrl = cmop->cmo_cdi_ctrlno != 0;
    /* An encoded base file dates its deals two years later. */
    const int64_t settled_after = cmop->cmo_cdi_encoded ? 20000430 : 19980430;
    const bool applies = ctrl ? cmop->cmo_cdi_created_date > 20030801 : cmop->cmo_deal_settle_date > settled_after;
    if (!applies || cmop->cmo_last_revision_date <= 0) return;
    const int64_t latest = cmop->cmo_last_revision_date;
    auto raise = [&](int64_t created) {
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_EXTENDED,
            cmopars_fmt("Revised date %ld is earlier than CDI create date %ld", (long)latest, (long)created).c_str());
    };
    if (ctrl) {
        if (cmop->cmo_cdi_created_date > latest) raise(cmop->cmo_cdi_created_date);
        return;
    }
    const int64_t today = today_yyyymmdd();
    if (latest < today) raise(today);
    else if (cmop->cmo_cdi_created_date > latest) raise(today);
}

} // namespace

void cmo_pars_settl(CMO *cmop, int mode)
{
    cmop->cmo_settle_from_record = 0;
    bool seen[5] = {};
    if (mode == 0) {
        pars_maybe_len(cmop, "DATE");
        pars_maybe_char(cmop, ':');
        if (master_pool_in_update(cmop)) return read_pool_settlement(cmop);
        read_deal_settlement(cmop);
    }
    for (;;) {
        const int code = pars_ith_name_from_list2(cmop, optional_date_list, 0, 0, MATCH_WORD, 0);
        if (code <= 0) break;
        switch (code) {
        case KW_SETTLEMENT:
            if (master_pool_in_update(cmop)) return read_pool_settlement(cmop);
            read_deal_settlement(cmop);
            break;
        case KW_TERMINATE:
            once_graded(cmop, seen[code] || cmop->cmo_terminate_date > 0, "TERMINATE");
            read_terminate(cmop);
            break;
        case KW_EFFECTIVE:
            once_graded(cmop, seen[code] || cmop->cmo_effective_date > 0, "EFFECTIVE");
            cmop->cmo_effective_date = pars_date_chk_errlevel(cmop, 0);
            break;
        case KW_CUTOFF:
            once_graded(cmop, seen[code] || cmop->cmo_cutoff_date > 0, "CUTOFF");
            cmop->cmo_cutoff_date = pars_date_chk_errlevel(cmop, 0);
            break;
        default: break;
        }
        seen[code] = true;
    }
    if (!cmop->cmo_cmoerrp || cmop->cmo_cmoerrp->cmoerr_errchk_level < CM_ERRLEVEL_EXTENDED) return;
    if (pars_data_remains(cmop))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              mode == 1 ? "unknown info on DEAL_SETTLEMENT_INFO line"
                                        : "unknown info on SETTLEMENT DATE: line");
    if (!cmop->cmo_settle_from_record || cmop->cmo_pool_worker_copy) return;
    if (cmop->cmo_parent_cmop) return; /* the child's check against its parent comes with child deals */
    check_revisions(cmop);
}

