/*
** Loan identity, attributes and location: the loan id with its CUSIP and
** commercial name, the loan-attribute record (LOANATTR) and its codes, the
** state and zip, the loan age after a term, the masking of explicit unique
** ids and the repline identity values of loan data.
*/
#include <array>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_alter_bits.h"
#include "sys/commutil_mem.h"

/* The loan-attribute words; a word's position is its code field. */
extern const char *const loanattr_list[];
const char *const loanattr_list[] = {"PT", "OC", "LT", "LP",   "LS",   "LF",      "DC",    "RE", "LE",
                                     "BY", "PI", "IC", "SERV", "CA", "LIEN", "TIMES30", "GRADE", "YM", nullptr};

namespace {

using loanterm::deal_name;
using loanterm::fatal;


bool ignore_descriptive(CMO *cmop)
{
    return cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_DESCR_TEXTS);
}

/* A word of exactly n characters up to a blank into buf (n + 1 bytes);
** label is the message of a word of another length. */
void exact_word(CMO *cmop, char *buf, int n, const char *label)
{
    pars_name_expand(cmop, buf, ' ', n, n, label);
}

/* The masking of explicit unique ids: a substitution of letters and digits
** (a permutation of each class), applied after reversing the characters
** from the third on. Every comparison of masked ids uses this one table. */
constexpr std::array<unsigned char, 256> make_mask_table()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[(size_t)i] = (unsigned char)i;
    for (int d = 0; d < 10; ++d) t[(size_t)('0' + d)] = (unsigned char)('0' + (d * 3 + 7) % 10);
    for (int l = 0; l < 26; ++l) {
        t[(size_t)('A' + l)] = (unsigned char)('A' + (l * 5 + 11) % 26);
        t[(size_t)('a' + l)] = (unsigned char)('a' + (l * 5 + 11) % 26);
    }
    return t;
}
constexpr std::array<unsigned char, 256> kMaskTable = make_mask_table();

} // namespace

BALLOONEXT CMO_EMPTY_BALLOONEXT;

/* ---- The attribute record ---- */

LOANATTR *cm_alloc_loanattrp(CMO *cmop)
{
    auto *la = cmopars_zalloc<LOANATTR>(cmop);
    la->loanattr_max_draw = -PI_EXPLICIT_ZERO;
    la->loanattr_actfactor = 8888888.0;
    la->loanattr_balloon_ext = &CMO_EMPTY_BALLOONEXT;
    return la;
}

LOANATTR *cm_pars_make_loanattrp(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_loanattrp) return pip->pi_loanattrp;
    POOL_INFO *mainp = pip->pi_servp ? pip->pi_servp->cmpiserv_main_pip : nullptr;
    if (mainp && mainp != pip) pip->pi_loanattrp = cm_pars_make_loanattrp(cmop, mainp);
    else pip->pi_loanattrp = cm_alloc_loanattrp(cmop);
    return pip->pi_loanattrp;
}

int cm_pars_maybe_loanattrp(CMO *cmop, POOL_INFO *pip)
{
    char *start = cmopars_skip_space(cmop);
    const int i = pars_ith_name_from_list2(cmop, loanattr_list, 0, 0, 2, -1);
    if (i < 0) {
        cmopars_cursor(cmop) = start;
        return 0;
    }
    if (ignore_descriptive(cmop) && !cmop->cmo_formulas_use_loanattr) {
        pars_on_to_next_tkn(cmop);
        skip_past_end_of_tkn(cmop);
        return 1;
    }
    LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
    pars_name_expand(cmop, la->loanattr_codes[i], ' ', 1, 5, "LOANATTR type is invalid");
    return 1;
}

/* ---- The loan id ---- */

void cm_pars_loanid(CMO *cmop, POOL_INFO *pip, int is_cdi)
{
    if (is_cdi) {
        cm_pars_item_name(cmop, pip->pi_pnum, PI_NAME_SIZE - 1, 1, pip->pi_pnum);
    } else {
        char scratch[PI_NAME_SIZE] = "";
        cm_pars_item_name(cmop, scratch, PI_NAME_SIZE - 1, 1, scratch);
        const std::string now = cm_longname(scratch), before = cm_longname(pip->pi_pnum);
        cmo_free_embed_longname(cmop, scratch);
        if (now != before)
            fatal(cmop, cmopars_fmt("CDU loan id %s is not the same as CDI loan id %s", now.c_str(), before.c_str()));
    }
    if (loanterm::maybe_kw(cmop, "CUSIP")) {
        char cusip[10] = "";
        exact_word(cmop, cusip, 9, "CUSIP expected here");
        if (cmop->cmo_deal_kind == 0 || cmop->cmo_deal_kind == 1) {
            if (!cmopars_long_form_ref(pip->pi_pnum, nullptr) && strlen(pip->pi_pnum) == 6) {
                /* Behind the pool number's terminator: "@", the CUSIP, a terminator. */
                pip->pi_pnum[7] = '@';
                memcpy(pip->pi_pnum + 8, cusip, 9);
                pip->pi_pnum[17] = '\0';
            } else {
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                      cmopars_fmt("For deal %.200s pool %s CUSIP allowed only for 6 char pool number ",
                                                  deal_name(cmop), cm_pip_name(pip))
                                          .c_str());
            }
        } else {
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("For deal %.200s pool %s CUSIP allowed only for AGENCY_ADMIN or PRIVATE "
                                              "deals ",
                                              deal_name(cmop), cm_pip_name(pip))
                                      .c_str());
        }
    }
    if (cmopars_peek_char(cmop, '"')) {
        if (ignore_descriptive(cmop)) {
            cm_skip_past_end_of_quoted_string(cmop);
        } else {
            LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
            cm_pars_quoted_string(cmop, &la->loanattr_comm_name, 1, 1, "Loan's comm'l \"name\"", cm_pip_name(pip));
        }
    }
}

/* ---- The loan age after a term ---- */

int cm_pars_wala(CMO *cmop, POOL_INFO *pip)
{
    /* Most terms have no age after them: a printable character other than
    ** ":" (or the record's end) says so without the full test. */
    const char next = *cmopars_skip_space(cmop);
    if (next != ':' && (next == '\0' || (next > ' ' && next < 127))) return PI_NOT_SET_INT;
    if (!pars_maybe_char(cmop, ':')) return PI_NOT_SET_INT;
    if (loanterm::maybe_kw(cmop, "SEASONED")) {
        if (pip) {
            /* A record made only for the mark stays a placeholder. */
            if (!pip->pi_servp) {
                cm_malloc_piservp(cmop, pip);
                pip->pi_servp->cmpiserv_flags2 |= PISERV2_PLACEHOLDER;
            }
            pip->pi_servp->cmpiserv_flags |= PISERV_SEASONED;
        }
        return 30;
    }
    return pip ? pars_int_or_loan_date(cmop, pip, 6, nullptr) : (int)pars_longint(cmop);
}

/* ---- Location ---- */

void pars_state(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_main_pip) pip = pip->pi_servp->cmpiserv_main_pip;
    if (ignore_descriptive(cmop)) {
        if (pars_peek_char(cmop, '"')) cm_skip_past_end_of_quoted_string(cmop);
        pars_on_to_next_tkn(cmop);
        char *p = cmopars_skip_space(cmop);
        if (*p >= '0' && *p <= '9') pars_on_to_next_tkn(cmop);
        return;
    }
    if (pars_peek_char(cmop, '"')) {
        LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
        cm_pars_quoted_string(cmop, &la->loanattr_address, 1, 1, "Loan's comm'l \"address\"", cm_pip_name(pip));
        if (la->loanattr_street || la->loanattr_city)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("For deal %.200s loan %s improper combination of ADDRESS or CITY keyword "
                                              "and address after STATE ",
                                              deal_name(cmop), cm_pip_name(pip))
                                      .c_str());
    }
    char state[3] = "";
    exact_word(cmop, state, 2, "STATE must be 2 letters");
    /* Two letters: a code of other characters would number outside the
    ** 676 codes the state tables hold. */
    if (!(state[0] >= 'A' && state[0] <= 'Z' && state[1] >= 'A' && state[1] <= 'Z'))
        fatal(cmop, "STATE must be 2 letters");
    snprintf(pip->pi_state, sizeof pip->pi_state, "%s", state);
    char *p = cmopars_skip_space(cmop);
    if (*p >= '0' && *p <= '9') {
        char zip[6] = "";
        exact_word(cmop, zip, 5, "Zipcode must be 5 chars");
        snprintf(pip->pi_zip, sizeof pip->pi_zip, "%s", zip);
        const bool numeric = strspn(zip, "0123456789") == 5;
        const bool child_update = cmop->cmo_parent_cmop && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU;
        if (!numeric && !cmop->cmo_not_us_deal && !child_update)
            cmopars_graded_errdie(cmop, cmop->cmo_real_collat ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_LIGHT,
                                  cmopars_fmt("For deal %.200s loan %s  Zipcode must be numerical", deal_name(cmop),
                                              cm_pip_name(pip))
                                      .c_str());
    }
}

int cm_state_chars_to_int(const char *text)
{
    if (!text || !text[0] || !text[1]) return 0;
    return (text[0] - 'A') * 26 + (text[1] - 'A');
}

/* ---- Unique ids and repline identity ---- */

void cm_conv_explicit_unique_id(CMO *, char *id, int len)
{
    if (!id || len < 2 || len > 20 || id[0] != 'C' || id[1] != 'U') return;
    char orig[21];
    memcpy(orig, id, (size_t)len);
    id[1] = 'X';
    for (int i = 2; i < len; ++i) id[i] = (char)kMaskTable[(unsigned char)orig[len + 1 - i]];
}

int cm_get_norva_repline_id(CMO *cmop, POOL_INFO *pip, const char *name, const char *value, int *countp,
                            char **dealnamep, char **trnamep)
{
    if (!pip || !name) return 0;
    char **slotp;
    const char *what;
    if (strcmp(name, "NORVA_DEALNAME") == 0) {
        slotp = dealnamep;
        what = "NORVA_DEALNAME";
    } else if (strcmp(name, "NORVA_TRNAME") == 0) {
        slotp = trnamep;
        what = "NORVA_TRNAME";
    } else {
        return 0;
    }
    if (slotp && *slotp)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("For deal %.200s loan %s duplicated \"%s\" ", deal_name(cmop),
                                          cm_pip_name(pip), what)
                                  .c_str());
    if (value) {
        if (slotp) loanterm::replace_text(cmop, slotp, value);
    } else if (slotp) {
        cm_pars_quoted_string(cmop, slotp, 1, 1, "parsing commercial operating info", cm_pip_name(pip));
    } else {
        cm_skip_past_end_of_quoted_string(cmop);
    }
    if (countp) --*countp;
    return 1;
}

char *cpymalloc_glue_strings(CMO *cmop, const char *first, const char *second, const char *separator)
{
    const bool has1 = first && *first, has2 = second && *second;
    if (!has1 && !has2) return nullptr;
    std::string s;
    if (has1) s = first;
    if (has1 && has2) s += separator ? separator : "";
    if (has2) s += second;
    char *out = nullptr;
    loanterm::replace_text(cmop, &out, s);
    return out;
}

/* ---- Lease lists ---- */

/* The first lease of an income is the one in force: it needs its remaining
** term and something to pay (a current payment or a payment formula).
** Every later lease needs the terms it starts with; one that says no
** original term (0) is a placeholder and is not checked. A lone lease also
** stands in as its own next lease, so it is checked as one, placeholder or
** not. */
void cm_QA_lease_list(CMO *cmop, POOL_INFO *pip, PI_WB_LEASE *leases)
{
    if (!leases) return;
    const char *asset = pip ? cm_pip_name(pip) : "";
    auto refuse = [&](const char *what) {
        fatal(cmop, cmopars_fmt("For deal %.200s asset %s: %s", deal_name(cmop), asset, what));
    };
    if (leases->lease_remterm == 0) refuse("current lease missing REMTERM");
    if (!(leases->lease_curpmt > 0) && !leases->lease_pmt_expr) refuse("current lease missing CURPMT and PMTCALC");
    auto check_next = [&](const PI_WB_LEASE *l) {
        if (!(l->lease_origterm > 0)) refuse("next lease missing ORIGTERM");
        if (!l->lease_pmt_expr) refuse("next lease missing PMTCALC");
        if (l->lease_pmtcalc_period != 0 && l->lease_origterm % l->lease_pmtcalc_period != 0)
            refuse("next lease PMTCALC_PERIOD not divider of ORIGTERM");
    };
    if (!leases->lease_next) {
        check_next(leases);
        return;
    }
    for (const PI_WB_LEASE *l = leases->lease_next; l; l = l->lease_next)
        if (l->lease_origterm != 0) check_next(l);
}
