/*
** Supplementary texts of update files (CDU_SUP_INFO records of the base
** file): kept by month, YYMM 0 to 9999, each with its control number, and
** replayed into that month's update file when the file's control number is
** lower than the supplement's.
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

// Keeps supplement texts in a table of linked lists on the deal, one list for each YYMM, and feeds
// them back through the record dispatcher. The parser creates the table on the first record and
// appends to a month's list. The replay picks the list by the date of the update file in hand and
// compares control numbers, so that file's own number must be known by then. The list walks depend
// on zeroed memory from the allocator, as neither the slots nor csi_nextp is set here.
struct CDU_SUP_INFO {
    CDU_SUP_INFO *csi_nextp;
    int64_t csi_ctrlno;
    char *csi_text; /* owned */
};

namespace {

constexpr int kSupBuckets = 10000;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

} // namespace

void cm_pars_cdu_sup_info(CMO *cmop)
{
    if (!cmop->cmo_v_cdu_sup_infos)
        cmop->cmo_v_cdu_sup_infos = (CDU_SUP_INFO **)norvasys_sizemalloc_exact(kSupBuckets * (int64_t)sizeof(CDU_SUP_INFO *), &cmop->cmo_sys, nullptr);
    const int64_t yymm = pars_longint(cmop);
    // yymm becomes the table index below, so a value outside 0 to 9999 is reported as fatal first.
    if (yymm < 0 || yymm >= kSupBuckets) {
        char msg[300];
        snprintf(msg, sizeof msg, "For deal %.200s incorrect YYMM %d in CDU_SUP_INFO ", deal_name(cmop), (int)yymm);
        fatal(cmop, msg);
    }
    const int64_t ctrlno = pars_longint(cmop);
    const char *rest = cmopars_cursor(cmop);
    while (*rest == ' ' || *rest == '\t') ++rest;
    std::string text(rest);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto *ep = (CDU_SUP_INFO *)norvasys_sizemalloc_exact(sizeof(CDU_SUP_INFO), &cmop->cmo_sys, nullptr);
    ep->csi_ctrlno = ctrlno;
    ep->csi_text = norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
    // Appending at the tail keeps file order, so supplements of one month replay in the order they
    // were read, equal control numbers included.
    CDU_SUP_INFO **tail = &cmop->cmo_v_cdu_sup_infos[yymm];
    while (*tail) tail = &(*tail)->csi_nextp;
    *tail = ep;
    cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
}

void cm_replay_cdu_sup_infos(CMO *cmop)
{
    if (!cmop->cmo_v_cdu_sup_infos) return;
    const int64_t date = cmop->cmo_pars_cdu_date;
    /* The YYMM of a YYYYMMDD date: 2019-05 is 1905, 1999-12 9912; from
    ** 2100 on the month lies past the table. */
    const int64_t yymm = date < 20000000 ? date / 100 - 190000 : date / 100 - 200000;
    // A date of 0 gives -190000 and ends here, but only when the deal has supplements at all.
    if (yymm < 0 || yymm >= kSupBuckets) {
        char msg[300];
        snprintf(msg, sizeof msg, "For deal %.200s incorrect for CDU %ld ", deal_name(cmop), (long)date);
        fatal(cmop, msg);
    }
    for (CDU_SUP_INFO *ep = cmop->cmo_v_cdu_sup_infos[yymm]; ep; ep = ep->csi_nextp) {
        // An equal number counts as already contained: with the file at 5, supplement 5 is skipped
        // and 6 is replayed.
        if (ep->csi_ctrlno <= cmop->cmo_cdu_ctrlno || !ep->csi_text || !*ep->csi_text) continue;
        CmoInternalParse internal(cmop, ep->csi_text);
        cm_initialize_rdrec_from_merge(cmop, 1);
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        // The first record was read just above, hence read_first 0; a 1 would read past it. Mode 3
        // makes the dispatcher return at the end of the text.
        cm_pars_cdiu_events(cmop, 3, 0);
    }
}

void cm_free_v_cdu_sup_infos(CMO *cmop)
{
    if (!cmop->cmo_v_cdu_sup_infos) return;
    for (int i = 0; i < kSupBuckets; ++i) {
        CDU_SUP_INFO *ep = cmop->cmo_v_cdu_sup_infos[i];
        while (ep) {
            CDU_SUP_INFO *next = ep->csi_nextp;
            norvasys_free(ep->csi_text, (int64_t)strlen(ep->csi_text) + 1, &cmop->cmo_sys, nullptr);
            norvasys_free(ep, sizeof *ep, &cmop->cmo_sys, nullptr);
            ep = next;
        }
    }
    norvasys_free(cmop->cmo_v_cdu_sup_infos, kSupBuckets * (int64_t)sizeof(CDU_SUP_INFO *), &cmop->cmo_sys, nullptr);
    // The null pointer makes a second call return at once.
    cmop->cmo_v_cdu_sup_infos = nullptr;
}

CM_RELEASE_HOOK(CMO_REL_CDU_SUP_INFOS, cm_free_v_cdu_sup_infos); /* released with the deal (cm_free) */
