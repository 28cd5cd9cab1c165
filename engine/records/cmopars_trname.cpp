/*
** Tranche names, block notation ("trname#X") and the names held in
** payment-rule arguments.
**
** Tranche names are read through the deal's temporary tranche-name field,
** which owns the heap copy of the long name it holds; each read frees the
** copy of the previous name, so a name copied out of it without
** duplication stays valid only until the next read.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

const char kBadBlockName[] = "Bad block name specification (\"trname#X\")";

/* Argument families of built-in functions that take a tranche or a block. */
enum { FAMILY_BLOCK = 1, FAMILY_TRANCHE = 2, FAMILY_BLOCK2 = 74 };
/* The pay_list position of SAMEAS. */
constexpr int PAY_SAMEAS_KIND = 16;
/* PAY HEDGE and FROM HEDGE: their arguments are bound to the hedge and its
** legs when the rule is read. */
constexpr int PAY_HEDGE_KIND = 22, FROM_HEDGE_KIND = 11;
/* PAY EXPENSE: its arguments are bound to the expenses when the rule is
** read; an expense's pseudo tranche exists only when the host asks for
** pseudo tranches, and the payment reads the expense, never a block. */
constexpr int PAY_EXPENSE_KIND = 21;

/* Block positions after "#" stop growing here: far above any tranche's
** block count, far below int overflow. */
constexpr int kBlockPositionCap = 100000000;

const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The argument's name as shown in messages: the long name in full. */
std::string arg_name(const PAY_RULE_ARG *prap) { return cm_longname(prap->prap_name); }

void free_owned_longname(CMO *cmop, PAY_RULE_ARG *prap)
{
    if (!prap->prap_longname) return;
    norvasys_free(prap->prap_longname, 0, &cmop->cmo_sys, nullptr);
    prap->prap_longname = nullptr;
}

/* The k-th entry (from 1) of the tranche's block list, or NULL. */
BLOCK_REF *block_entry(TRANCHE *trp, int k)
{
    int i = 1;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next, i++)
        if (i == k) return ep;
    return nullptr;
}

/* 1 when the pseudo tranche may stand in this part without a block. */
bool pseudo_tranche_allowed(const TRANCHE *trp, const PAY_RULE_PART *partp, int chain_kind, int section)
{
    const int kind = trp->t_kind;
    if ((kind >= 0 && kind <= 2) || kind == TRANCHE_KIND_EXCHANGE) return true;
    if (kind != TRANCHE_KIND_CLASS_PSEUDO) return false;
    if (chain_kind == PR_CHAIN_WHEN) return true;
    if (chain_kind != PR_CHAIN_PAY) return false;
    switch (partp->prp_kind) {
    case PAY_PRO_RATA:
    case PAY_COUPON: return true;
    case PAY_CONSTANT_RATIO: return section > 0;
    case PAY_SEQUENTIAL:
    case PAY_AS_INTEREST: return trp->t_nblocks == 1;
    default: return false;
    }
}

/* A new argument of the deal, as the rule reader makes one. */
PAY_RULE_ARG *new_rule_arg(CMO *cmop, const PAY_RULE_ARG *likep)
{
    auto *prap = (PAY_RULE_ARG *)norvasys_sizemalloc_exact((int64_t)sizeof(PAY_RULE_ARG), &cmop->cmo_sys, nullptr);
    if (!prap) return nullptr;
    prap->prap_trno = -1;
    prap->prap_line = likep->prap_line;
    return prap;
}

/* Resolves one argument named by a tranche, with or without "#". */
void expand_tranche_arg(CMO *cmop, PAY_RULE_PART *partp, int chain_kind, int section, PAY_RULE_ARG **argpp)
{
    PAY_RULE_ARG *prap = *argpp;
    std::string whole = arg_name(prap);
    std::string trname = whole;
    const size_t hash = whole.find('#');
    int k = 0;
    if (hash != std::string::npos) {
        trname = whole.substr(0, hash);
        k = trblkname_ith_bpct(cmop, whole.data(), 0);
        prap->prap_blk_component = k;
    }
    TRANCHE *trp = get_tranche_trp_choice(cmop, trname.c_str());
    if (!trp) {
        fatal(cmop, cmopars_fmt("Bad tranche name in pay rule argument %s ", whole.c_str()));
        return;
    }
    if (hash == std::string::npos && cmopars_errlevel(cmop) > 9 &&
        !pseudo_tranche_allowed(trp, partp, chain_kind, section))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("Illegal pseudo tranche name in pay rule argument %s ", whole.c_str()).c_str());
    expand_pra_trname_go(cmop, argpp, trp, hash != std::string::npos, k, 1, 0);
}

/* Resolves one argument of a part; *argpp is left on the last argument
** filled. */
void expand_one_arg(CMO *cmop, PAY_RULE_PART *partp, int chain_kind, int section, PAY_RULE_ARG **argpp,
                    bool *group_markp)
{
    PAY_RULE_ARG *prap = *argpp;
    cmop->cmo_cur_lineno = prap->prap_line;
    if (prap->prap_code == PRAP_ARGKEY_GROUP && !prap->prap_name[0]) {
        *group_markp = true;
        return;
    }
    if (!prap->prap_name[0] || prap->prap_expr) return;

    if ((strcmp(prap->prap_name, "MEZZ") == 0 || strcmp(prap->prap_name, "MEZZANINE") == 0 ||
         strcmp(prap->prap_name, "JUNIOR") == 0) &&
        cm_convert_possible_oldcdi_mezjun_trname(cmop, prap->prap_name))
        cm_pra_trname_cpy(cmop, prap, prap->prap_name[0] == 'J' ? "B" : "M");

    if (prap->prap_sched_by_name) {
        int n = get_sched_int_choice(cmop, prap->prap_name);
        if (n < 1) fatal(cmop, cmopars_fmt("Bad schedule name in pay rule argument %s", arg_name(prap).c_str()));
        prap->prap_code = n;
        return;
    }
    if (partp->prp_class) {
        CLASS *classp = get_class_classp_choice(cmop, prap->prap_name);
        if (!classp) {
            fatal(cmop, cmopars_fmt("Pay rule for classes:  no such class: %s", arg_name(prap).c_str()));
            return;
        }
        prap->prap_code = classp->class_no;
        if (chain_kind == PR_CHAIN_PAY &&
            (partp->prp_paywhat == PAYWHAT_WDBALINT_SHORT || partp->prp_paywhat == PAYWHAT_WDBALINT) &&
            classp->class_n_subclasses > 0 && !cmop->cmo_deal_paid_down_date && cmopars_errlevel(cmop) > 0)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  "CMOSUBBUG - should never be here to QA WDBALINT(_SHORT).  Investigate why");
        return;
    }
    if (partp->prp_credit_arg) {
        CREDIT_ENHANCEMENT *credp = get_credit_credp_choice(cmop, prap->prap_name);
        if (!credp) {
            cm_prap_errdie(cmop, prap, prap->prap_line,
                           "from: SUBACCOUNT( #xxx, CREDIT_ENHANCEMENT \" \" ) has problems.  Check that there are "
                           "no parentheses around credit enhancement object.");
            return;
        }
        prap->prap_code = credp->cred_no + 1;
        return;
    }
    const bool pay = chain_kind == PR_CHAIN_PAY;
    if (*group_markp || (pay && (partp->prp_kind == PAY_SERVFEE || partp->prp_kind == PAY_CASH_ACCOUNT))) {
        *group_markp = false;
        int g = get_group_int_choice(cmop, prap->prap_name);
        if (g < 0) fatal(cmop, cmopars_fmt("GROUP \"%s\" not defined", arg_name(prap).c_str()));
        prap->prap_code = g;
        return;
    }
    if (pay && partp->prp_kind == PAY_BUY_COLLAT) return;
    /* PAY SAMEAS names a tranche of the deal first; the child tranche and
    ** the asset after it belong to the child deal and the asset list. */
    if (pay && partp->prp_kind == PAY_SAMEAS_KIND && partp->prp_nsegs > 0 && prap != partp->prp_segs[0]) return;
    if (chain_kind == PR_CHAIN_SUBJECT) {
        if (CLASS *classp = get_class_classp_choice(cmop, prap->prap_name)) {
            prap->prap_code = -classp->class_no;
            return;
        }
    }
    expand_tranche_arg(cmop, partp, chain_kind, section, argpp);
}

} // namespace

/* ---- Name fields ---- */

void cm_trname_cpy(CMO *cmop, char *destination, const char *source, int duplicate)
{
    if (source[0] != '@') {
        const size_t n = strnlen(source, CMO_NAME_FIELD_SIZE - 1);
        memmove(destination, source, n);
        destination[n] = '\0';
        return;
    }
    /* The text, its zero, the at sign and the reference: at most 21 bytes. */
    const size_t n = strnlen(source, CMO_NAME_FIELD_SIZE - 1) + 2 + sizeof(char *);
    memmove(destination, source, n < (size_t)CMO_NAME_FIELD_SIZE ? n : (size_t)CMO_NAME_FIELD_SIZE);
    char *whole = nullptr;
    if (duplicate && cmopars_long_form_ref(destination, &whole) && whole)
        cmopars_set_long_form_ref(destination, norvasys_cpymalloc(whole, &cmop->cmo_sys, nullptr));
}

void cm_pars_tmp_trname(CMO *cmop)
{
    cmo_free_embed_longname(cmop, cmop->cmo_tmp_trname);
    cm_pars_item_name(cmop, cmop->cmo_tmp_trname, CMO_NAME_MAX_LEN, 1, "Tranche");
}

void cm_pars_Xtrname(CMO *cmop, char *field)
{
    cm_pars_tmp_trname(cmop);
    cm_trname_cpy(cmop, field, cmop->cmo_tmp_trname, 0);
}

void cm_pars_trname(CMO *cmop, char *field)
{
    cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 2, "Tranche/Block/Class/Group");
}

int cm_pars_trno(CMO *cmop)
{
    if (!pars_peek_char(cmop, '"')) {
        pars_exact_char(cmop, '"');
        return -1;
    }
    cm_pars_tmp_trname(cmop);
    char name[CMO_NAME_FIELD_SIZE];
    memcpy(name, cmop->cmo_tmp_trname, sizeof name);
    int n = get_tranche_int_choice(cmop, name);
    if (n < 0)
        fatal(cmop, cmopars_fmt("Tranche %s must be declared before use", cm_longname(cmop->cmo_tmp_trname)));
    return n;
}

/* ---- Block notation ---- */

int trblkname_ith_bpct(CMO *, char *name, int cut)
{
    char *hash = strchr(name, '#');
    if (!hash) return 0;
    int k = 0;
    /* Every character counts as a digit; the position stays bounded either way. */
    for (const char *p = hash + 1; *p; p++)
        if (k < kBlockPositionCap && k > -kBlockPositionCap) k = k * 10 + ((unsigned char)*p - '0');
    if (cut) *hash = '\0';
    return k;
}

int trblkname_trno_blockno(CMO *cmop, char *name, int family)
{
    const bool try_mode = family < 0;
    const int fam = try_mode ? -family : family;
    const bool hash = strchr(name, '#') != nullptr;
    int k = trblkname_ith_bpct(cmop, name, 1);
    auto fail = [&](const std::string &msg) {
        if (!try_mode) fatal(cmop, msg);
        return -1;
    };
    TRANCHE *trp = get_tranche_trp_choice(cmop, name);
    if (!trp)
        return fail(cmopars_fmt("For deal %.200s tranche \"%s\" not yet declared. %s", dealname(cmop), name,
                                hash ? kBadBlockName : ""));
    int result;
    if (fam == FAMILY_TRANCHE) {
        if (hash)
            return fail(cmopars_fmt("For deal %.200s  %s is not allowed in TBAL family of functions ", dealname(cmop),
                                    kBadBlockName));
        result = trp->t_trancheno;
    } else if (fam == FAMILY_BLOCK || fam == FAMILY_BLOCK2) {
        const int nblocks = trp->t_nblocks;
        if (nblocks < 1 || !trp->t_block_list)
            return fail(cmopars_fmt("For deal %.200s tranche \"%s\" has no dependent blocks - model may need a "
                                    "\"DEFINE TRANCHE ...\" statement",
                                    dealname(cmop), name));
        if (nblocks == 1) {
            if (!hash) k = 1;
            if (k != 1)
                return fail(cmopars_fmt("For deal %.200s tranche \"%s\" has only one dependent block. Incorrect block "
                                        "\"%s#%d\" ",
                                        dealname(cmop), name, name, k));
        } else if (!hash) {
            return fail(cmopars_fmt("For deal %.200s tranche \"%s\" dependent block #X notation is required for "
                                    "multi-block tranche. %s",
                                    dealname(cmop), name, kBadBlockName));
        }
        BLOCK_REF *ep = block_entry(trp, k);
        if (!ep)
            return fail(cmopars_fmt("For deal %.200s tranche \"%s\" has only %d dependent blocks. Incorrect block "
                                    "\"%s#%d\" ",
                                    dealname(cmop), name, nblocks, name, k));
        result = ep->trblk_blockno;
    } else {
        return fail(cmopars_fmt("For deal %.200s tranche (%s) Quoted string parameter can only be used within BBAL- "
                                "or TBAL-style functions",
                                dealname(cmop), name));
    }
    if (cmop->cmo_in_start_group_rules && !try_mode) cmo_start_group_rules_qa(cmop, trp, k);
    return result;
}

/* ---- Payment-rule arguments ---- */

void cm_pars_pra_trname(CMO *cmop, PAY_RULE_ARG *prap, const char *label)
{
    cm_pars_item_name(cmop, prap->prap_name, CMO_NAME_MAX_LEN, 1, label);
    free_owned_longname(cmop, prap);
    char *whole = nullptr;
    if (cmopars_long_form_ref(prap->prap_name, &whole)) prap->prap_longname = whole;
}

void cm_pra_trname_cpy(CMO *cmop, PAY_RULE_ARG *prap, const char *source)
{
    free_owned_longname(cmop, prap);
    cm_trname_cpy(cmop, prap->prap_name, source, 0);
}

int cm_convert_possible_oldcdi_mezjun_trname(CMO *cmop, const char *name)
{
    if (strcmp(name, "MEZZ") == 0 || strcmp(name, "MEZZANINE") == 0)
        return !get_tranche_trp_choice(cmop, name) && get_tranche_trp_choice(cmop, "M");
    if (strcmp(name, "JUNIOR") == 0) return !get_tranche_trp_choice(cmop, name) && get_tranche_trp_choice(cmop, "B");
    return 0;
}

void expand_pra_trname(CMO *cmop, PAY_RULE_PART *chain, int chain_kind)
{
    for (PAY_RULE_PART *partp = chain; partp; partp = partp->prp_next) {
        /* Credit-enhancement, hedge and expense pays and credit and hedge
        ** sources name no tranches. */
        if ((chain_kind == PR_CHAIN_PAY && (partp->prp_kind == PAY_CREDIT_ENHANCEMENT || partp->prp_kind == PAY_HEDGE_KIND ||
                                            partp->prp_kind == PAY_EXPENSE_KIND)) ||
            (chain_kind == PR_CHAIN_FROM && (partp->prp_kind == FROM_CREDIT_ENHANCEMENT || partp->prp_kind == FROM_HEDGE_KIND)))
            continue;
        bool group_mark = false;
        for (int s = 0; s < partp->prp_nsegs && partp->prp_segs; s++)
            for (PAY_RULE_ARG *prap = partp->prp_segs[s]; prap; prap = prap->prap_next)
                expand_one_arg(cmop, partp, chain_kind, s, &prap, &group_mark);
    }
    cmop->cmo_cur_lineno = 0;
}

void expand_pra_trname_go(CMO *cmop, PAY_RULE_ARG **linkp, TRANCHE *trp, int hash_position, int block_index,
                          int include_all, int /* insert_new */)
{
    PAY_RULE_ARG *prap = *linkp;
    if (hash_position) {
        BLOCK_REF *ep = block_index >= 1 && block_index <= trp->t_nblocks ? block_entry(trp, block_index) : nullptr;
        if (!ep) {
            fatal(cmop, cmopars_fmt("Bad block component index number %s", arg_name(prap).c_str()));
            return;
        }
        prap->prap_code = ep->trblk_blockno;
        return;
    }
    PAY_RULE_ARG *lastp = nullptr;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (blkp && blkp->pb_classp && blkp->pb_classp->class_pseudo_blkp == blkp) continue;
        if (blkp && blkp->pb_notional_kind && !include_all) continue;
        PAY_RULE_ARG *targetp = prap;
        if (lastp) {
            targetp = new_rule_arg(cmop, prap);
            if (!targetp) break;
            targetp->prap_next = lastp->prap_next;
            lastp->prap_next = targetp;
        }
        cm_pra_trname_cpy(cmop, targetp, trp->t_name);
        targetp->prap_trno = trp->t_trancheno;
        targetp->prap_code = ep->trblk_blockno;
        lastp = targetp;
    }
    if (lastp) *linkp = lastp;
}
