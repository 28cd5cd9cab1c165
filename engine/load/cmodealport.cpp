/*
** The services that deal loading calls: the decoded portfolio string and
** its information-only checks, and the small accessors of the deal record
** (alias deal name, update rules, the debugging-rule mark and the accrual
** code of a payment-rule argument).
**
** A portfolio string is a line of quality keys, some followed by a free
** text: "CONFIRMED <LOAN LEVEL> <COMMENT rolled from two deals> INFO_ONLY".
** Keys are matched as prefixes in table order; text that starts no key is
** an "UNDEFINED" entry holding that text.
*/
#include "engine/load/cmodealport.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

/* No key is a prefix of a later one, so the first match is the only one. */
const char *const kKeys[DEALPORTSTR_NKEYS] = {
    "UNDEFINED", "CONFIRMED", "TIED AT PRICING", "<LOAN LEVEL>", "<WAVG POOL>", "<ASSUMED POOL>", "<PLUG POOL>",
    "<ORIG WAC>", "<UPDATED WAC>", "<CALCULATED WAC>", "<ORIG WAM>", "<UPDATED WAM>", "<ORIG ECE", "<UPDATED ECE",
    "<REPORTED TFAC", "<CALCULATED TFAC", "<UPDATED MARGIN>", "<UPDATED NEXTRESET>", "<UPDATED NEXTPMTRESET>",
    "<UPDATED RESETCAP>", "<UPDATED LIFECAP>", "<UPDATED LIFEFLR>", "<COMMENT", "<DELINQ INCLUDE FC",
    "<DELINQ INCLUDE REO", "<DELINQ INCLUDE BANKRUPT", "<UPDATED BALLOON TERM>", "INFO_ONLY", "GENERIC YM",
    "TRIGGERS MODELED", "RED PROSPECTUS", "<ORIG LEASE SCHED>", "<UPDATED LEASE SCHED>", "<ASSET LEVEL>",
    "<REPORTED COLLATBAL>", "<CALCULATED COLLATBAL>", "<UPDATED SCHED>", "<CDO PORTFOLIO COLLAT>", "<ORIG SCHED>",
    "<DERIVED POOL>", "<ROLLED LOAN LEVEL>", "<ROLLED_FROM", "<DISCLAIMER EDW>", "<PLUG LOANNUM>", "<PLUG ORIGBAL>",
    "<UPDATED UP_FRONT_FEE>", "<ORIG UP_FRONT_FEE>"};

const char *const kDescriptions[DEALPORTSTR_NKEYS] = {
    " Undefined portfolio information",
    " Model is confirmed",
    " Model is tied at pricing",
    " Collateral data is at a loan level",
    " Collateral data is a weighted average pool",
    " Collateral data is an assumed pool",
    " Collateral includes a plug pool",
    " Collateral WAC is the original WAC",
    " Collateral WAC is updated",
    " Collateral WAC is calculated",
    " Collateral WAM is the original WAM",
    " Collateral WAM is updated",
    " Original credit enhancement",
    " Updated credit enhancement",
    " Reported tranche factors",
    " Calculated tranche factors",
    " Collateral margins are updated",
    " Collateral next reset dates are updated",
    " Collateral next payment reset dates are updated",
    " Collateral reset caps are updated",
    " Collateral lifetime caps are updated",
    " Collateral lifetime floors are updated",
    " ",
    " Delinquencies include foreclosures",
    " Delinquencies include REO",
    " Delinquencies include bankruptcies",
    " Collateral balloon terms are updated",
    " Model is intended for data purposes only and not for cashflow generation",
    " Yield maintenance is generic",
    " Triggers are modeled",
    " Model is from the red prospectus",
    " Lease schedules are the original schedules",
    " Lease schedules are updated",
    " Collateral data is at an asset level",
    " Collateral balance is reported",
    " Collateral balance is calculated",
    " Collateral schedules are updated",
    " Collateral is a CDO portfolio",
    " Collateral schedules are the original schedules",
    " Collateral is a derived pool",
    " Collateral data is at a rolled loan level",
    " Collateral is rolled from",
    " Disclaimer applies",
    " Collateral includes plug loan numbers",
    " Collateral includes plug original balances",
    " Up-front fees are updated",
    " Up-front fees are the original fees",
};

enum { KEY_UNDEFINED = 0, KEY_ORIG_ECE = 12, KEY_UPDATED_ECE = 13 };

/* The bracket keys left open ("<ORIG ECE", "<COMMENT" ...) take a text; so
** does text that starts no key. */
bool takes_text(int pos)
{
    return pos == 0 || (pos >= 12 && pos <= 15) || (pos >= 22 && pos <= 25) || pos == 41;
}

struct Entry {
    int key;
    bool has_text;
    std::string text;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* The entries of a portfolio string, in order. */
std::vector<Entry> decode(const char *s)
{
    std::vector<Entry> out;
    size_t i = 0;
    const size_t n = strlen(s);
    for (;;) {
        while (i < n && is_blank(s[i])) i++;
        if (i >= n) break;
        int key = KEY_UNDEFINED;
        size_t start = i; /* no key: the text begins here */
        for (int k = 0; k < DEALPORTSTR_NKEYS; k++) {
            const size_t len = strlen(kKeys[k]);
            if (n - i >= len && strncmp(s + i, kKeys[k], len) == 0) {
                key = k;
                start = i + len;
                break;
            }
        }
        Entry e{key, false, {}};
        if (start != i && !takes_text(key)) {
            i = start;
            out.push_back(std::move(e));
            continue;
        }
        /* A text key closed at once ("<DELINQ INCLUDE FC>") has no text:
        ** its ">" is not taken for one. */
        if (start != i && start < n && s[start] == '>') {
            i = start + 1;
            out.push_back(std::move(e));
            continue;
        }
        /* The text runs to the next "<" or ">" after its first character;
        ** it is empty only at the end of the string. */
        size_t end = start;
        if (end < n) {
            end++;
            while (end < n && s[end] != '<' && s[end] != '>') end++;
        }
        if (end > start) e.has_text = true, e.text.assign(s + start, end - start);
        i = end;
        if (i < n && (s[i] == ' ' || s[i] == '>')) i++;
        out.push_back(std::move(e));
    }
    return out;
}

/* The text of an ECE key names a credit enhancement: without its single
** quotes and outer blanks. */
std::string ece_name(const std::string &text)
{
    std::string t;
    for (char c : text)
        if (c != '\'') t += c;
    const size_t b = t.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return t.substr(b, t.find_last_not_of(" \t") - b + 1);
}

const char *ece_description(CMO *cmop, const std::string &name)
{
    for (int i = 0; i < cmop->cmo_ncredits && cmop->cmo_vcredp; i++) {
        const CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[i];
        if (cp && cp->cred_description && name == cm_longname(cp->cred_name)) return cp->cred_description;
    }
    return nullptr;
}

char *copy_text(CMO *cmop, const std::string &t)
{
    auto *p = (char *)norvasys_sizemalloc_exact((int64_t)t.size() + 1, &cmop->cmo_sys, nullptr);
    memcpy(p, t.c_str(), t.size() + 1);
    return p;
}

bool has_info_only(const DEALPORTSTR *p)
{
    for (; p; p = p->dps_next)
        if (p->dps_key == DEALPORTSTR_INFO_ONLY) return true;
    return false;
}

/* Whether a deal carries INFO_ONLY: its decoded state, or, for a deal whose
** string is not decoded yet, the keys of its string. */
bool deal_is_info_only(const CMO *cmop)
{
    if (cmop->cmo_portstr_mode == 1) return true;
    if (cmop->cmo_portstr_mode == 2 || !cmop->cmo_portstr) return false;
    for (const Entry &e : decode(cmop->cmo_portstr))
        if (e.key == DEALPORTSTR_INFO_ONLY) return true;
    return false;
}

/* Whole-loan deals of the CLN and CDO types may be backed by information-only children. */
bool cln_or_cdo_whole_loan(const CMO *cmop)
{
    return cmop->cmo_deal_kind == 2 && (cmop->cmo_deal_type == 19 || cmop->cmo_deal_type == 20);
}

} // namespace

const char *cm_dealportstr_key(int pos) { return pos >= 0 && pos < DEALPORTSTR_NKEYS ? kKeys[pos] : nullptr; }

const char *cm_dealportstr_description(int pos)
{
    return pos >= 0 && pos < DEALPORTSTR_NKEYS ? kDescriptions[pos] : nullptr;
}

void cmo_free_dealportstr_decode(CMO *cmop, DEALPORTSTR **headpp)
{
    if (!headpp) return;
    for (DEALPORTSTR *p = *headpp; p;) {
        DEALPORTSTR *next = p->dps_next;
        if (p->dps_text) norvasys_free(p->dps_text, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
        p = next;
    }
    *headpp = nullptr;
}

/* Decodes the deal's portfolio string into the deal's list and answers
** whether the deal is information-only. */
int cm_dealportstr_decode(CMO *cmop, const char *portstr)
{
    if (!cmop) cm_dead_errdie("CM_DEALPORTSTR_DECODE: bad cmop");
    cmo_free_dealportstr_decode(cmop, &cmop->cmo_dealportstr);
    /* A deal below trading accuracy decodes "." in place of a missing string. */
    if (!portstr) {
        if (!cmop->cmo_not_at_trading_accuracy) return 0;
        portstr = ".";
    }
    cmop->cmo_portstr_mode = 2;
    /* A raise (or a failing allocation) part way frees the entries made so
    ** far; the raise goes on to the caller's trap. */
    struct Partial {
        CMO *cmop;
        DEALPORTSTR *head = nullptr;
        ~Partial() { cmo_free_dealportstr_decode(cmop, &head); }
    } partial{cmop};
    DEALPORTSTR **tailpp = &partial.head;
    for (Entry &e : decode(portstr)) {
        if (e.key == DEALPORTSTR_INFO_ONLY) cmop->cmo_portstr_mode = 1;
        if (e.has_text && (e.key == KEY_ORIG_ECE || e.key == KEY_UPDATED_ECE))
            if (const char *d = ece_description(cmop, ece_name(e.text))) e.text = " '" + std::string(d) + "'";
        auto *p = (DEALPORTSTR *)norvasys_sizemalloc_exact(sizeof(DEALPORTSTR), &cmop->cmo_sys, nullptr);
        p->dps_key = e.key;
        p->dps_description = kDescriptions[e.key];
        *tailpp = p;
        tailpp = &p->dps_next;
        if (e.has_text) p->dps_text = copy_text(cmop, e.text);
    }
    cmop->cmo_dealportstr = partial.head;
    partial.head = nullptr;
    return cmop->cmo_portstr_mode == 1 ? 1 : 0;
}

void cm_validate_portfolio_string(CMO *cmop)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 0) return;
    CmoCheck check(cmop, cm_check_level(cmop, CM_ERRLEVEL_SERIOUS));
    if (!check.active()) return;
    if (has_info_only(cmop->cmo_dealportstr)) {
        const CMO *parentp = cmop->cmo_parent_cmop;
        if (!parentp || deal_is_info_only(parentp) || cln_or_cdo_whole_loan(parentp)) return;
        char msg[512];
        snprintf(msg, sizeof msg, "INFO_ONLY child %.200s backs non-INFO_ONLY parent %.200s",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", parentp->cmo_dealname ? parentp->cmo_dealname : "");
        cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
        return;
    }
    if (!cmop->cmo_no_payrules) return;
    cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, "Deals without payment rules must contain INFO_ONLY in portfolio string",
              "", "");
}

int strcpy_except_quotes(char *dest, size_t size, const char *src)
{
    if (!src) return 0;
    auto strip = [](char c) { return c == ' ' || c == '"'; };
    size_t b = 0, e = strlen(src);
    while (b < e && strip(src[b])) b++;
    while (e > b && strip(src[e - 1])) e--;
    if (b == e) return 0;
    if (!dest || e - b + 1 > size) return 1;
    memcpy(dest, src + b, e - b);
    dest[e - b] = '\0';
    return 0;
}

const char *cm_alias_dealname(CMO *cmop)
{
    for (const DEAL_ALIAS *a = cmop->cmo_aliases; a; a = a->alias_next)
        if (a->alias_kind == 0) return a->alias_text;
    return nullptr;
}

char **cm_update_rules(CMO *cmop) { return cmop->cmo_update_rules; }

/* The deal language has no debugging form of a payment rule, so the
** rule parser never marks a deal as having one: every deal answers 0. */
int cm_deal_has_debug_rules(CMO *) { return 0; }

/* A payment-rule argument carries no accrual code of its own (the
** ACCRUAL keyword is an argument of its own kind, not a code on others),
** so no argument has code 1: every argument answers 0. */
int cm_pra_accrues(CMO *, const PAY_RULE_ARG *) { return 0; }
