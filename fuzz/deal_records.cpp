/*
** Fuzz target: one deal record into a deal made in code.
**
** The first input byte picks the record (bits 0-1, bit 5 and bit 6: TRANCHE,
** update-file BLOCK, CLASS, base-file BLOCK, base-file SCHEDULE,
** PASS_THRU_RATE, COLLAT_GROUPS, update-file SCHEDULE, base-file MISCVARS,
** MISCVARS of the latest update file, CDU VARIANCE, and the tranche,
** collateral, credit, expense and hedge distribution tables of an update
** file) and the deal's error-checking level (bits 2-4); with bit 7 set,
** bits 0-1 pick a credit-enhancement record instead (RESERVE_FUND,
** LETTER_OF_CREDIT, FINANCIAL_GUARANTY, and an update-file RESERVE_FUND of
** the declared enhancement "RF"), and with bit 7 and one of bits 5-6 set,
** bits 0-1 and 5-6 pick a group record (MASTER_SERVICE_FEE, TRUSTEE_FEE,
** the three TERMINATION records, DELINQUENCY_LOSS of the base file and of
** the latest update file, GRP_LOANSTAT, INTEREST_SHORTFALL with and without
** a master servicing fee, EXCESS INTEREST, and GRP_LOANSTAT of an update
** file); the rest is the record's text after its record word, with
** the lines after it, read as in-memory deal text. The deal holds the residual tranche and
** tranche "A" with block 1. The parser runs under a trap of the deal: a
** message is the expected outcome of most inputs; a crash, a leak or a
** sanitizer report is a find.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 20, 999, -1, 2};
const char *const kCreditWords[] = {"RESERVE_FUND", "LETTER_OF_CREDIT", "FINANCIAL_GUARANTY", "RESERVE_FUND"};
const char *const kRecordWords[] = {"TRANCHE",
                                    "BLOCK",
                                    "CLASS",
                                    "BLOCK",
                                    "SCHEDULE",
                                    "PASS_THRU_RATE",
                                    "COLLAT_GROUPS",
                                    "SCHEDULE",
                                    "MISCVARS",
                                    "MISCVARS",
                                    "CDU_VARIANCE",
                                    "TRANCHE_DISTRIBUTIONS",
                                    "COLLATERAL_DISTRIBUTIONS",
                                    "CREDIT_DISTRIBUTIONS",
                                    "EXPENSE_DISTRIBUTIONS",
                                    "HEDGE_DISTRIBUTIONS"};
enum { KIND_MISC_CDI = 8, KIND_MISC_CDU = 9, KIND_VARIANCE = 10, KIND_DIST = 11 };
const char *const kGroupWords[] = {"MASTER_SERVICE_FEE",     "TRUSTEE_FEE",      "SPECIAL_HAZARD TERMINATION",
                                   "BANKRUPTCY TERMINATION", "FRAUD TERMINATION", "DELINQUENCY_LOSS",
                                   "DELINQUENCY_LOSS",       "GRP_LOANSTAT",      "INTEREST_SHORTFALL",
                                   "INTEREST_SHORTFALL",     "EXCESS INTEREST",   "GRP_LOANSTAT"};
enum { GRP_DELINQ_CDU = 6, GRP_INTSHORT_FEE = 9, GRP_LOANSTAT_CDU = 11 };

/* One group record after its record words. */
void group_record(CMO *cmop, int g)
{
    switch (g) {
    case 0:
    case 1: (void)cm_pars_fees(cmop, g == 0); break;
    case 2:
    case 3:
    case 4: pars_hazbankfraud(cmop, g - 1); break;
    case 5:
    case GRP_DELINQ_CDU: pars_delinq(cmop); break;
    case 8:
    case GRP_INTSHORT_FEE: cm_pars_info_record(cmop, RT_INTEREST_SHORTFALL); break;
    case 10: cm_pars_excessint(cmop); break;
    default: cm_pars_grouplstat(cmop); break;
    }
}
bool update_file_kind(int kind) { return kind == 1 || kind == 7 || kind >= KIND_MISC_CDU; }

template <class T>
T *zalloc(CMO *cmop)
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), &cmop->cmo_sys, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const unsigned char flags = data[0];
    const int kind = (flags & 3) | (((flags >> 5) & 1) << 2) | (((flags >> 6) & 1) << 3);
    const int group = (flags & 0x80) && (flags & 0x60) ? (((flags >> 5) & 3) - 1) * 4 + (flags & 3) : -1;
    const bool credit = (flags & 0x80) != 0 && group < 0;
    const char *word = group >= 0 ? kGroupWords[group] : credit ? kCreditWords[flags & 3] : kRecordWords[kind];
    std::string text = std::string("! ") + word + " ";
    text.append((const char *)data + 1, size - 1);
    if (text.find('\0') != std::string::npos) return 0;
    text += "\n! END\n";

    CMO *cmop = fuzzdeal::new_deal(kLevels[(flags >> 2) & 7], 1);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    cmop->cmo_pars_cdu_date = 20200325;
    cmop->cmo_latest_cdu_date = 20200325;
    cmop->cmo_max_cf_vectsize = 8;
    cmop->cmo_max_lagmon = 3;

    TRANCHE *r = zalloc<TRANCHE>(cmop), *a = zalloc<TRANCHE>(cmop);
    strcpy(r->t_name, "R");
    strcpy(a->t_name, "A");
    a->t_trancheno = 1, a->t_decl_state = TRANCHE_DECL_RECORD, r->t_next = a;
    cmop->cmo_first_trp = r, cmop->cmo_ntranches = 1;
    BLOCK *blkp = zalloc<BLOCK>(cmop);
    BLOCK_REF *ep = zalloc<BLOCK_REF>(cmop);
    blkp->pb_blockno = 1, blkp->pb_trp = a, blkp->pb_origbal = 1e6, blkp->pb_delay_days = 24;
    ep->trblk_blockno = 1, ep->trblk_blkp = blkp, ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    a->t_block_list = ep, a->t_nblocks = 1;
    cmop->cmo_first_blkp = cmop->cmo_last_blkp = blkp, cmop->cmo_nblocks = 1;
    cm_setup_group(cmop, 0);

    testsupport::start_memory_text(cmop, text.data(), text.size());
    cmop->cmo_pars_status.cmo_pars_state = update_file_kind(kind) ? CMO_PARS_CDU : CMO_PARS_CDI;
    if (credit) cmop->cmo_pars_status.cmo_pars_state = (flags & 3) == 3 ? CMO_PARS_CDU : CMO_PARS_CDI;
    if (group >= 0)
        cmop->cmo_pars_status.cmo_pars_state =
            group == GRP_DELINQ_CDU || group == GRP_LOANSTAT_CDU ? CMO_PARS_CDU : CMO_PARS_CDI;
    if (group == GRP_INTSHORT_FEE) cmop->cmo_has_master_service_fee = 1;
    cmop->cmo_deal_pay_dd = 25;
    cmop->cmo_dealclock.dealclock_payfreq = 1;
    cmop->cmo_dealclock.dealclock_firstpay_date = 20200125;
    fuzzdeal::trapped(cmop, [&] {
        cm_init_current_stagep(cmop, blkp);
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        pars_exact_char(cmop, '!');
        if (!credit && kind >= KIND_DIST) {
            pars_distribution(cmop, kind - KIND_DIST);
            return;
        }
        if (group >= 0) {
            for (const char *w = word; *w;) {
                const char *e = strchr(w, ' ');
                const std::string one = e ? std::string(w, e) : std::string(w);
                pars_maybe_word(cmop, one.c_str());
                w = e ? e + 1 : w + one.size();
            }
            group_record(cmop, group);
            return;
        }
        pars_maybe_word(cmop, word);
        if (credit) {
            if ((flags & 3) == 3) {
                cm_chk_malloc_cmo_credit_vectors(cmop);
                CREDIT_ENHANCEMENT *credp = zalloc<CREDIT_ENHANCEMENT>(cmop);
                strcpy(credp->cred_name, "RF");
                credp->cred_funding_blockno = CRED_BLK_CASH;
                cmop->cmo_vcredp[cmop->cmo_ncredits++] = credp;
            }
            pars_credit_enhancement(cmop, (flags & 3) == 3 ? 0 : flags & 3);
            return;
        }
        switch (kind) {
        case 1: (void)cm_cdu_pars_block(cmop); break;
        case 2: pars_class(cmop); break;
        case 3: cm_pars_block(cmop); break;
        case 4: (void)cm_pars_sched(cmop, nullptr); break;
        case 5: cm_pars_passthru(cmop); break;
        case 6: cm_pars_collatgroups(cmop); break;
        case 7: cm_cdu_pars_sched(cmop); break;
        case KIND_MISC_CDI:
        case KIND_MISC_CDU: cm_pars_miscvars(cmop); break;
        case KIND_VARIANCE:
            pars_maybe_char(cmop, '=');
            cm_pars_cdu_variance(cmop);
            break;
        default: (void)cm_pars_tranche(cmop, nullptr); break;
        }
    });
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
