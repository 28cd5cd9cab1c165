/*
** One collateral line: the record letter, the presets, the fixed fields of
** M, R, T and B lines, the closing keyword pass and the bookkeeping after a
** line; the fixed-field readers the keyword table shares.
*/


#include "engine/runtime/cmohost_hooks.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_alter_bits.h"
#include <cmath>
#include <cstring>
#include <string>
#include "sys/commutil_mem.h"

namespace {

const char *const coupon_type_list[] = {"?????", "WAC", "ADDON", "UP_FRONT_FEE", nullptr};
enum { COUPON_WAC = 1, COUPON_ADDON = 2, COUPON_UP_FRONT_FEE = 3 };
enum { CMO_MAX_REMTERM = 1200, CMO_MAX_US_REMTERM = 960 };

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

void graded(CMO *cmop, int level, const std::string &msg)
{
    if (level == CM_ERRLEVEL_FATAL) fatal(cmop, msg);
    else cmopars_graded_errdie(cmop, level, msg.c_str());
}

std::string too_late(const char *what)
{
    return std::string(what) + " set too late or twice. If referred in the preceding formula, use INIT there";
}

/* The set-twice rule of loan terms: an unset field takes the value, an
** equal one is silent, a different one raises at level and wins. */
[[gnu::cold, gnu::noinline]] void raise_late(CMO *cmop, int level, const char *what)
{
    graded(cmop, level, too_late(what));
}

template <class T>
inline void set_term(CMO *cmop, T &field, T value, T unset, int level, const char *what)
{
    if (field != unset && field != value) raise_late(cmop, level, what);
    field = value;
}

void preset(POOL_INFO *pip, bool defines)
{
    if (defines) {
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", "000000");
        snprintf(pip->pi_type, sizeof pip->pi_type, "%s", "MX");
        pip->pi_agency = PI_AGENCY_WL;
    }
    pip->pi_wala = pip->pi_wala_raw = pip->pi_wala_issue = pip->pi_bv_wala_raw = PI_NOT_SET_INT;
    pip->pi_remterm = pip->pi_origterm = pip->pi_bv_remterm = PI_NOT_SET_INT;
    pip->pi_balloon = pip->pi_gtpm_term = PI_NOT_SET_INT;
    pip->pi_coupon = pip->pi_servfee = pip->pi_origbal = PI_NOT_SET_DBL;
    pip->pi_factors[0] = pip->pi_factors[1] = pip->pi_factors[2] = PI_NOT_SET_DBL;
}

/* The previous month's copy of a pool (an update line compares with it);
** its links are cleared so that freeing it frees nothing of the pool. */
struct PriorCopy {
    CMO *cmop;
    POOL_INFO *pip = nullptr;
    ~PriorCopy()
    {
        if (pip) norvasys_free(pip, sizeof(POOL_INFO), &cmop->cmo_sys, nullptr);
    }
    void take(const POOL_INFO *from)
    {
        /* Not zero-filled: the copy overwrites every byte. */
        pip = (POOL_INFO *)norvasys_sizemalloc_raw(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr);
        memcpy(pip, from, sizeof(POOL_INFO));
        /* The copy shares nothing it could free: the ARM copy comes with
        ** the ARM terms. */
        pip->pi_nextp = nullptr;
        pip->pi_armp = nullptr;
        pip->pi_loanattrp = nullptr;
        pip->pi_servp = nullptr;
        pip->pi_bondp = nullptr;
        pip->pi_pibondp = nullptr;
        pip->pi_xrs_frac = nullptr;
        pip->pi_internalp = nullptr;
        pip->pi_vbondvals = nullptr;
        pip->pi_bv_addl = nullptr;
        pip->pi_n_bv_addl = 0;
    }
};

/* The deal's current pool while a line is read, restored on every exit. */
struct CurPool {
    CMO *cmop;
    void *saved;
    CurPool(CMO *c, POOL_INFO *pip) : cmop(c), saved(c->cmo_cur_pip) { c->cmo_cur_pip = pip; }
    ~CurPool() { cmop->cmo_cur_pip = saved; }
};

/* The index references of one line collect in a zone of their own, handed
** on to the zone list kept aside when the line ends; a raise frees them and
** puts the kept list back. */
struct LineZone {
    CMO *cmop;
    ZONE_INDREF *kept = nullptr;
    unsigned char saved_switch = 0;
    bool open = false;
    explicit LineZone(CMO *c) : cmop(c) {}
    void begin()
    {
        kept = cmop->cmo_zone_indrefp;
        cmop->cmo_zone_indrefp = nullptr;
        saved_switch = cmop->cmo_checking_zone_index_dependency;
        cmop->cmo_checking_zone_index_dependency = 1;
        open = true;
    }
    void end()
    {
        if (!open) return;
        open = false;
        /* A line that referred to no index hands nothing on: the kept
        ** list is the list again. */
        if (cmop->cmo_zone_indrefp) cm_append_zone_indref(cmop, kept);
        else cmop->cmo_zone_indrefp = kept;
        cmop->cmo_checking_zone_index_dependency = saved_switch;
    }
    ~LineZone()
    {
        if (!open) return;
        cm_free_indref_list(cmop, &cmop->cmo_zone_indrefp);
        cmop->cmo_zone_indrefp = kept;
        cmop->cmo_checking_zone_index_dependency = saved_switch;
    }
};

/* The mark of terms read as dates holds for one line: cleared when the line
** starts and on every way out of it. */
struct DateTermsOfLine {
    CMO *cmop;
    explicit DateTermsOfLine(CMO *c) : cmop(c) { c->cmo_date_term_seen = 0; }
    ~DateTermsOfLine() { cmop->cmo_date_term_seen = 0; }
};

/* Months from one YYYYMMDD date to another. */
int months_between(int64_t from, int64_t to)
{
    return (int)((to / 10000 - from / 10000) * 12 + (to / 100 % 100 - from / 100 % 100));
}

/* A deal formed from an agency pool or a USER# instrument name, or of
** category MBSPOOL: its pools carry their terms as the agency gives them. */
bool is_pool_deal(const CMO *cmop) { return cmop->cmo_pool_deal_type != 0 || cmop->cmo_category == 3; }

int line_level(CMO *cmop) { return cm_pool_late_level(cmop); }

/* The deal's update step: the months from the update whose pool lines the
** pools hold (the issue month for the base file's) to the update being
** read, the months a pool's age has grown by since. */
int update_step(const CMO *cmop)
{
    const int64_t prev = cmop->cmo_real_collat_cdu_date > 0 ? cmop->cmo_real_collat_cdu_date : cmop->cmo_issue_cdu_date;
    return months_between(prev, cmop->cmo_pars_cdu_date);
}

/* The level of checks that an old update file need not pass: 20 in an
** update file dated more than a year before the deal was set up, else 1. */
int old_update_level(CMO *cmop)
{
    return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date > 0 &&
                   cmop->cmo_pars_cdu_date < cmop->cmo_old_cdu_cutoff_date
               ? CM_ERRLEVEL_LIGHT
               : CM_ERRLEVEL_SERIOUS;
}

class Line {
public:
    Line(CMO *cmop, POOL_INFO **pipp, int list_mode, int is_cdi, int letter, POOL_INFO **tailpp,
         PI_PHASE **phasepp)
        : c_(cmop), pipp_(pipp), list_mode_(list_mode), is_cdi_(is_cdi), letter_(letter), tailpp_(tailpp),
          phasepp_(phasepp), prior_{cmop}, zone_(cmop)
    {
    }
    void run();

private:
    void bond_head();
    void fixed_fields();
    void reremic_fields();
    void preset_keywords(const std::string &words);
    void closing_pass();
    void coupon_kind(POOL_INFO *pip);
    void closing_checks(POOL_INFO *pip);
    bool wants_extended_agency_data(const POOL_INFO *pip) const;
    bool full_pool_offer();
    void follow_up();
    void end_of_line();

    CMO *c_;
    POOL_INFO **pipp_;
    int list_mode_, is_cdi_, letter_;
    POOL_INFO **tailpp_;
    PI_PHASE **phasepp_;
    PriorCopy prior_;
    LineZone zone_;
    int level_ = CM_ERRLEVEL_SERIOUS;
    int xprefund_ = 0;
    int32_t xprefund_months_ = 0; /* the prefund months of a prefunding pool that its update left alone */
};

void Line::run()
{
    CMO *c = c_;
    POOL_INFO *pip = *pipp_;
    if (!pip) return fatal(c, "unexpected CDI/CDU collat info");
    CurPool cur(c, pip);
    DateTermsOfLine date_terms(c);
    pip->pi_qelmp = c->cmo_assoc_qelmp;
    level_ = line_level(c);
    if (letter_ == 'S') {
        /* A STRAT table or a schedule of the current loan. */
        if (pars_peek_len(c, "STRAT")) {
            /* Its head goes into the raw text with the table's rows, so that
            ** the text reads back as the same table. */
            cm_pip_add_rec_to_raw_collat_string(c, pip);
            return cm_pars_loan_strat(c, pip);
        }
        return cm_pars_loan_schedule(c, pip, is_cdi_);
    }
    const bool known_letter = letter_ == 'M' || letter_ == 'B' || letter_ == 'C' || letter_ == 'D' || letter_ == 'R' ||
                              letter_ == 'T' || letter_ == 'U' || letter_ == 'W';
    if (!known_letter)
        return fatal(c, cmopars_fmt("For loan (%s) - Incorrect collateral record (%.200s) ", cm_pip_name(pip),
                                    cmopars_ps(c)->cmo_pars_recbuf));
    /* A host's current-period TBA line is a loan line. */
    if (c->cmo_curper_tba_state && letter_ != 'M' && letter_ != 'D')
        return fatal(c, cmopars_fmt("Only M or D collateral line allowed in QELMMS_POOL_INFO_CURPER_TBA, buy_collat, "
                                    "replace_buy_collat or after PRESET collateral line for deal %.200s ",
                                    deal_name(c)));
    zone_.begin();
    if (is_cdi_) cm_pip_add_rec_to_raw_collat_string(c, pip);
    cmopars_skip_space(c);
    cmopars_cursor(c)++;
    if (!is_cdi_) prior_.take(pip);
    if (letter_ != 'C') preset(pip, is_cdi_ != 0);
    /* An M PRESET line keeps its words for the loan line that follows,
    ** which must be an M or D line and takes its place. */
    std::string preset_words;
    const bool preset_line = letter_ == 'M' && cmopars_maybe_word(c, "PRESET");
    if (preset_line) {
        preset_words = cmopars_cursor(c);
        const int end = cm_rdrec_v3(c, 1, 3, nullptr);
        const char next = end ? '\0' : *cmopars_skip_space(c);
        if (next != 'M' && next != 'D')
            return fatal(c, cmopars_fmt("Only M or D collateral line allowed in QELMMS_POOL_INFO_CURPER_TBA, buy_collat, "
                                        "replace_buy_collat or after PRESET collateral line for deal %.200s ",
                                        deal_name(c)));
        if (is_cdi_) cm_pip_add_rec_to_raw_collat_string(c, pip);
        letter_ = next;
        cmopars_cursor(c)++;
    }
    pip->pi_pct_princ = pip->pi_pct_int = 100.0;
    pip->pi_mult = 1.0;
    if (letter_ == 'U') {
        closing_pass();
    } else {
        cm_pars_loanid(c, pip, is_cdi_);
        if (preset_line) {
            preset_keywords(preset_words);
            pip = *pipp_;
        }
        switch (letter_) {
        case 'B':
            bond_head();
            fixed_fields();
            break;
        case 'C': reremic_fields(); break;
        case 'D':
            cm_pars_derivative_line(c, pipp_, list_mode_, is_cdi_, prior_.pip, tailpp_, phasepp_, &xprefund_, level_);
            break;
        case 'W':
            cm_pars_whole_business_line(c, pipp_, list_mode_, is_cdi_, prior_.pip, tailpp_, phasepp_, &xprefund_,
                                        level_);
            break;
        default: fixed_fields(); break;
        }
    }
    follow_up();
    end_of_line();
}

/* The words of a PRESET line, read after the loan id of the line that
** follows it with only the PRESET keywords allowed: the record buffer
** holds them for the keyword parser, then the rest of the loan line again. */
void Line::preset_keywords(const std::string &words)
{
    CMO *c = c_;
    PARS_STATUS *ps = cmopars_ps(c);
    const size_t cap = ps->cmo_pars_reccap > 0 ? (size_t)ps->cmo_pars_reccap : 0;
    const std::string rest = cmopars_cursor(c);
    if (words.size() > cap || rest.size() > cap)
        return fatal(c, cmopars_fmt("For deal %.200s loan %s PRESET collateral line too long", deal_name(c),
                                    cm_pip_name(*pipp_)));
    memcpy(ps->cmo_pars_recbuf, words.c_str(), words.size() + 1);
    cmopars_cursor(c) = ps->cmo_pars_recbuf;
    cm_pars_pool_keywords(c, pipp_, list_mode_, is_cdi_, prior_.pip, letter_, allowed_collat_keywords_preset_list,
                          tailpp_, phasepp_, &xprefund_, 0);
    if (*cmopars_skip_space(c))
        return fatal(c, cmopars_fmt("For deal %.200s loan %s only XPREFUND and PAY_DAY allowed in PRESET collateral "
                                    "line: %.200s",
                                    deal_name(c), cm_pip_name(*pipp_), cmopars_cursor(c)));
    memcpy(ps->cmo_pars_recbuf, rest.c_str(), rest.size() + 1);
    cmopars_cursor(c) = ps->cmo_pars_recbuf;
}

/* A C line: a tranche of another deal, its held face, the re-REMIC
** keywords; the other deal becomes a reference of this one. */
void Line::reremic_fields()
{
    CMO *c = c_;
    POOL_INFO *pip = *pipp_;
    cm_pars_agency(c, pip);
    if (*cmopars_skip_space(c) == '"') return fatal(c, "Tranche name without quote expected");
    cm_pars_item_name(c, pip->pi_type, PI_NAME_SIZE - 1, 0, "Tranche");
    if (pars_maybe_word(c, "USE_ALL")) {
        pip->pi_origbal = -1.0;
    } else {
        const double face = pars_dbl(c);
        if (face < 0.0) return fatal(c, cmopars_fmt("For deal %.200s loan %s has negative face of tranche %s", deal_name(c),
                                                     cm_pip_name(pip), pip->pi_type));
        pip->pi_origbal = face == 0.0 ? 1e-20 : face;
    }
    cm_pars_pool_keywords(c, pipp_, list_mode_, is_cdi_, prior_.pip, letter_, allowed_reremic_collat_keywords_list, tailpp_,
                          phasepp_, &xprefund_, 2);
    pip = *pipp_;
    if (pip->pi_category && pip->pi_category != PI_CATEGORY_REMIC)
        graded(c, CM_ERRLEVEL_SERIOUS, "conflicting Asset Category");
    pip->pi_category = PI_CATEGORY_REMIC;
    /* While the base file of a REAL_COLLAT deal is read and its latest
    ** update file was found, the other deal waits for that update, unless
    ** the deal is paid down by the latest update date. The deal
    ** modes of the host's parser interface and of dummy deals, which load
    ** no other deal, come with the interface core. */
    const bool real_collat_at_cdi =
        cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDI && c->cmo_real_collat && c->cmo_has_cdu;
    const bool paid_down_by_latest =
        c->cmo_paid_down_cdu_date > 0 && c->cmo_paid_down_cdu_date <= c->cmo_latest_cdu_date;
    if (!real_collat_at_cdi || paid_down_by_latest) process_underlying_cmo(c, pip, 0);
    cm_setup_group(c, pip->pi_groupno);
    pip->pi_cftype = 32;
}

/* The head of a B line: a Treasury bond of the generic pool type, with a
** bond record of its own (two coupons a year unless FREQ says otherwise). */
void Line::bond_head()
{
    CMO *c = c_;
    POOL_INFO *pip = *pipp_;
    pars_exact_word(c, "UST");
    pars_exact_word(c, "00");
    pip->pi_agency = PI_AGENCY_UST;
    snprintf(pip->pi_type, sizeof pip->pi_type, "%s", "00");
    if (pip->pi_bondp) norvasys_free(pip->pi_bondp, sizeof(BOND), &c->cmo_sys, nullptr);
    pip->pi_bondp = cmopars_zalloc<BOND>(c);
    pip->pi_bondp->bd_freq = 2;
    pip->pi_bondp->bd_mktconv = 1;
    if (pars_maybe_word(c, "FREQ")) pip->pi_bondp->bd_freq = pars_freq_mos(c, 0);
}

/* The fixed fields of M, R and T lines, and of a B line from PHASE on. */
void Line::fixed_fields()
{
    CMO *c = c_;
    POOL_INFO *pip = *pipp_;
    if (letter_ != 'B') {
        if (letter_ != 'R') c->cmo_regular_pool = 1;
        cm_pars_agency(c, pip);
        char *p = cmopars_skip_space(c);
        /* A printable character other than W begins no WAC (the look leaves the cursor). */
        const bool may_be_wac = p[0] == 'W' || !(p[0] > ' ' && p[0] < 127);
        if (may_be_wac && pars_peek_len(c, "WAC") && (p[3] == '\0' || cmopars_is_space((unsigned char)p[3])))
            graded(c, old_update_level(c),
                   cmopars_fmt("For deal %.200s pool %s WAC is not allowed as Pool Type (use 00 for generic)",
                               deal_name(c), cm_pip_name(pip)));
        pars_name_expand(c, pip->pi_type, ' ', 1, PI_NAME_SIZE - 1,
                         "Pool type or tranche name is too long.  (Use 00 for generic pool type)");
    }
    if (phasepp_) *phasepp_ = nullptr;
    if (cmopars_maybe_word(c, "PHASE")) {
        if (!is_cdi_)
            return fatal(c, cmopars_fmt("For deal %.200s loan %s Real_collat is not allowed for PHASE loan currently",
                                        deal_name(c), cm_pip_name(pip)));
        if (!list_mode_ || !tailpp_)
            return fatal(c, cmopars_fmt("For deal %.200s loan %s PHASE is not supported for Transaction in CDX file",
                                        deal_name(c), cm_pip_name(pip)));
        PI_PHASE *ph = cm_pars_loan_phase(c, pip);
        POOL_INFO *last = c->cmo_mpip;
        while (last && last->pi_nextp) last = last->pi_nextp;
        *tailpp_ = last;
        if (phasepp_) *phasepp_ = ph;
        *pipp_ = pip = &ph->phase_pool;
        c->cmo_cur_pip = pip;
    }
    /* A coupon written as a number (most lines) names no coupon type: the
    ** look through the type names is left out, the cursor past the white
    ** space as the look leaves it. */
    const unsigned char first = (unsigned char)*cmopars_skip_space(c);
    const int ctype = first >= '0' && first <= '9' ? 0 : pars_ith_name_from_list2(c, coupon_type_list, 0, 0, 2, 0);
    if (ctype > 0) pip->pi_coupon_type = (unsigned char)ctype;
    /* The word WAC gives the coupon gross, as the WAC keyword does: the
    ** completion takes the servicing fee off it. */
    if (ctype == COUPON_WAC) pip->pi_coupon_given = 1;
    cm_pars_wac(c, pip, nullptr, level_);
    cm_pars_factor(c, pip, prior_.pip, level_);
    if (pip->pi_factors[0] < 0.0)
        fatal(c, cmopars_fmt("For deal %.200s loan %s has negative factor %f", deal_name(c), cm_pip_name(pip),
                             pip->pi_factors[0]));
    cm_pars_origbal(c, pip, nullptr, level_);
    if (pip->pi_category == PI_CATEGORY_CASH) return closing_pass();
    cm_pars_servfee(c, pip, nullptr, level_);
    pip->pi_bv_servfee = pars_dbl(c);
    const int32_t prefund_term = pip->pi_gtpm_term;
    cm_pars_pool_keywords(c, pipp_, list_mode_, is_cdi_, prior_.pip, letter_,
                          allowed_collat_keywords_before_remterm_list, tailpp_, phasepp_, &xprefund_, 0);
    pip = *pipp_;
    /* An update of a prefunding pool whose keywords left its prefunding
    ** alone recomputes the state from the months it had. */
    if (!is_cdi_ && pip->pi_gtpm_type == 4 && pip->pi_gtpm_term == prefund_term) {
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        xprefund_months_ = sp && sp->cmpiserv_prefund_nmos > 0 ? sp->cmpiserv_prefund_nmos : 0;
        cm_pars_prefund(c, pip, 0, 0, level_);
    }
    cm_pars_remterm(c, pip, nullptr, nullptr, level_);
    /* An update file without a VERSION counts the remaining term of a deal
    ** that settles by the FHLMC or second settlement type from the month
    ** after its factor date. */
    if (cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDU && c->cmo_has_cdu && (c->cmo_settltype == 1 || c->cmo_settltype == 2) &&
        c->cmo_cdu_version == 0 && !is_pool_deal(c) && pip->pi_remterm != PI_NOT_SET_INT)
        pip->pi_remterm += 1;
    int32_t a = cm_pars_wala(c, pip);
    if (a != PI_NOT_SET_INT && cmopars_peek_char(c, ':')) {
        graded(c, CM_ERRLEVEL_MODERATE, "explicit WALA_RAW in form REMTERM:WALA:WALA_RAW is not supported");
        (void)cm_pars_wala(c, pip);
    }
    int32_t bv = pars_int_or_loan_date(c, pip, LOANDATE_MATURITY, nullptr);
    if (bv < 0) {
        graded(c, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("For deal %.200s loan %s has negative BV remterm %d", deal_name(c), cm_pip_name(pip), bv));
        bv = 0;
    }
    int32_t g = cm_pars_wala(c, pip);
    char *q = cmopars_skip_space(c);
    if (!((*q >= '0' && *q <= '9') || *q == '(')) {
        pip->pi_origterm = 360;
    } else {
        const int32_t before = pip->pi_wala;
        pip->pi_wala = a;
        cm_pars_origterm(c, pip, nullptr, level_);
        if (pip->pi_wala != a)
            graded(c, CM_ERRLEVEL_SERIOUS,
                   "WALA/AGE used in ORIGTEM formula or ORIGTERM in MM/DD/YYYY date form - require explicit WALA set "
                   "in form REMTERM:WALA");
        pip->pi_wala = before;
        if (pip->pi_origterm == 0)
            fatal(c, cmopars_fmt("For deal %.200s  Asset %s Orig.Term = 0  or invalid keyword", deal_name(c),
                                 cm_pip_name(pip)));
    }
    /* A child deal of an AGENCY_FNM tree under an AGENCY_FNM top deal ages
    ** its pools since issue from the deal's issue month. */
    const CMO *topp = c->cmo_where_is_matriarch ? c->cmo_where_is_matriarch : c;
    if (c->cmo_parent_cmop && c->cmo_agency_code == 1 && topp->cmo_agency_code == 1) {
        const int64_t issue = c->cmo_issue_cdu_date, at = c->cmo_pars_cdu_date;
        g = at > issue && issue > 0 ? months_between(issue, at) : 0;
        bv = pip->pi_origterm - g;
    }
    set_term(c, pip->pi_bv_remterm, bv, (int32_t)PI_NOT_SET_INT, level_, "BV REMTERM");
    const int32_t rem = pip->pi_remterm == PI_NOT_SET_INT ? 0 : pip->pi_remterm;
    if (pip->pi_remterm == PI_NOT_SET_INT) pip->pi_remterm = 0;
    if (a == PI_NOT_SET_INT) a = pip->pi_origterm - rem;
    if (g == PI_NOT_SET_INT) g = pip->pi_origterm - pip->pi_bv_remterm;
    set_term(c, pip->pi_wala_issue, g, (int32_t)PI_NOT_SET_INT, level_, "LOAN AGE SINCE ISSUE");
    if (pip->pi_origterm == a && pip->pi_remterm <= 1 && !is_cdi_ && prior_.pip) {
        /* A matured pool ages on with the months of the update (less the
        ** prefund months noted for a prefunding pool), where its line can
        ** only say that it has reached its original term. */
        const int32_t age = prior_.pip->pi_wala + update_step(c) - xprefund_months_;
        pip->pi_wala = age;
        if (g == pip->pi_origterm) pip->pi_wala_issue = age;
    } else {
        set_term(c, pip->pi_wala, a, (int32_t)PI_NOT_SET_INT, level_, "WALA/AGE");
    }
    pip->pi_wala_raw = pip->pi_wala;
    cm_adjust_gtpm_term(c, pip);
    if (pip->pi_coupon_type == COUPON_ADDON || pip->pi_coupon_type == COUPON_UP_FRONT_FEE) coupon_kind(pip);
    closing_pass();
}

GROUP *pool_group(CMO *cmop, const POOL_INFO *pip);

/* An add-on coupon is the yearly rate of the total interest on the original
** balance, n / 12 years of it paid in n equal parts with the balance: the
** pool's coupon is the level-payment rate of that payment. An up-front fee
** is paid apart from a coupon of 0, its interest deferred. The loan
** attributes keep the rate or the fee as given. */
void Line::coupon_kind(POOL_INFO *pip)
{
    CMO *c = c_;
    /* A coupon given as a formula left the coupon unset: the rate or the
    ** fee is the formula's value now. An up-front fee is paid once, so its
    ** formula is refused and dropped. */
    double value = pip->pi_coupon;
    if (value == PI_NOT_SET_DBL) {
        CMO_PISERV_INFO *sp = pip->pi_servp;
        EXPR *slotp = sp ? &sp->piserv_expr_grossrate : nullptr;
        value = slotp && *slotp ? cm_eval_pool_expr_collatper(c, pip, nullptr, *slotp, -1) : 0.0;
        if (slotp && *slotp && pip->pi_coupon_type == COUPON_UP_FRONT_FEE) {
            graded(c, CM_ERRLEVEL_MODERATE, "UP_FRONT_FEE must be a constant, not a formula");
            free_expr_unlink(*slotp);
            *slotp = nullptr;
        }
        pip->pi_coupon = value;
    }
    LOANATTR *la = cm_pars_make_loanattrp(c, pip);
    la->loanattr_coupon_value = value;
    if (pip->pi_coupon_type == COUPON_ADDON) {
        la->loanattr_coupon_kind = 1;
        const int n = pip->pi_origterm;
        const double b = pip->pi_origbal;
        const double pmt = n > 0 ? b * (1.0 + pip->pi_coupon * n / 1200.0) / n : 0.0;
        pip->pi_coupon = 1200.0 * cm_calc_pool_rate(c, n, b, pmt);
        return;
    }
    la->loanattr_coupon_kind = 2;
    pip->pi_coupon = 0.0;
    CMO_PISERV_INFO *sp = cm_pool_servp(c, pip, false);
    if (!sp->cmpiserv_deferintp) {
        auto *d = cmopars_zalloc<PI_DEFERINT>(c);
        d->deferint_kind = 2;
        d->deferint_repay = 1; /* INSTALLMENT_INC_SACTERM */
        d->deferint_curamt = -1.0; /* ROLL_FROM_ISSUE */
        sp->cmpiserv_deferintp = d;
    }
}

void Line::closing_pass()
{
    CMO *c = c_;
    cm_pars_pool_keywords(c, pipp_, list_mode_, is_cdi_, prior_.pip, letter_, nullptr, tailpp_, phasepp_,
                          &xprefund_, 1);
    POOL_INFO *pip = *pipp_;
    closing_checks(pip);
    /* A line that became one backed by its underlying deal fetches no
    ** agency data of its own. */
    if (full_pool_offer()) return;
    if (wants_extended_agency_data(pip)) cm_pars_extended_agency_data(c, pip);
}

/* Extended agency data, when the host asks for it, for a pool of GNMA,
** FNMA, FHLMC, GNM2, FNEY or FHEY on a line that gives the pool's terms as
** the deal keeps them: any line of a REAL_COLLAT deal but the base file's
** when its update gives the pools, a defining line of any other deal. A
** purchase under way fetches nothing, nor does a child read in an update
** mode under the optimised parse control of a top deal opened in mode 1. */
bool Line::wants_extended_agency_data(const POOL_INFO *pip) const
{
    CMO *c = c_;
    const int agency = pip->pi_agency;
    const bool agency_pool = agency == 0 || agency == 1 || agency == 2 || agency == 7 || agency == 94 || agency == 95;
    if (!c->cmo_alteroptp || !(c->cmo_alteroptp->alto_use_mbspool_addl_files & ALTO_MBSPOOL_AGENCY_DATA) || !agency_pool) return false;
    if (c->cmo_buy_per != 0) return false;
    const bool cdi_then_cdu = cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDI && c->cmo_real_collat && c->cmo_has_cdu;
    if (c->cmo_real_collat ? cdi_then_cdu : !is_cdi_) return false;
    const CMO *topp = c->cmo_where_is_matriarch ? c->cmo_where_is_matriarch : c;
    const QELM_HOOK_FCN optimized =
        (QELM_HOOK_FCN)(void (*)(void))cm_host_calls(c)->cmohost_optimized_parse_control_fcn;
    if (c->cmo_alterusep && c->cmo_alterusep->altu_parse_control_fcn == optimized && topp->cmo_deal_mode == 1 &&
        (c->cmo_deal_mode == 3 || c->cmo_deal_mode == 7))
        return false;
    return true;
}

/* The group of a pool when it exists (group 0 always does). */
GROUP *pool_group(CMO *cmop, const POOL_INFO *pip)
{
    const int g = pip->pi_groupno;
    if (g == 0) return cm_setup_group(cmop, 0);
    return cmop->cmo_vgroupp && g > 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
}

/* The checks of a line once its keywords are read. */
void Line::closing_checks(POOL_INFO *pip)
{
    CMO *c = c_;
    if (c->cmo_uses_coll_unmodified && pip->pi_armp && cmopars_errlevel(c) >= CM_ERRLEVEL_MODERATE) {
        const GROUP *gp = pool_group(c, pip);
        if (gp && gp->group_needs_unmodified)
            graded(c, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s loan %s ARM not allowed for deal that uses UNMODIFIED loan info",
                               deal_name(c), cm_pip_name(pip)));
    }
    /* A reverse mortgage pays principal and interest in one share. */
    if (pip->pi_servp && pip->pi_servp->cmpiserv_rmlp && pip->pi_pct_princ != pip->pi_pct_int &&
        pip->pi_factors[0] != 0.0) {
        graded(c, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("For deal %.200s REVERSE_MORTGAGE loan %s different PCT principal and interest are not "
                           "supported",
                           deal_name(c), cm_pip_name(pip)));
        pip->pi_pct_int = pip->pi_pct_princ;
    }
    /* A scheduled loan pays by its schedule's months, so an update must
    ** age it by exactly the months since the update its pool came from. */
    if (!is_cdi_ && prior_.pip && cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDU &&
        pip->pi_amort_type == AMORT_SCHEDULE && pip->pi_factors[0] > 0.0) {
        const int level = old_update_level(c);
        const int32_t expected = prior_.pip->pi_wala + update_step(c);
        if (pip->pi_wala != expected && cmopars_errlevel(c) >= level)
            graded(c, level,
                   cmopars_fmt("Bad CDU wala of %d for loan %s, expected %d from REAL_COLLAT", pip->pi_wala,
                               cm_pip_name(pip), expected));
    }
    /* A loan that can negam needs payment rules that handle it. */
    const PI_ARM *armp = pip->pi_armp;
    if (armp && !c->cmo_tranche_paid_down_when && !c->cmo_not_at_trading_accuracy &&
        cmopars_errlevel(c) >= CM_ERRLEVEL_LIGHT && pip->pi_factors[0] > 0.0 && armp->arm_can_negam &&
        armp->arm_pmtcap < 50.0 && cm_deal_tolerance_val(c, TOL_NEGAM) < 100.0)
        graded(c, CM_ERRLEVEL_LIGHT,
               cmopars_fmt("Loan %s can negam ( reset freq = %d, %d, N till reset = %d, %d, pmt cap = %.f ) but there "
                           "are no payrules to handle the negam - possibly an error.",
                           cm_pip_name(pip), armp->arm_resetper, armp->arm_pmt_resetper, armp->arm_nmos_till_reset,
                           armp->arm_nmos_till_pmt_reset, armp->arm_pmtcap));
}

/* A full pool of the pool list that is not paid down, in a group the deal
** keeps, is counted and marks the top deal as holding mega lines; a full
** pool or an R line is then offered to the conversion into a line backed
** by its underlying deal. True when it was converted. */
bool Line::full_pool_offer()
{
    CMO *c = c_;
    POOL_INFO *pip = *pipp_;
    if (pip->pi_full_pool && list_mode_ && !cm_pip_is_paiddown(pip)) {
        const int g = pip->pi_groupno;
        const bool kept = c->cmo_dealpart_status != 1 || g == 0 ||
                          cm_group_in_partial_groups_list(c, g, c->cmo_dealpart_vgroupnos, c->cmo_n_dealpart_groups);
        CMO *topp = c->cmo_where_is_matriarch ? c->cmo_where_is_matriarch : c;
        if (kept) {
            c->cmo_n_full_pools++;
            topp->cmo_has_mega_lines = 1;
        }
    }
    if (!pip->pi_full_pool && letter_ != 'R') return false;
    return cm_convert_mega_to_reremic(c, pip, letter_) != 0;
}

void Line::follow_up()
{
    CMO *c = c_;
    POOL_INFO *pip = *pipp_;
    /* The line of a TBA loan of its own may leave its balance to come:
    ** it counts one unit. */
    if (pip->pi_origbal <= 0.0 && c->cmo_parsing_tba_line) pip->pi_origbal = 1.0;
    if (pip->pi_origbal <= 0.0 && pip->pi_factors[0] != 0.0) {
        cmopars_graded_or_refused(c, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Loan %s has zero origbal but non-zero factor", cm_pip_name(pip)).c_str());
        pip->pi_factors[0] = pip->pi_factors[1] = pip->pi_factors[2] = 0.0;
    }
    const bool active = pip->pi_factors[0] > 0.0 || !cm_pip_is_paiddown(pip) || pip->pi_cmop ||
                        pip->pi_category == PI_CATEGORY_SWAP;
    if (active) {
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        const int32_t prefund = sp && sp->cmpiserv_prefund_nmos > 0 ? sp->cmpiserv_prefund_nmos : 0;
        if (pip->pi_origterm > c->cmo_max_origterm) c->cmo_max_origterm = pip->pi_origterm;
        const int32_t rem = std::max(pip->pi_remterm, pip->pi_bv_remterm);
        if (rem > c->cmo_max_remterm) c->cmo_max_remterm = rem;
        if (sp && sp->cmpiserv_stlp) cm_set_max_pools_remterm_stl(c, pip, (PI_STL *)sp->cmpiserv_stlp);
        /* The base file of a REAL_COLLAT deal whose update gives the pools
        ** leaves the prefunding of the balloon to that update. */
        const bool cdi_then_cdu = cmopars_ps(c)->cmo_pars_state == CMO_PARS_CDI && c->cmo_real_collat && c->cmo_has_cdu;
        const int32_t balloon_prefund = cdi_then_cdu ? 0 : prefund;
        if (pip->pi_balloon > 0 && pip->pi_balloon + balloon_prefund > c->cmo_max_balloon)
            c->cmo_max_balloon = pip->pi_balloon + balloon_prefund;
        if (pip->pi_balloon > 0) {
            const int32_t span = std::max(
                1, pip->pi_balloon + balloon_prefund - std::max(pip->pi_wala_raw, pip->pi_wala_issue));
            if (span > c->cmo_max_balloon_span) c->cmo_max_balloon_span = span;
        }
        /* Arrears and an amortisation run to maturity may outlast the
        ** loan's own remaining term. */
        if (sp && sp->cmpiserv_arrearagep) {
            const auto *arp = (const PI_ARREARAGE *)sp->cmpiserv_arrearagep;
            if (arp->arrear_remterm > c->cmo_max_remterm) c->cmo_max_remterm = arp->arrear_remterm;
        }
        if (sp && sp->cmpiserv_amortinfop && sp->cmpiserv_amortinfop->amort_to_maturity > 0) {
            const int32_t to_mat = sp->cmpiserv_amortinfop->amort_to_maturity + prefund;
            if (to_mat > c->cmo_max_remterm) c->cmo_max_remterm = to_mat;
        }
        if (c->cmo_max_remterm > CMO_MAX_REMTERM)
            fatal(c, cmopars_fmt("For deal %.200s loan %s remaining term %d exceeds max limit: %d", deal_name(c),
                                 cm_pip_name(pip), c->cmo_max_remterm, CMO_MAX_REMTERM));
        /* The 960-month limit holds only for performing loans of US deals. */
        const bool nonperf = pip->pi_servp && pip->pi_servp->cmpiserv_nonperf_type > 0;
        if (pip->pi_remterm > CMO_MAX_US_REMTERM && !c->cmo_not_us_deal && !nonperf)
            graded(c, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s loan %s remaining term %d exceeds allowed max %d", deal_name(c),
                               cm_pip_name(pip), pip->pi_remterm, CMO_MAX_US_REMTERM));
    }
    if (pip->pi_cftype != 32) pip->pi_delay_days = (unsigned char)cm_pool_delay_days(c, pip);
    cm_calc_static_loanvals(c, pip);
}

void Line::end_of_line()
{
    CMO *c = c_;
    POOL_INFO *pip = *pipp_;
    /* Group 0 is every deal's default group: made with the deal's first
    ** line, then taken as it stands, like any other group here (the groups'
    ** vectors are sized again when the deal's groups are set up). */
    const int g = pip->pi_groupno;
    GROUP *gp = g == 0 ? (c->cmo_vgroupp && c->cmo_vgroupp[0] ? c->cmo_vgroupp[0] : cm_setup_group(c, 0))
                : c->cmo_vgroupp && g > 0 && g <= c->cmo_max_groupno && c->cmo_vgroupp[g]
                    ? c->cmo_vgroupp[g]
                    : (GROUP *)cm_group_errdieno(c, g);
    if (gp) gp->group_collat_flags |= letter_ == 'C' ? GROUP_HAS_REREMIC : GROUP_HAS_COLLAT;
    /* A line that is no child-deal reference gives the deal pools of its
    ** own collateral. */
    if (letter_ != 'C' && letter_ != 'R' && !pip->pi_cmop && !c->cmo_in_reinv_collat) c->cmo_coll_has_pools = 1;
    /* The indexes the pool's line referred to become the group's, each new
    ** one with an empty text beside it. */
    if (gp && c->cmo_zone_indrefp && !cm_pip_is_paiddown(pip)) {
        const int32_t before = gp->group_n_indexnos;
        cmo_check_zone_index_dependency(c, &gp->group_n_indexnos, &gp->group_v_indexnos);
        if (gp->group_n_indexnos > before) {
            gp->group_v_index_texts = (char **)norvasys_realloc(
                gp->group_v_index_texts, (int64_t)gp->group_n_index_texts * (int64_t)sizeof(char *),
                (int64_t)gp->group_n_indexnos * (int64_t)sizeof(char *), &c->cmo_sys, nullptr);
            for (int32_t k = gp->group_n_index_texts; k < gp->group_n_indexnos; ++k)
                gp->group_v_index_texts[k] = norvasys_cpymalloc("", &c->cmo_sys, nullptr);
            gp->group_n_index_texts = gp->group_n_indexnos;
        }
    }
    zone_.end();
}

} // namespace

void cmo_pars_collat_line_to_pip(CMO *cmop, POOL_INFO **pipp, int list_mode, int is_cdi, int letter,
                                 POOL_INFO **tailpp, PI_PHASE **phasepp)
{
    Line line(cmop, pipp, list_mode, is_cdi, letter, tailpp, phasepp);
    line.run();
}

/* ---- Fixed fields ---- */

void cm_pars_agency(CMO *cmop, POOL_INFO *pip)
{
    const int code = pars_agency(cmop);
    if (code < 0) return;
    pip->pi_agency = code;
    if (code == PI_AGENCY_CASH) {
        if (pip->pi_category && pip->pi_category != PI_CATEGORY_CASH) fatal(cmop, "conflicting Asset Category");
        pip->pi_category = PI_CATEGORY_CASH;
        pip->pi_origterm = pip->pi_remterm = pip->pi_bv_remterm = 1;
    }
}

void cm_pars_factor(CMO *cmop, POOL_INFO *pip, POOL_INFO *prevp, int level)
{
    const double f = pars_dbl(cmop);
    set_term(cmop, pip->pi_factors[0], f, PI_NOT_SET_DBL, level, "FACTOR");
    if (pip->pi_category == PI_CATEGORY_CASH) pip->pi_factors[0] = 1.0;
    pip->pi_factors[1] = pip->pi_factors[2] = pip->pi_factors[0];
    if (prevp) prevp->pi_factors[0] = prevp->pi_factors[1] = prevp->pi_factors[2] = pip->pi_factors[0];
    if (f < 0.0) cmop->cmo_negative_factor = 1;
}

/* ---- The deal-wide default asset ---- */

void cm_pars_common_asset_values(CMO *cmop)
{
    if (cmop->cmo_common_pip) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("Duplicated DEFINE COMMON_ASSET_VALUES in deal %.200s", deal_name(cmop)).c_str());
        cm_free_pip(cmop, &cmop->cmo_common_pip);
    }
    /* The deal owns the pool from the start, so a raise in its keywords
    ** leaves nothing behind. */
    cmop->cmo_common_pip = cm_alloc_pip(cmop);
    POOL_INFO *pip = cmop->cmo_common_pip;
    preset(pip, true);
    pip->pi_pct_princ = pip->pi_pct_int = 100.0;
    pip->pi_mult = 1.0;
    pip->pi_qelmp = cmop->cmo_assoc_qelmp;
    CurPool cur(cmop, pip);
    int xprefund = 0;
    cm_pars_pool_keywords(cmop, &cmop->cmo_common_pip, 1, 1, nullptr, 'M', nullptr, nullptr, nullptr, &xprefund, 1);
}
