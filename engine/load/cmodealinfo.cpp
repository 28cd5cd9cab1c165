/*
** The last pass over a read deal (cm_pars_process_deal_info): the reader's
** closing bookkeeping, the validators that need the whole deal, the checks
** only the whole deal allows, and the derived data (the modeling note on
** unmodeled prepayment penalties, the default currency, the ABS summary
** list with its derived rates). The steps run in one fixed order; the
** loading driver calls the pass once per deal record.
*/
#include <cstring>
#include <string>

#include "engine/scripts/cmoscript.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/records/cmoabsi.h"
#include "engine/rules/cmobalcheck.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/load/cmodealref.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_analyze.h"
#include "engine/rules/cmovalidate_items.h"
#include "engine/records/groups/cmoxrs_check.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoutil.h"

namespace {

// An unnamed deal gives an empty string, so the result can go straight into strcmp and the %s
// formats.
const char *dealname(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

// Reports at the fatal level, from which cm_errdie does not return. Callers rely on that:
// default_currency uses the checked pointer straight after the test.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// A missing vector, a number out of range and an empty slot are treated alike: the number goes to
// cm_group_errdieno. The upper bound is inclusive, so the vector has cmo_max_groupno + 1 slots,
// and group 0 is a valid number.
GROUP *group_or_die(CMO *cmop, int g)
{
    GROUP *gp = (cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno) ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) cm_group_errdieno(cmop, g);
    return gp;
}

/* Appends a text to MODELING_NOTES through the quoted-string reader, whose
** cursor is pointed at a writable quoted copy and put back afterwards. */
void append_modeling_note(CMO *cmop, const char *text)
{
    std::string quoted = std::string("\"") + text + "\"";
    // A reference to the reader's own cursor, not a copy: assigning to cur redirects the reader,
    // and saved holds the place to return to.
    char *&cur = cmopars_cursor(cmop);
    char *saved = cur;
    cur = quoted.data();
    // The cursor must not be left pointing into quoted, which is destroyed when this function
    // ends. The restore is therefore handed to cm_run_trapped as its second callable and repeated
    // after the call.
    cm_run_trapped(
        cmop, [&] { cm_pars_quoted_string(cmop, &cmop->cmo_modeling_notes, 0, 0, "Deal's MODELING_NOTES", ""); },
        [&] { cur = saved; });
    cur = saved;
}

/* The note on prepayment penalties that are not modeled. */
void note_unmodeled_penalties(CMO *cmop)
{
    if (!cmop->cmo_deal_has_prepay_penalties) return;
    bool modeled = false, unmodeled = false;
    // The walk stops at the first unmodeled penalty, since one is enough to decide that the note
    // is needed.
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip && !unmodeled; pip = pip->pi_nextp) {
        const YM *ym = static_cast<const YM *>(pip->pi_ymp);
        if (!ym) continue;
        /* A penalty formula of the unknown kind (LOANYM("UNKNOWN")) is one
        ** the deal does not model; any other penalty record is modeled. */
        int kind = CM_ANALYZE_NONE;
        // Three things must hold for a penalty to count as unmodeled: a formula exists, its
        // analysis returns 0, and the kind is the unknown one. A formula whose analysis fails
        // therefore counts as modeled.
        if (ym->ym_expr_formula &&
            cm_analyze_expr(cmop, ym->ym_expr_formula, &kind, nullptr, nullptr, nullptr, nullptr) == 0 &&
            kind == CM_ANALYZE_LOANYM_UNKNOWN)
            unmodeled = true;
        else
            modeled = true;
    }
    // The note is skipped only when penalty records exist and none is unmodeled. With one ordinary
    // record and one LOANYM("UNKNOWN") both flags are true and the note is written; with no record
    // at all both are false and it is written too.
    if (modeled && !unmodeled) return;
    /* A loan's penalty is not modeled, or no loan carries a penalty record. */
    append_modeling_note(cmop, "  ");
    append_modeling_note(cmop, "Deal contains prepayment penalties but penalties are not modeled.");
}

// Unlike fatal, this is used where the caller means to carry on: check_child_credit_support goes
// on to its next test afterwards, so one tranche can lead to several messages.
void extended_error(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", "");
}

/* The exchange pairs the tranche one for one with the tranche named. */
bool exchanged_one_for_one(CMO *cmop, const char *trname, const char *other)
{
    // Direction matters: trname must be on the given side and other on the received side. An
    // exchange giving A for B matches (A, B) but not (B, A). Exchanges with more than one tranche
    // on a side, or with a number that resolves to no tranche, are passed over.
    for (EXCHANGE *egp = cmop->cmo_exchanges; egp; egp = egp->eg_next) {
        if (egp->eg_ngiven != 1 || egp->eg_nreceived != 1) continue;
        TRANCHE *a = cmo_trancheno_p(cmop, egp->eg_given[0]), *b = cmo_trancheno_p(cmop, egp->eg_received[0]);
        if (a && b && strcmp(cm_longname(a->t_name), trname) == 0 && strcmp(cm_longname(b->t_name), other) == 0)
            return true;
    }
    return false;
}

// One tranche naming a deal or a tranche is enough. The answer separates a child deal that uses
// these statements and left one out from a child deal that does not use them.
bool deal_has_csi_statements(CMO *cmop)
{
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
        if (t->t_csi_deal || t->t_csi_trname[0]) return true;
    return false;
}

/* Credit support that tranches take from child deals: a class can neither
** take it nor give it, and a child tranche that names the series it
** corresponds to must name this deal and this tranche (or the tranche this
** one is exchanged for one for one). */
void check_child_credit_support(CMO *cmop)
{
    // Runs for the top deal only: a deal with a parent returns here.
    if (!cmop->cmo_has_child_credit_support || cmop->cmo_parent_cmop) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    const char *deal = dealname(cmop);
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        const DEALREF *refp = static_cast<const DEALREF *>(t->t_credsupp_ref_dealref);
        // Tranches marked as not to be checked, without a child reference, or whose child deal is
        // not attached are passed over.
        if (t->t_credsupp_no_check || !refp || !refp->dr_child) continue;
        CMO *child = refp->dr_child;
        TRANCHE *c = cmo_trancheno_p(child, t->t_credsupp_ref_trno);
        // The number belongs to the child deal, so the error is raised against the child and not
        // against cmop. Nothing below can run without c.
        if (!c) {
            cm_tranche_errdieno(child, t->t_credsupp_ref_trno);
            continue;
        }
        const char *name = cm_longname(t->t_name), *cname = cm_longname(c->t_name);
        const char *child_deal = dealname(child);
        // Neither of the two class tests ends the round, so a class on either side is still
        // compared by its series statement below.
        if (t->t_kind == TRANCHE_KIND_CLASS_PSEUDO)
            extended_error(cmop, cmopars_fmt("In deal, %s, class %s: classes can't have CREDIT_SUPPORT_FROM_CHILD_DEAL "
                                             "applied to it",
                                             deal, name));
        if (c->t_kind == TRANCHE_KIND_CLASS_PSEUDO)
            extended_error(cmop, cmopars_fmt("In backing deal, %s, class %s: classes can't be assigned as a "
                                             "CORRESPONDING_SERIES_ISSUANCE_TRANCHE",
                                             child_deal, cname));
        // A statement may give the deal, the tranche or both. If only the tranche is given,
        // csi_deal is an empty string, which differs from the name of a named deal and is reported
        // as a different deal.
        if (c->t_csi_deal || c->t_csi_trname[0]) {
            const char *csi_deal = c->t_csi_deal ? c->t_csi_deal : "";
            const char *csi_tr = cm_longname(c->t_csi_trname);
            // A wrong deal does not end the comparison: the tranche name is still tested, so a
            // statement wrong in both parts is reported twice.
            if (strcmp(csi_deal, deal) != 0)
                extended_error(cmop, cmopars_fmt("Tranche %s in deal %s has CREDIT_SUPPORT_FROM_CHILD_DEAL to tranche "
                                                 "%s in underlying deal %s, but that tranche has a "
                                                 "CORRESPONDING_SERIES_ISSUANCE_TRANCHE statement to a different deal "
                                                 "(%s)",
                                                 name, deal, cname, child_deal, csi_deal));
            if (strcmp(csi_tr, name) == 0) continue;
            // The accepted exception: if exchange tranche X takes support from a child tranche
            // that names Y, and an exchange gives X alone for Y alone, the statement is taken as
            // correct.
            if (t->t_kind == TRANCHE_KIND_EXCHANGE && cmop->cmo_exchanges && exchanged_one_for_one(cmop, name, csi_tr))
                continue;
            extended_error(cmop, cmopars_fmt("Tranche %s in %s has CREDIT_SUPPORT_FROM_CHILD_DEAL to tranche %s in "
                                             "underlying deal %s, but that tranche has a "
                                             "CORRESPONDING_SERIES_ISSUANCE_TRANCHE statement to a different tranche "
                                             "(%s)",
                                             name, deal, cname, child_deal, csi_tr));
        } else if (deal_has_csi_statements(child)) {
            // Reached when this child tranche has no statement but another tranche of the same
            // child has one. A child deal without such statements gives no message.
            extended_error(cmop, cmopars_fmt("Tranche %s in deal %s has CREDIT_SUPPORT_FROM_CHILD_DEAL to tranche %s in "
                                             "underlying deal %s, but that tranche does not have a "
                                             "CORRESPONDING_SERIES_ISSUANCE_TRANCHE statement",
                                             name, deal, cname, child_deal));
        }
    }
}

/* A side of NO_WRITEDOWN tranches passes the flag on to the
** tranches it is exchanged for, unless those take losses themselves. */
void propagate_exchange_writedowns(CMO *cmop)
{
    // A deal without exchange tranches also skips the cm_validate_exchanges call at the end.
    if (!cmop->cmo_has_exchange_tranches) return;
    for (EXCHANGE *egp = cmop->cmo_exchanges; egp; egp = egp->eg_next) {
        // Stays true until a given tranche without the flag is met. Numbers that resolve to no
        // tranche are left out of the tally: they neither clear it nor add loss bits.
        bool all_nowd = true;
        unsigned char loss_bits = 0;
        for (int i = 0; i < egp->eg_ngiven; i++) {
            TRANCHE *trp = cmo_trancheno_p(cmop, egp->eg_given[i]);
            if (!trp) continue;
            if (!trp->t_no_writedown) all_nowd = false;
            loss_bits |= trp->t_loss_bits;
        }
        for (int i = 0; i < egp->eg_nreceived; i++) {
            TRANCHE *trp = cmo_trancheno_p(cmop, egp->eg_received[i]);
            if (!trp) continue;
            // The test must read the received tranche's own loss bits before the given side's bits
            // are merged in below. With a flagged given tranche of bits 1 and a received one of
            // bits 0, the flag passes on first and the received bits become 1 afterwards. Bits
            // merged by an earlier exchange do count, so the order of the list can matter.
            if (all_nowd && !(trp->t_loss_bits & 1)) {
                if (!trp->t_no_writedown) {
                    trp->t_no_writedown = 1;
                    // Bit 1 records that a tranche was newly flagged here, bit 2 below that a
                    // block was. Neither is set for something already flagged.
                    cmop->cmo_no_writedown_flags |= 1;
                }
                // Outside the test above on purpose of the rule: a tranche that already had the
                // flag still passes it to its blocks.
                for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
                    // A reference may hold the block's pointer or just its number; the number is
                    // looked up when the pointer is null.
                    BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
                    if (bp && !bp->pb_no_writedown) {
                        bp->pb_no_writedown = 1;
                        cmop->cmo_no_writedown_flags |= 2;
                    }
                }
            }
            // Done for every received tranche that resolves, whether or not the flag was passed
            // on.
            trp->t_loss_bits |= loss_bits;
        }
    }
    cm_validate_exchanges(cmop);
}

/* The NO_NEGATIVE setting: how negative amounts are treated. */
void check_no_neg(CMO *cmop)
{
    // Modes 'I' and 'S' are refused for whole loans, and mode 'A' is refused unless cmo_bval_cash
    // is set. Other values pass without a test.
    const char kind = cmop->cmo_no_neg_mode;
    if ((kind == 'I' || kind == 'S') && cm_is_whole_loan(cmop))
        fatal(cmop, "Don't use NO_NEG_SPREAD or NO_NEG_COLL_I with whole loans");
    if (kind == 'A' && !cmop->cmo_bval_cash)
        fatal(cmop, "Use NO_NEG_ACCOUNT only with ! BOND VALUE INFORMATION CASH.  Also not with whole loans.");
}

/* A deal that names no currency is in US dollars. */
void default_currency(CMO *cmop)
{
    if (cmop->cmo_deal_currencyp) return;
    // The default applies only when no currency is listed at all. Currencies listed without a deal
    // currency are an error, not a reason to assume dollars.
    if (cmop->cmo_n_currency_ids > 0) cm_deal_currency_errdie(cmop);
    CURRENCY *curp = cmo_get_currency(cmop, nullptr, "USD", 0, 1);
    if (!curp) fatal(cmop, "Internal error: cmo_get_currency");
    cmop->cmo_deal_currencyp = curp;
    // The default goes into both the currency list and the referenced list, so that they agree
    // with cmo_deal_currencyp.
    cmo_add_int_to_vector(cmop, curp->currency_no, &cmop->cmo_v_currency_ids, &cmop->cmo_n_currency_ids, 4);
    cmo_add_int_to_vector(cmop, curp->currency_no, &cmop->cmo_v_ref_currency_ids, &cmop->cmo_n_ref_currency_ids, 4);
}

/* The level-12 checks of referenced items. */
void check_references(CMO *cmop)
{
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    for (int i = 0; i < cmop->cmo_n_prepay_scripts; i++)
        if (cmop->cmo_prepay_scripts[i] && !cmop->cmo_prepay_scripts[i]->sh_referenced)
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      cmopars_fmt("For deal %s PREPAY SCRIPT \"%s\" is not referenced", dealname(cmop),
                                  cmop->cmo_prepay_script_names[i])
                          .c_str(),
                      "", "");
    if (cmop->cmo_cf_reinv_type_given && cmop->cmo_surplus_at_deal_paydown)
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                  cmopars_fmt("For deal %.200s DEFINE SETTINGS CF_REINV_TYPE could not be used for deal with SURPLUS "
                              "AT_DEAL_PAYDOWN ",
                              dealname(cmop))
                      .c_str(),
                  "", "");
    // Starts at 1, so group 0 is not tested. The vector may be null, which the loop condition
    // covers.
    for (int g = 1; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        const GROUP *gp = cmop->cmo_vgroupp[g];
        if (gp && gp->group_reduce_shift_when && !gp->group_shift_pct_used)
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      cmopars_fmt("For deal %s Reduce_SHIFT%%_when GROUP %d used, but SHIFT%%(%d) is not referenced",
                                  dealname(cmop), g, g)
                          .c_str(),
                      "", "");
    }
}

/* The level-10 check of ROLLING arrays. */
void check_rolling(CMO *cmop)
{
    // Has its own check object at the moderate level, so whether it runs is decided separately
    // from check_references.
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (!check.active()) return;
    /* A referenced cell of a ROLLING array whose element 0 no formula names. */
    for (int v = 0; v < cmop->cmo_n_definevars; v++) {
        // A base of 0 marks a variable that is not a cell of a ROLLING array, which means entry 0
        // cannot serve as a base.
        const SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
        if (!ep || ep->symvar_rolling_base == 0 || !ep->symvar_referenced) continue;
        const SYMVAR_INFO *base = cm_symvar_entry(cmop, ep->symvar_rolling_base);
        // Reported per referenced cell, not per array: if R[1] and R[2] are used and R[0] is not,
        // the same message is raised twice.
        if (!base || base->symvar_referenced) continue;
        const char *name = base->symvar_name ? base->symvar_name : "";
        cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                  cmopars_fmt("For deal %s ROLLING array %s[...] used but %s[0] is not referenced in deal", dealname(cmop),
                              name, name)
                      .c_str(),
                  "", "");
    }
}

} // namespace

// Steps 2, 16 and 17 can end in a fatal error, and then the later steps do not run: the deal keeps
// what the earlier ones changed, but has no ABS summary list. The pass is not meant to be repeated
// on the same record, since step 1 lowers a counter.
void cm_pars_process_deal_info(CMO *cmop)
{
    // The test keeps the counter from going below zero.
    if (cmop->cmo_cdu_block_count) cmop->cmo_cdu_block_count--;                       /* 1 */
    // A settlement date of 0 is accepted when the deal has an update file.
    if (cmop->cmo_deal_settle_date == 0 && !cmop->cmo_has_cdu)                         /* 2 */
        fatal(cmop, "The deal is in its initial state but is missing deal settlement date. CDI file needs \"! "
                    "Settlement date: yyyymmdd\"");
    note_unmodeled_penalties(cmop);                                                    /* 3 */
    cm_tranches_index_dependency(cmop);                                                /* 4 */
    // Keeps the settlement date as it stands at load, apart from later changes to cmo_settle_date.
    cmop->cmo_load_settle_date = cmop->cmo_settle_date;                                /* 5 */
    cm_clamp_floaters(cmop, 0);                                                        /* 6 */
    cm_validate_orig_bals(cmop);                                                       /* 7 */
    cm_validate_pricing_speed(cmop);
    if (cmop->cmo_xrs_flags & 1) cm_validate_xrs_init_bal(cmop);                       /* 8 */
    cm_refresh_class_trees(cmop, 0, 139);                                              /* 9 */
    // The root is tested after step 9, so the class tree is seen as the refresh left it.
    if (cmop->cmo_root_classp) cm_validate_combine_class_bal(cmop, 1);                 /* 10 */
    cmo_post_pars_eval_couponexprs(cmop, cmop->cmo_has_cdu);                           /* 11 */
    cm_setup_import_symvars(cmop, nullptr);                                            /* 12 */
    check_child_credit_support(cmop);                                                  /* 13 */
    propagate_exchange_writedowns(cmop);                                               /* 14 */
    if (cmop->cmo_n_optredeems > 0) cm_validate_optredeems(cmop);                      /* 15 */
    check_no_neg(cmop);                                                                /* 16 */
    default_currency(cmop);                                                            /* 17 */
    cm_build_abs_summary_info_list(cmop);                                              /* 18 */
    // Set after the build returns, so a build that ends in an error jump does not leave the list
    // marked as built.
    cmop->cmo_abs_summary_info_built = 1;                                              /* 19 */
    // Group 0 must exist in a finished deal. Its first last-update account being positive is what
    // triggers the set-up of the subgroups' accounts.
    GROUP *g0 = group_or_die(cmop, 0);                                                 /* 20 */
    if (g0 && g0->group_lastcdu_accounts[0] > 0) cm_set_subgroups_lastcdu_init_accounts(cmop, g0);
    check_references(cmop);                                                            /* 21 */
    check_rolling(cmop);                                                               /* 22 */
}
