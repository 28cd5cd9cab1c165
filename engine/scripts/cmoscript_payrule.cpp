/*
** Deal scripts: the statements of PAYRULE scripts (see cmoscript_payrule.h
** for their forms): their parser, their executor and the debug bridge
** between a script and the payment-rule debugger.
**
** xxPAY pays each of its blocks the block's balance as the pay-what;
** it names blocks only (a CLASS target is a parse error) and takes no
** AMOUNT or FROM of its own: a script that gives one is told so at the
** checking levels that report ignored options.
**
** ACCRETE turns the interest its target still has this period into
** balance, through the accretion bookings of the payment rules.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/scripts/cmoscript_payrule.h"
#include "engine/lang/cmodbg.h"
#include "engine/waterfall/cmorules_accrue.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/clock/cmoclock.h"

const char *const script_PAYRULE_keyword_list[] = {"CLASSIC", "xxPAY", "ACCRETE", "DISTRIB_FROM_COLLECTION_TO_CLASSES",
                                                   "REFRESH_CLASS_TREE", nullptr};
const char *const payrule_target_type_list[] = {"none", "BLOCK", "CLASS", nullptr};
const char *const payrule_cash_source_list[] = {"none", "COLLECTION", "CLASS", nullptr};
const char *const payrule_paywhat_list[] = {"none",
                                            "PRINCIPAL",
                                            "INTEREST",
                                            "INTSHORT",
                                            "PRINCSHORT_LOSS",
                                            "ENTIRETY",
                                            "INTSHORT_COMPOUND",
                                            "COUPONCAP_SHORT",
                                            "WDBALINT",
                                            "WDBALINT_SHORT",
                                            "PREPAYPENALTY",
                                            nullptr};
const char *const payrule_pay_option_list[] = {"FROM", "AMOUNT", nullptr};
const char *const payrule_accrete_option_list[] = {"INTO", "AMOUNT", nullptr};

namespace {

constexpr int PAYRULE_NAME_MAX = 20;
constexpr int PAYWHAT_PRINCIPAL = 1;
/* cm_refresh_class_trees mask of REFRESH_CLASS_TREE. */
constexpr int REFRESH_CLASS_TREE_MASK = 38;

bool word_char(int c) { return isalnum((unsigned char)c) || is_other_symchr((unsigned char)c); }

/* The position of the whole word at the cursor in the list, consumed;
** -1 (nothing consumed) when it is none of them. The record reader folds
** the deal text to upper case, so the words of the lists (xxPAY, none)
** are matched without regard to case. */
int pars_list_word(CMO *cmop, const char *const *list)
{
    char *p = cmo_script_skip_white(cmop);
    for (int i = 0; list[i]; i++) {
        const size_t n = strlen(list[i]);
        if (strncasecmp(p, list[i], n) == 0 && !word_char(p[n])) {
            cmo_script_cursor(cmop) = p + n;
            return i;
        }
    }
    return -1;
}

/* Skips the token at the cursor: a quoted text, or up to the next blank,
** separator or comment. */
void skip_token(CMO *cmop)
{
    char *&p = cmo_script_cursor(cmop);
    if (*p == '"') {
        p++;
        while (*p && *p != '"') p++;
        if (*p == '"') p++;
        return;
    }
    while (*p && !strchr(" \t\r\n,;()!", *p)) p++;
}

SCRIPT_PAYRULE_TARGET *first_target(const SCRIPT_PAYRULE_STMT *stmtp)
{
    if (!stmtp->psr_targets || stmtp->psr_targets->strv_n < 1) return nullptr;
    return (SCRIPT_PAYRULE_TARGET *)stmtp->psr_targets->strv_v[0];
}

/* The first class at or above the class that is not a dummy class. */
CLASS *non_dummy(CMO *cmop, CLASS *cp)
{
    for (int guard = 0; cp && (cp->class_markbits & CLASS_MARK_DUMMY); guard++) {
        if (guard > cmop->cmo_nclasses + 1) cmo_script_fatal(cmop, "class parents form a cycle");
        cp = cp->class_parentp;
    }
    return cp;
}

/* A node's statement record. */
SCRIPT_PAYRULE_STMT *stmt_of(SCRIPT_NODE *np) { return (SCRIPT_PAYRULE_STMT *)np->sn_stmt; }

/* Reports an option xxPAY does not use, at the levels that report them. */
void ignored_option(CMO *cmop, const char *option)
{
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (check.active())
        cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                  cmo_script_fmt("xxPAY pays each target's balance: its %s option is not used", option).c_str(), "",
                  "");
}

/* The deal's rule sections read inside scripts follow its payment rules
** in the chain of rule lists (prl_next), where the rules' validation and
** release find them; only the first list is run by the period. */
PAYRULE_LIST *new_script_rule_section(CMO *cmop, SCRIPT_HANDLE *shp)
{
    if (!cmop->cmo_payrule_lists) {
        cmop->cmo_payrule_lists = (void **)cmo_script_alloc(cmop, sizeof(void *));
        if (!cmop->cmo_payrule_lists) cmo_script_fatal(cmop, "Out of memory for the payment rules");
        cmop->cmo_payrule_nlists = 1;
    }
    auto **slotp = (PAYRULE_LIST **)&cmop->cmo_payrule_lists[0];
    if (!*slotp) *slotp = (PAYRULE_LIST *)cmo_script_alloc(cmop, sizeof(PAYRULE_LIST));
    auto *listp = (PAYRULE_LIST *)cmo_script_alloc(cmop, sizeof(PAYRULE_LIST));
    if (!*slotp || !listp) cmo_script_fatal(cmop, "Out of memory for a CLASSIC payrule section");
    /* Linked before its name is copied: a failing copy leaves the section
    ** to the release of the deal's rule lists. */
    PAYRULE_LIST *lp = *slotp;
    while (lp->prl_next) lp = lp->prl_next;
    lp->prl_next = listp;
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    listp->prl_script = rootp;
    listp->prl_name = cmo_script_strdup(cmop, rootp ? rootp->sh_name : "");
    return listp;
}

void pars_classic(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_PAYRULE_STMT *stmtp)
{
    cm_script_maybe_rdrec(cmop, shp);
    pars_exact_script(cmop, shp, "{");
    stmtp->psr_rule_section = new_script_rule_section(cmop, shp);
    /* The rules start on the next record and end at the record with "}". */
    cm_pars_rules(cmop, stmtp->psr_rule_section, 1, nullptr);
    pars_exact_script(cmop, shp, "}");
}

void pars_xxpay(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, SCRIPT_PAYRULE_STMT *stmtp)
{
    cm_script_maybe_rdrec(cmop, shp);
    const int type = pars_list_word(cmop, payrule_target_type_list);
    stmtp->psr_target_type = type < 0 ? PAYRULE_TARGET_BLOCK : type;
    if (stmtp->psr_target_type != PAYRULE_TARGET_BLOCK)
        cm_script_parserr(cmop, shp, "xxPAY pays blocks: only BLOCK targets are allowed");
    cm_script_maybe_rdrec(cmop, shp);
    const int what = pars_list_word(cmop, payrule_paywhat_list);
    stmtp->psr_paywhat = what < 0 ? PAYWHAT_PRINCIPAL : what;
    cm_script_maybe_rdrec(cmop, shp);
    cm_pars_payrule_target_list(cmop, shp, np, stmtp);
    bool from = false;
    for (;;) {
        cm_script_maybe_rdrec(cmop, shp);
        const int opt = pars_list_word(cmop, payrule_pay_option_list);
        if (opt < 0) break;
        if (opt == 0) {
            from = true;
            ignored_option(cmop, "FROM");
            cm_pars_payrule_source(cmop, shp, np, stmtp);
        } else {
            ignored_option(cmop, "AMOUNT");
            free_expr_unlink(stmtp->psr_amount);
            stmtp->psr_amount = nullptr;
            stmtp->psr_amount = cm_pars_script_expr(cmop, shp);
        }
    }
    if (!from) cm_script_build_default_source(cmop, shp, np, stmtp, "FROM");
    pars_exact_script(cmop, shp, ";");
}

void pars_accrete(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, SCRIPT_PAYRULE_STMT *stmtp)
{
    cm_script_maybe_rdrec(cmop, shp);
    const int type = pars_list_word(cmop, payrule_target_type_list);
    stmtp->psr_target_type = type < 0 ? PAYRULE_TARGET_BLOCK : type;
    cm_script_maybe_rdrec(cmop, shp);
    cm_pars_payrule_target_list(cmop, shp, np, stmtp);
    bool into = false;
    for (;;) {
        cm_script_maybe_rdrec(cmop, shp);
        const int opt = pars_list_word(cmop, payrule_accrete_option_list);
        if (opt < 0) break;
        if (opt == 0) {
            into = true;
            cm_pars_payrule_source(cmop, shp, np, stmtp);
        } else {
            free_expr_unlink(stmtp->psr_amount);
            stmtp->psr_amount = nullptr;
            stmtp->psr_amount = cm_pars_script_expr(cmop, shp);
        }
    }
    if (!into) cm_script_build_default_source(cmop, shp, np, stmtp, "INTO");
    pars_exact_script(cmop, shp, ";");
}

bool tracing(CMO *cmop, SCRIPT_HANDLE *shp) { return shp->sh_dbg_mode > 3 && !cmop->cmo_dbg_quiet; }

void trace(CMO *cmop, SCRIPT_HANDLE *shp, const std::string &text)
{
    if (tracing(cmop, shp)) cmo_dbg_io(cmop, text.c_str());
}

/* CLASSIC, DISTRIB_FROM_COLLECTION_TO_CLASSES and REFRESH_CLASS_TREE: run
** by the payment-rule machinery, with the script's debug mode handed to
** the rule debugger for the time. */
void exec_section(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    const char *kw = script_PAYRULE_keyword_list[np->sn_sub];
    const bool traced = tracing(cmop, shp);
    trace(cmop, shp, cmo_script_fmt("---- Entering %s payrule section:\n\n", kw));
    {
        CmoKeep<unsigned char> keep_dbg_on(cmop->cmo_dbg_on);
        cmop->cmo_dbg_on = 0;
        if (traced) cm_payrule_dbg_scrhdlp_to_cmop(cmop, shp);
        switch (np->sn_sub) {
        case PAYRULE_KW_DISTRIB:
            if (!cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr))
                cmo_script_fatal(cmop, "DISTRIB_FROM_COLLECTION_TO_CLASSES not allowed in non_paymonth_section");
            cm_tip_bucket(cmop);
            break;
        case PAYRULE_KW_REFRESH: cm_refresh_class_trees(cmop, 0, REFRESH_CLASS_TREE_MASK); break;
        default: {
            const SCRIPT_PAYRULE_STMT *stmtp = stmt_of(np);
            const PAYRULE_LIST *listp = stmtp ? stmtp->psr_rule_section : nullptr;
            if (listp) pay_block_princ(cmop, 0, nullptr, listp->prl_rules);
            break;
        }
        }
        if (traced) cm_payrule_dbg_cmop_to_scrhdlp(cmop, shp);
    }
    trace(cmop, shp, cmo_script_fmt("---- Exit from %s payrule section\n", kw));
}

void exec_xxpay(CMO *cmop, const SCRIPT_PAYRULE_STMT *stmtp)
{
    /* The pay-what code of the rule interpreter; "none" is none. */
    const int what = cmpclist(payrule_paywhat_list[stmtp->psr_paywhat], paywhat_list);
    for (int g = 0; stmtp->psr_targets && g < stmtp->psr_targets->strv_n; g++)
        for (auto *tp = (SCRIPT_PAYRULE_TARGET *)stmtp->psr_targets->strv_v[g]; tp; tp = tp->spt_next) {
            BLOCK *blkp = cmo_blockno_p(cmop, tp->spt_no);
            if (!blkp) return;
            pay_one_block_prap(cmop, nullptr, nullptr, blkp, what, blkp->pb_balance);
        }
}

/* The interest a block or class may still accrete this period. A block's
** is what it was paid as interest this period less what it accreted this
** period (as PAY ACCRUE takes it); a class's is its whole interest of the
** period (due and paid: accreting moves the one into the other) less what
** it accreted this period. */
double block_interest_to_accrete(const BLOCK *blkp) { return blkp->pb_int_paid - blkp->pb_accrual_amt; }
double class_interest_to_accrete(const CLASS *classp)
{
    return classp->class_int_due + classp->class_int_paid - classp->class_accreted;
}

/* A block's accreted interest frees cash only where its interest was taken
** from the collection account: the interest of a fungible block (or of an
** outside block that is not marked non-fungible) never was, so accreting it
** credits nobody. */
bool block_interest_was_cash(const BLOCK *blkp)
{
    return blkp->pb_outside_of_deal ? blkp->pb_nonfungible != 0 : !blkp->pb_fungible;
}

/* ACCRETE: the target's interest of the period, at most the AMOUNT and at
** least 0, becomes balance; the source (a class, else the collection
** account) receives the cash it frees. */
void exec_accrete(CMO *cmop, SCRIPT_HANDLE *shp, const SCRIPT_PAYRULE_STMT *stmtp)
{
    const auto *tp = stmtp->psr_targets && stmtp->psr_targets->strv_n > 0
                         ? (const SCRIPT_PAYRULE_TARGET *)stmtp->psr_targets->strv_v[0]
                         : nullptr;
    if (!tp) return;
    CLASS *sourcep = stmtp->psr_source_type == PAYRULE_SOURCE_CLASS ? stmtp->psr_source_class : nullptr;
    BLOCK *blkp = nullptr;
    CLASS *classp = nullptr;
    double avail;
    if (stmtp->psr_target_type == PAYRULE_TARGET_CLASS) {
        classp = tp->spt_classp;
        if (!classp) return;
        avail = class_interest_to_accrete(classp);
    } else {
        blkp = cmo_blockno_p(cmop, tp->spt_no);
        if (!blkp) return;
        avail = block_interest_to_accrete(blkp);
    }
    trace(cmop, shp, cmo_script_fmt("---- Available interest to be accreted = %.2f\n", avail));
    if (stmtp->psr_amount) {
        const double a = cm_eval_script_expr(cmop, shp, stmtp->psr_amount);
        trace(cmop, shp, cmo_script_fmt("---- Explicit amount expr = %.2f\n", a));
        if (a < avail) avail = a;
    }
    const double amount = avail > 0 ? avail : 0.0;
    trace(cmop, shp, cmo_script_fmt("---- Amount accreted = %.2f\n", amount));
    if (blkp)
        cm_accrete_block(cmop, blkp, sourcep, block_interest_was_cash(blkp) ? 0 : 1, amount);
    else
        cm_accrete_class(cmop, classp, sourcep, amount);
}

} // namespace

int cm_script_pars_name(CMO *cmop, SCRIPT_HANDLE *shp, char *buf, int max, const char *what)
{
    char *&p = cmo_script_cursor(cmop);
    cmo_script_skip_white(cmop);
    buf[0] = '\0';
    char *start = p;
    const bool quoted = *p == '"';
    const char *q = quoted ? p + 1 : p;
    int n = 0;
    while (word_char(q[n])) n++;
    const bool closed = !quoted || q[n] == '"';
    if (n < 1 || n > max || !closed) {
        cm_script_parserr(cmop, shp, cmo_script_fmt("bad %s name", what).c_str());
        p = start;
        skip_token(cmop);
        return 1;
    }
    memcpy(buf, q, (size_t)n);
    buf[n] = '\0';
    p = (char *)q + n + (quoted ? 1 : 0);
    return 0;
}

void cm_pars_payrule_target_list(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, SCRIPT_PAYRULE_STMT *stmtp)
{
    pars_exact_script(cmop, shp, "(");
    const bool is_class = stmtp->psr_target_type == PAYRULE_TARGET_CLASS;
    const char *type_name = payrule_target_type_list[is_class ? PAYRULE_TARGET_CLASS : PAYRULE_TARGET_BLOCK];
    SCRIPT_PAYRULE_TARGET *lastp = nullptr; /* the last target of the open group */
    for (;;) {
        cm_script_maybe_rdrec(cmop, shp);
        char name[PAYRULE_NAME_MAX + 1];
        if (!cm_script_pars_name(cmop, shp, name, PAYRULE_NAME_MAX, type_name)) {
            int no = -1;
            BLOCK *blkp = nullptr;
            CLASS *classp = nullptr;
            if (is_class) {
                classp = get_class_classp_choice(cmop, name);
                if (classp) no = classp->class_no;
            } else {
                char copy[PAYRULE_NAME_MAX + 1];
                memcpy(copy, name, sizeof copy);
                no = trblkname_trno_blockno(cmop, copy, -74);
                if (no >= 0) {
                    if (no == 0 || no > cmop->cmo_nblocks) cm_block_errdieno(cmop, no);
                    blkp = cmo_blockno_p(cmop, no);
                }
            }
            if (no < 0) {
                cm_script_parserr(cmop, shp, cmo_script_fmt("unknown %s name", type_name).c_str());
            } else {
                auto *tp = (SCRIPT_PAYRULE_TARGET *)cmo_script_alloc(cmop, sizeof(SCRIPT_PAYRULE_TARGET));
                if (!tp) cmo_script_fatal(cmop, "Out of memory for a payrule target");
                tp->spt_name = cmo_script_strdup(cmop, name);
                tp->spt_no = no;
                tp->spt_blkp = blkp;
                tp->spt_classp = classp;
                if (lastp) {
                    lastp->spt_next = tp;
                } else {
                    if (!stmtp->psr_targets) stmtp->psr_targets = norvasys_strv_init(4, &cmop->cmo_sys);
                    if (!stmtp->psr_targets || norvasys_strv_add(stmtp->psr_targets, tp, &cmop->cmo_sys) < 0) {
                        norvasys_free(tp->spt_name, 0, &cmop->cmo_sys, nullptr);
                        norvasys_free(tp, 0, &cmop->cmo_sys, nullptr);
                        cmo_script_fatal(cmop, "Out of memory for a payrule target");
                    }
                }
                lastp = tp;
            }
        }
        /* ACCRETE names one target. */
        if (np && np->sn_sub == PAYRULE_KW_ACCRETE) break;
        cm_script_maybe_rdrec(cmop, shp);
        char *&p = cmo_script_cursor(cmop);
        if (*p == ',') {
            p++;
        } else if (*p == ';') {
            p++;
            lastp = nullptr;
        } else {
            break;
        }
    }
    cm_script_maybe_rdrec(cmop, shp);
    pars_exact_script(cmop, shp, ")");
}

void cm_pars_payrule_source(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *, SCRIPT_PAYRULE_STMT *stmtp)
{
    cm_script_maybe_rdrec(cmop, shp);
    const int type = pars_list_word(cmop, payrule_cash_source_list);
    stmtp->psr_source_type = type < 0 ? PAYRULE_SOURCE_NONE : type;
    stmtp->psr_source_class = nullptr;
    if (stmtp->psr_source_type != PAYRULE_SOURCE_CLASS) return;
    cm_script_maybe_rdrec(cmop, shp);
    char name[PAYRULE_NAME_MAX + 1];
    if (cm_script_pars_name(cmop, shp, name, PAYRULE_NAME_MAX, "CLASS")) return;
    stmtp->psr_source_class = get_class_classp_choice(cmop, name);
    if (!stmtp->psr_source_class) cm_script_parserr(cmop, shp, "unknown CLASS name");
}

void cm_script_build_default_source(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *, SCRIPT_PAYRULE_STMT *stmtp,
                                    const char *option_word)
{
    const SCRIPT_PAYRULE_TARGET *firstp = first_target(stmtp);
    if (!firstp) return;
    bool have = false;
    CLASS *chosen = nullptr;
    for (int g = 0; g < stmtp->psr_targets->strv_n; g++)
        for (auto *tp = (SCRIPT_PAYRULE_TARGET *)stmtp->psr_targets->strv_v[g]; tp; tp = tp->spt_next) {
            CLASS *cand = nullptr;
            if (stmtp->psr_target_type == PAYRULE_TARGET_CLASS)
                cand = tp->spt_classp ? tp->spt_classp->class_parentp : nullptr;
            else
                cand = tp->spt_blkp ? tp->spt_blkp->pb_classp : nullptr;
            cand = non_dummy(cmop, cand);
            if (!have) {
                have = true;
                chosen = cand;
                stmtp->psr_source_type = cand ? PAYRULE_SOURCE_CLASS : PAYRULE_SOURCE_COLLECTION;
                stmtp->psr_source_class = cand;
            } else if (cand != chosen) {
                cm_script_parserr(cmop, shp,
                                  cmo_script_fmt("target \"%s\" and \"%s\" have different default parent class - "
                                                 "explicit %s option required",
                                                 firstp->spt_name, tp->spt_name, option_word)
                                      .c_str());
            }
        }
}

int cm_pars_script_PAYRULE(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, SCRIPT_NODE **lastpp, int *statusp)
{
    const int k = pars_list_word(cmop, script_PAYRULE_keyword_list);
    if (k < 0) return 0;
    SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_KIND);
    np->sn_sub = k;
    np->sn_line = cmop->cmo_pars_status.cmo_pars_lineno;
    *lastpp = np;
    auto *stmtp = (SCRIPT_PAYRULE_STMT *)cmo_script_alloc(cmop, sizeof(SCRIPT_PAYRULE_STMT));
    if (!stmtp) cmo_script_fatal(cmop, "Out of memory for a payrule statement");
    np->sn_stmt = stmtp;
    switch (k) {
    case PAYRULE_KW_CLASSIC: pars_classic(cmop, shp, stmtp); break;
    case PAYRULE_KW_XXPAY: pars_xxpay(cmop, shp, np, stmtp); break;
    case PAYRULE_KW_ACCRETE: pars_accrete(cmop, shp, np, stmtp); break;
    default:
        if (k == PAYRULE_KW_DISTRIB) cmop->cmo_distrib_from_coll_to_classes = 1;
        cm_script_maybe_rdrec(cmop, shp);
        pars_exact_script(cmop, shp, ";");
        break;
    }
    *statusp = 0;
    return 1;
}

int cm_exec_script_PAYRULE(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    const SCRIPT_PAYRULE_STMT *stmtp = stmt_of(np);
    switch (np->sn_sub) {
    case PAYRULE_KW_CLASSIC:
    case PAYRULE_KW_DISTRIB:
    case PAYRULE_KW_REFRESH: exec_section(cmop, shp, np); break;
    case PAYRULE_KW_XXPAY:
        if (stmtp) exec_xxpay(cmop, stmtp);
        break;
    case PAYRULE_KW_ACCRETE:
        if (stmtp) exec_accrete(cmop, shp, stmtp);
        break;
    default: break;
    }
    return SCRIPT_GO_ON;
}

void cm_list_script_PAYRULE(CMO *, SCRIPT_HANDLE *, SCRIPT_NODE *np, char *buf, int bufsize)
{
    if (!buf || bufsize <= 0) return;
    buf[0] = 0;
    const SCRIPT_PAYRULE_STMT *stmtp = stmt_of(np);
    const char *kw = script_PAYRULE_keyword_list[np->sn_sub];
    std::string t;
    switch (np->sn_sub) {
    case PAYRULE_KW_CLASSIC: t = std::string(kw) + " {....}"; break;
    case PAYRULE_KW_DISTRIB:
    case PAYRULE_KW_REFRESH: t = std::string(kw) + " ;"; break;
    case PAYRULE_KW_ACCRETE: {
        if (!stmtp) break;
        const auto *first = stmtp->psr_targets && stmtp->psr_targets->strv_n > 0
                                ? (const SCRIPT_PAYRULE_TARGET *)stmtp->psr_targets->strv_v[0]
                                : nullptr;
        t = cmo_script_fmt("accrete %s (%s)", payrule_target_type_list[stmtp->psr_target_type],
                           first && first->spt_name ? first->spt_name : "");
        if (stmtp->psr_source_type == PAYRULE_SOURCE_COLLECTION)
            t += cmo_script_fmt(" into %s", payrule_cash_source_list[PAYRULE_SOURCE_COLLECTION]);
        else if (stmtp->psr_source_type == PAYRULE_SOURCE_CLASS && stmtp->psr_source_class)
            t += cmo_script_fmt(" into %s %s", payrule_cash_source_list[PAYRULE_SOURCE_CLASS],
                                cm_longname(stmtp->psr_source_class->class_name));
        if (stmtp->psr_amount) t += cmo_script_fmt(" amount %s", (const char *)stmtp->psr_amount);
        t += " ;";
        break;
    }
    default: break; /* xxPAY lists nothing */
    }
    snprintf(buf, (size_t)bufsize, "%s", t.c_str());
}

/* The rule debugger's run-without-stopping flag (its "!" command) is the
** trace-all of a script's trace mode 7. */
void cm_payrule_dbg_scrhdlp_to_cmop(CMO *cmop, SCRIPT_HANDLE *shp)
{
    cmop->cmo_dbg_on = shp->sh_dbg_mode != 0;
    cmop->cmo_dbg_nostop = shp->sh_dbg_mode == 7;
}

void cm_payrule_dbg_cmop_to_scrhdlp(CMO *cmop, SCRIPT_HANDLE *shp)
{
    if (!cm_payrule_tracing(cmop)) {
        shp->sh_dbg_mode = 0;
        return;
    }
    if (shp->sh_dbg_mode == 0) shp->sh_dbg_mode = 1;
    if (cmop->cmo_dbg_nostop) shp->sh_dbg_mode = 7;
}

void cm_free_payrule_stmt(CMO *cmop, SCRIPT_PAYRULE_STMT **stmtpp)
{
    SCRIPT_PAYRULE_STMT *stmtp = stmtpp ? *stmtpp : nullptr;
    if (!stmtp) return;
    *stmtpp = nullptr;
    NORVASYS *sysp = &cmop->cmo_sys;
    for (int g = 0; stmtp->psr_targets && g < stmtp->psr_targets->strv_n; g++) {
        auto *tp = (SCRIPT_PAYRULE_TARGET *)stmtp->psr_targets->strv_v[g];
        while (tp) {
            SCRIPT_PAYRULE_TARGET *next = tp->spt_next;
            norvasys_free(tp->spt_name, 0, sysp, nullptr);
            norvasys_free(tp, 0, sysp, nullptr);
            tp = next;
        }
    }
    norvasys_strv_free(&stmtp->psr_targets, sysp);
    free_expr_unlink(stmtp->psr_amount);
    stmtp->psr_amount = nullptr;
    stmtp->psr_rule_section = nullptr; /* the deal's */
    norvasys_free(stmtp, 0, sysp, nullptr);
}
