/*
** Private-label collateral records and trustee-factor lines (see
** pool_phm.h).
*/
#include "engine/pooldata/pool_phm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/pool_wlutil.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

// Absolute months count year * 12 plus the month from 0, so June 1996 is 23952 + 5 = 23957. The
// first two separate record layouts; the last changes how months since the last payment are
// counted.
constexpr long kJune1996 = 1996L * 12 + 5;
constexpr long kMay1997 = 1997L * 12 + 4;
constexpr long kAug1997 = 1997L * 12 + 7;
constexpr double kNotKnown = 8888888.0;

/* Loan statuses by their place in the loan-status list. */
enum { ST_30 = 1, ST_60 = 2, ST_90 = 3, ST_FC = 4, ST_REO = 5, ST_SOLD_FC = 6, ST_SOLD_REO = 7, ST_BANKRUPT = 9 };

/* Fixed columns of one line; nothing is read past its end. */
struct Cols {
    const char *s;
    size_t len;
    explicit Cols(const char *line) : s(line ? line : ""), len(strlen(s)) {}
    std::string raw(size_t col, size_t width) const
    {
        // A column past the end gives an empty field, which then reads as an empty text or 0, and
        // a line that ends inside a field gives the part it has.
        if (col >= len) return std::string();
        return std::string(s + col, std::min(width, len - col));
    }
    template <size_t N> void text(char (&out)[N], size_t col, size_t width) const
    {
        const std::string t = raw(col, std::min(width, N - 1));
        memcpy(out, t.c_str(), t.size() + 1);
    }
    // The field is copied out first, because strtod on the line itself could run on into the
    // digits of the next column.
    double num(size_t col, size_t width) const { return strtod(raw(col, width).c_str(), nullptr); }
    int inum(size_t col, size_t width) const { return (int)strtol(raw(col, width).c_str(), nullptr, 10); }
    bool has(size_t col, size_t width, char c) const { return raw(col, width).find(c) != std::string::npos; }
    char ch(size_t col) const { return col < len ? s[col] : '\0'; }
};

std::string rtrim(std::string t)
{
    while (!t.empty() && (unsigned char)t.back() <= ' ') t.pop_back();
    return t;
}

std::string trim(const std::string &t)
{
    size_t b = 0;
    while (b < t.size() && (unsigned char)t[b] <= ' ') b++;
    return rtrim(t.substr(b));
}

/* Characters pos .. pos + n - 1 of a text, as far as it has them. */
std::string part(const char *s, size_t pos, size_t n)
{
    const size_t len = strlen(s);
    return pos >= len ? std::string() : std::string(s + pos, std::min(n, len - pos));
}

/* MMYYDD to its absolute month; -1 for none. */
long mmyydd_month(int d) { return d > 0 ? month_calc(d / 100) : -1; }

// The size must be the one pool_phm_rec allocated with. Clearing the pointer makes the next
// pool_phm_rec allocate anew and keeps a second call from freeing twice.
void free_rec(MPL *m)
{
    if (m->mpl_wl_raw) norvasys_free(m->mpl_wl_raw, sizeof(PHM_COLL_REC), nullptr, errdie);
    m->mpl_wl_raw = nullptr;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Collateral lines                                                    */
/* ------------------------------------------------------------------ */

PHM_COLL_REC *pool_phm_rec(MPL *m)
{
    // Made on first use and then shared through mpl_wl_raw, so the chooser and the readers see the
    // same record. A pointer kept across pool_get_phm_raw is stale, because that frees the record
    // first.
    if (!m->mpl_wl_raw) m->mpl_wl_raw = norvasys_sizemalloc_exact(sizeof(PHM_COLL_REC), nullptr, errdie);
    return static_cast<PHM_COLL_REC *>(m->mpl_wl_raw);
}

// Fills the record from zero-based columns. The month picks the layout: through June 1996 the loan
// id starts at column 0, a few fields sit elsewhere and the last ones are absent. Without a
// connection the later layout is taken.
int phm_read_coll_record(PHM_COLL_REC *r, MPL *m, const char *line)
{
    // Clears what the previous line left; fields that the early layout lacks stay empty or zero
    // through this.
    memset(r, 0, sizeof *r);
    const Cols c(line);
    const bool early = m && m->mpl_month <= kJune1996;
    c.text(r->phmc_loanid, early ? 0 : 4, 8);
    c.text(r->phmc_proptype, 13, 2);
    c.text(r->phmc_occupancy, 15, 1);
    c.text(r->phmc_purpose, 18, 2);
    c.text(r->phmc_loantype, 21, 2);
    r->phmc_curcoup = c.num(24, 6);
    c.text(r->phmc_code1, 31, 2);
    r->phmc_origbal = c.num(34, 11);
    r->phmc_curbal = c.num(45, 11);
    r->phmc_issue = c.inum(66, 4);
    r->phmc_mature = c.inum(70, 4);
    r->phmc_curpmt = c.num(74, 8);
    r->phmc_servfee = c.num(82, 5);
    r->phmc_origterm = c.inum(87, 3);
    c.text(r->phmc_status, 91, 2);
    r->phmc_orig_ltv = c.num(94, 5);
    c.text(r->phmc_state, 100, 2);
    r->phmc_lastpaid = c.inum(111, 6);
    r->phmc_arm = c.has(118, early ? 1 : 4, 'A');
    c.text(r->phmc_code2, 126, 3);
    if (!early) c.text(r->phmc_feature, 129, 1);
    r->phmc_balloon = c.ch(130) == 'B';
    r->phmc_propvalue = c.num(132, 11);
    r->phmc_amt1 = c.num(144, 10);
    r->phmc_count = c.inum(159, 2);
    if (r->phmc_count == 0) r->phmc_count = 1;
    r->phmc_amt2 = c.num(178, 8);
    r->phmc_code3 = c.inum(191, 1);
    r->phmc_code4 = c.inum(193, 1);
    r->phmc_origcoup = c.num(200, 6);
    c.text(r->phmc_code5, 207, 2);
    r->phmc_margin = c.num(209, 6);
    r->phmc_rate_reset = c.inum(216, 4);
    r->phmc_pmt_reset = c.inum(221, 4);
    r->phmc_rate_resetper = early ? c.inum(226, 2) : c.inum(225, 4);
    r->phmc_pmt_resetper = c.inum(229, 2);
    r->phmc_percap = c.num(232, 5);
    r->phmc_pmtcap = c.num(238, 6);
    r->phmc_lifecap = c.num(245, 6);
    r->phmc_lifeflr = c.num(252, 6);
    r->phmc_amt3 = c.num(259, 8);
    r->phmc_amt4 = c.num(268, 6);
    r->phmc_maxnegam = c.num(275, 5);
    r->phmc_negam = c.ch(282) == '1';
    r->phmc_nextcoup = c.num(289, 6);
    r->phmc_convertible = c.ch(299) == '1';
    c.text(r->phmc_zip, 371, 5);
    c.text(r->phmc_insurcode, 389, 2);
    r->phmc_code6 = c.inum(392, 6);
    r->phmc_amt5 = c.num(411, 11);
    c.text(r->phmc_doc, 423, 2);
    r->phmc_deal_year = c.inum(438, 4);
    c.text(r->phmc_series, 443, 3);
    r->phmc_loss = c.num(447, 11);
    r->phmc_actbal = c.num(459, 11);
    r->phmc_prepay1 = c.num(471, 11);
    r->phmc_prepay2 = c.num(483, 11);
    r->phmc_sale = c.inum(495, 6);
    if (!early) {
        c.text(r->phmc_code7, 502, 8);
        c.text(r->phmc_code8, 511, 6);
        for (int i = 0; i < 6; i++) r->phmc_amts[i] = c.num(518 + 6 * (size_t)i, 5);
    }
    return 0;
}

// Tells pool_ffsearch_mplfile_choice whether a line is wanted: nonzero takes it, 0 passes. As a
// side effect the connection's record holds the last line parsed here.
int phm_loan_choice(MPL *m, MPL_FILE *, const char *line, int ordinal)
{
    const char *dn = m->mpl_dealname;
    // These requests accept a line without parsing it, so the record is not filled on this path.
    if (!dn || !*dn || strstr(dn, "FUR")) return 1;
    PHM_COLL_REC *r = pool_phm_rec(m);
    phm_read_coll_record(r, m, line);
    // Must come before the general # rule, which would read it as ordinal 99; it takes a line with
    // a balance left.
    if (strcmp(dn, "#99") == 0) return r->phmc_curbal > 0;
    if (dn[0] == '#') return ordinal == atoi(dn + 1);
    char name[64];
    const int year = r->phmc_deal_year % 100;
    if (strstr(dn, "NMB")) {
        // Year 1996 and series 012 give NMB96012. The series passes through atoi, so 12 and 012
        // match the same deal.
        snprintf(name, sizeof name, "NMB%2.2d%3.3d", year, atoi(r->phmc_series));
        return strcmp(name, dn) == 0;
    }
    if (strstr(dn, "FU") && isalpha((unsigned char)r->phmc_series[0])) {
        snprintf(name, sizeof name, "FUR%4.4d%1.1s", year * 100, r->phmc_series);
        return strcmp(name, dn) == 0;
    }
    snprintf(name, sizeof name, "PHM%2.2d%3.3d", year, atoi(r->phmc_series));
    return strcmp(name, dn) == 0;
}

// Returns 0 with the record filled from the chosen line, or 2 when none was found; the record may
// then hold a line that was only looked at and must not be used as the loan.
int pool_get_phm_raw(MPL *m, MPL_FILE *f)
{
    free_rec(m);
    PHM_COLL_REC *r = pool_phm_rec(m);
    char *line = pool_ffsearch_mplfile_choice(m, f, phm_loan_choice);
    if (!line) return 2;
    /* The record holds the line returned, also when the chooser took none
    ** and its last parse was of another line of the loan. */
    phm_read_coll_record(r, m, line);
    norvasys_free(line, f->mplf_reclen + 6, nullptr, errdie);
    return 0;
}

// Gives the loan's factor: 50,000 left of 200,000 is 0.25. The floor of 1e-20 keeps a paid-off
// loan apart from the 0.0 that marks a failed read.
int pool_get_phm_hist(MPL *m, MPL_FILE *f, double *entryp)
{
    const int rc = pool_get_phm_raw(m, f);
    if (rc != 0) {
        *entryp = 0.0;
        return rc;
    }
    const PHM_COLL_REC *r = pool_phm_rec(m);
    const double v = r->phmc_origbal > 0 ? r->phmc_curbal / r->phmc_origbal : 0.0;
    *entryp = v < 1e-20 ? 1e-20 : v;
    return rc;
}

// Loads one loan into the connection: balances, rates and terms, then descriptive fields, ARM
// terms, delinquency and the prepayment and loss figures. Returns 2 before setting these when no
// line was found. Each ratio to the original balance has its own answer for a zero one.
int pool_get_phmcoll(MPL *m, MPL_FILE *f)
{
    const int rc = pool_get_phm_raw(m, f);
    if (rc == 2) return 2;
    const PHM_COLL_REC *r = pool_phm_rec(m);
    const double b0 = r->phmc_origbal, b = r->phmc_curbal, g = r->phmc_curcoup, s = r->phmc_servfee,
                 c0 = r->phmc_origcoup;
    const long mon = m->mpl_month;

    m->mpl_cusip[0] = '\0';
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%s", r->phmc_proptype);
    m->mpl_origbal = b0;
    double fac = b0 > 0 ? b / b0 : 0.0;
    if (fac < 1e-20) fac = 1e-20;
    if (m->mpl_v_factor) m->mpl_v_factor[0] = fac;
    double net = g - s;
    // With no current coupon the net rate would not be positive, so the original coupon stands in:
    // 0 - 0.25 becomes 8.00 - 0.25 = 7.75. If that is negative too, the net rate is 0.
    if (net <= 0) net = c0 - s;
    m->mpl_curnet = net < 0 ? 0.0 : net;
    m->mpl_origwac = c0;
    m->mpl_curwac = b == 0 && g == 0 ? c0 : g;
    m->mpl_issue_mo = month_calc(r->phmc_issue) - 1;
    m->mpl_mature_mo = month_calc(r->phmc_mature);
    m->mpl_origwam = r->phmc_origterm;
    m->mpl_curpmt = r->phmc_curpmt;
    // Needs the issue and maturity months and the original WAM set above, from which it derives
    // the term fields.
    pool_wlutil_set_update_wam_etc(m, r->phmc_balloon);

    // State and zip are pointers, so sizeof would not give their room; their buffers must hold 6
    // and 11 bytes.
    if (m->mpl_state) snprintf(m->mpl_state, 6, "%s", r->phmc_state);
    if (m->mpl_zip) snprintf(m->mpl_zip, 11, "%s", r->phmc_zip);
    snprintf(m->mpl_property, sizeof m->mpl_property, "%s", r->phmc_proptype);
    snprintf(m->mpl_occupancy, sizeof m->mpl_occupancy, "%s", r->phmc_occupancy);
    snprintf(m->mpl_loantype, sizeof m->mpl_loantype, "%s", r->phmc_loantype);
    snprintf(m->mpl_purpose, sizeof m->mpl_purpose, "%s", r->phmc_purpose);
    snprintf(m->mpl_doc, sizeof m->mpl_doc, "%s", r->phmc_doc);
    snprintf(m->mpl_insurcode, sizeof m->mpl_insurcode, "%s", r->phmc_insurcode);
    snprintf(m->mpl_feature, sizeof m->mpl_feature, "%s", r->phmc_feature);
    /* Without an original balance the actual factor stays not known. */
    if (b0 > 0) m->mpl_actfactor = r->phmc_actbal / b0;

    if (r->phmc_arm) {
        m->mpl_armkind = 1;
        MPL_ARM *a = pool_mpl_armp(m);
        a->mplarm_grossused = 1;
        a->mplarm_index = pool_index_name2no(m, "CMT_1YR");
        a->mplarm_margin = r->phmc_margin;
        a->mplarm_resetper = r->phmc_rate_resetper;
        // A count below 1 is moved on by one period. With a 12-month period and a reset three
        // months ago this gives -3 + 1 = -2, then 10; the payment reset below has no + 1 and gives
        // -3, then 9.
        a->mplarm_monthtoreset = (int)(month_calc(r->phmc_rate_reset) - mon + 1);
        if (a->mplarm_monthtoreset < 1) a->mplarm_monthtoreset += a->mplarm_resetper;
        a->mplarm_paymresetper = r->phmc_pmt_resetper;
        a->mplarm_monthtopaymreset = (int)(month_calc(r->phmc_pmt_reset) - mon);
        if (a->mplarm_monthtopaymreset < 1) a->mplarm_monthtopaymreset += a->mplarm_paymresetper;
        a->mplarm_lifecap = r->phmc_lifecap;
        a->mplarm_lifeflr = r->phmc_lifeflr;
        a->mplarm_resetcap = a->mplarm_resetflr = r->phmc_percap;
        a->mplarm_paymresetcap = r->phmc_pmtcap;
        a->mplarm_negam = r->phmc_negam;
        a->mplarm_maxnegam = r->phmc_maxnegam;
        a->mplarm_convertable = r->phmc_convertible;
        a->mplarm_inteaser = 0;
        a->mplarm_lookback = 45;
        a->mplarm_roundingmeth = 0;
        a->mplarm_nextwac = r->phmc_nextcoup;
        a->mplarm_origrate = c0;
    }

    // Taken up front and given back below if there is nothing to report, so a null mpl_delinq
    // afterwards means a loan without a delinquency or sale status.
    if (!m->mpl_delinq) m->mpl_delinq = (MPL_DELINQ *)norvasys_sizemalloc_exact(sizeof(MPL_DELINQ), nullptr, errdie);
    MPL_DELINQ *dq = m->mpl_delinq;
    long d = -1;
    if (r->phmc_lastpaid > 0) {
        // Through August 1997 one month less is counted: last paid in May 1997, a July 1997 record
        // gives 2 - 1 = 1. A negative count becomes 0, while -1 is kept for no date at all.
        d = mon - mmyydd_month(r->phmc_lastpaid);
        if (mon <= kAug1997) d--;
        if (d < 0) d = 0;
    }
    const long sold = mmyydd_month(r->phmc_sale);
    const long since = sold >= 0 ? mon - sold : -1;
    dq->mpldq_set = 1;
    dq->mpldq_months = (int)d;
    dq->mpldq_balance = r->phmc_actbal;
    bool keep = true;
    if (r->phmc_actbal <= 0) {
        dq->mpldq_mos_since_sale = (int)since;
        // A recorded loss settles the status whatever the dates say, and takes the place of the
        // balance.
        if (r->phmc_loss != 0) {
            dq->mpldq_status = ST_SOLD_REO;
            dq->mpldq_balance = r->phmc_loss;
        } else if (d < 0 || since < 0 || d + 1 - since < 4) {
            // d + 1 - since measures how far behind the loan was at its sale. With d = 4 and since
            // = 2 it is 3 and nothing is reported; with d = 6 and since = 1 it is 6, which gives
            // the status below.
            keep = false;
        } else {
            dq->mpldq_status = ST_SOLD_FC;
        }
    } else if (strcmp(r->phmc_status, "RE") == 0) {
        dq->mpldq_status = ST_REO;
    } else if (strcmp(r->phmc_status, "FF") == 0) {
        dq->mpldq_status = ST_FC;
    } else if (strcmp(r->phmc_status, "BB") == 0) {
        dq->mpldq_status = ST_BANKRUPT;
    } else if (d > 2) {
        // Reached only without one of the three status codes above, which therefore outrank the
        // count: an FF loan three months behind is ST_FC, not ST_90.
        dq->mpldq_status = ST_90;
    } else if (d == 2) {
        dq->mpldq_status = ST_60;
    } else if (d == 1) {
        dq->mpldq_status = ST_30;
    } else {
        // Covers d of 0 and -1, so a loan with a balance but no last-paid date is treated as
        // current.
        keep = false;
    }
    if (!keep) {
        norvasys_free(m->mpl_delinq, sizeof(MPL_DELINQ), nullptr, errdie);
        m->mpl_delinq = nullptr;
    }

    m->mpl_n_factors = 1;
    m->mpl_prepay_frac = b0 > 0 ? (r->phmc_prepay1 + r->phmc_prepay2) / b0 : 0.0;
    m->mpl_loss_frac = b0 > 0 ? r->phmc_loss / b0 : 0.0;
    m->mpl_orig_ltv = r->phmc_orig_ltv;
    if (r->phmc_propvalue > 0) m->mpl_cur_ltv = b / r->phmc_propvalue * 100.0;

    // An amount of money at first: a month's net interest on the prepayment, 1200 turning a yearly
    // percentage into a monthly fraction. 12,000 at 6 gives 60; divided below by 600, the same
    // interest on 120,000, it becomes 0.1 months.
    m->mpl_intshort_mos = r->phmc_prepay1 * m->mpl_curnet / 1200.0;
    if (r->phmc_sale > 0 && sold == mon - 1 && b == 0) {
        // The sale date is MMYYDD, so the remainder is its day: 59715 gives 15. The call replaces
        // the amount set above.
        pool_calc_fullprep_intshort(m, r->phmc_sale % 100);
    } else if (m->mpl_intshort_mos != 0) {
        /* A month's interest on the original balance is the divisor; without
        ** one the shortfall is not known. */
        const double base = b0 * m->mpl_curnet / 1200.0;
        m->mpl_intshort_mos = base > 0 ? m->mpl_intshort_mos / base : kNotKnown;
    }
    m->mpl_remterm = 0;
    m->mpl_wala_fix = 0;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Trustee-factor lines                                                */
/* ------------------------------------------------------------------ */

namespace {

// From May 1997 the month alone decides; before that the place of the shelf name does: column 5
// means layout 3, PHMSC in column 1 layout 2, neither layout 1. phmtf_month must be set
// beforehand.
int layout_kind(const PHM_TFAC_REC *r, const Cols &c)
{
    if (r->phmtf_month >= kMay1997) return 3;
    const std::string at5 = c.raw(5, 5);
    if (at5.rfind("PHMSC", 0) == 0 || at5.rfind("NASCO", 0) == 0 || at5.rfind("SASI", 0) == 0) return 3;
    if (c.raw(1, 5) == "PHMSC") return 2;
    return 1;
}

long date_from_text(const char *t)
{
    /* MM/DD/YYYY */
    char buf[16];
    // 05/25/1997 becomes 19970525; an empty text leaves only blanks, which strtol reads as 0.
    snprintf(buf, sizeof buf, "%4.4s%2.2s%2.2s", part(t, 6, 4).c_str(), part(t, 0, 2).c_str(),
             part(t, 3, 2).c_str());
    return strtol(buf, nullptr, 10);
}

/* The NMB class code: a blank before a non-blank within two characters
** becomes "-", three blanks end the code. */
void nmb_class_code(char *code)
{
    std::string out;
    const size_t n = strlen(code);
    for (size_t i = 0; i < n && out.size() < 15; i++) {
        if (code[i] != ' ') {
            out += code[i];
            continue;
        }
        // Looks past at most two blanks: one or two between A and 1 give A-1, while a third blank
        // or the end of the text ends the code.
        size_t j = i + 1;
        while (j < n && j <= i + 2 && code[j] == ' ') j++;
        if (j >= n || j > i + 2) break;
        out += '-';
        i = j - 1;
    }
    snprintf(code, 16, "%s", out.c_str());
}

/* The balance of a CUSIP from the family's monthly balance file. */
void balance_fallback(PHM_TFAC_REC *r)
{
    static const char *const prefix[] = {"", "phm", "phpl", "nmb", "sasi", "fur"};
    if (!r->phmtf_ntl_root || r->phmtf_dealkind < 1 || r->phmtf_dealkind > 5) return;
    const int yymm = conv_mon_yymm(r->phmtf_month);
    const int year = r->phmtf_month / 12, month = r->phmtf_month % 12 + 1;
    char dir[16], name[32];
    // The directory name changes form with January 1998: month 1998 * 12 + 2 goes to 199803, while
    // months up to December 1997 use four digits.
    if (r->phmtf_month > 1997 * 12 + 11) snprintf(dir, sizeof dir, "%d", year * 100 + month);
    else snprintf(dir, sizeof dir, "%4.4d", yymm);
    snprintf(name, sizeof name, "%s%d.ntl", prefix[r->phmtf_dealkind], yymm);
    const std::string path = std::string(r->phmtf_ntl_root) + "/" + dir + "/" + name;
    FILE *fp = locase_fopen(path.c_str(), "r");
    if (!fp) return;
    char line[511];
    while (fgets(line, sizeof line, fp)) {
        const Cols c(line);
        // The first line with this CUSIP wins, so phmtf_cusip must be read before the fallback is
        // called. Without a match or a file the balance stays as it was.
        if (c.raw(139, 9) == r->phmtf_cusip) {
            r->phmtf_amt[1] = c.num(269, 15);
            break;
        }
    }
    chkfclose(&fp);
}

} // namespace

// The record is not cleared, because it also carries settings of the caller that are used here:
// the month, the deal kind, the balance root and the table directory. Fields absent from a layout
// keep what they held.
int phm_read_tfac_record(PHM_TFAC_REC *r, const char *line)
{
    const Cols c(line);
    r->phmtf_kind = layout_kind(r, c);
    if (r->phmtf_kind == 1) {
        c.text(r->phmtf_series_text, 0, 7);
        c.text(r->phmtf_cusip, 7, 9);
        c.text(r->phmtf_id2, 16, 9);
        r->phmtf_int = c.inum(25, 8);
        r->phmtf_date = c.inum(33, 8);
        c.text(r->phmtf_class, 41, 4);
        c.text(r->phmtf_text4, 45, 4);
        static const size_t at[8][2] = {{49, 9},  {58, 15},  {73, 8},   {81, 15},
                                        {96, 8},  {104, 10}, {114, 9},  {123, 8}};
        for (int i = 0; i < 8; i++) r->phmtf_amt[i] = c.num(at[i][0], at[i][1]);
        snprintf(r->phmtf_shelf, sizeof r->phmtf_shelf, "%s", trim(c.raw(131, 12)).c_str());
        // Copied because phm_make_cusip works from phmtf_classcode in each layout.
        snprintf(r->phmtf_classcode, sizeof r->phmtf_classcode, "%s", r->phmtf_class);
        phm_make_dealname(r);
        return 0;
    }
    if (r->phmtf_kind == 2) {
        r->phmtf_code1 = c.ch(0);
        c.text(r->phmtf_shelf, 1, 12);
        c.text(r->phmtf_series_text, 13, 5);
        c.text(r->phmtf_series, 18, 8);
        c.text(r->phmtf_cusip, 26, 9);
        c.text(r->phmtf_desc, 37, 30);
        r->phmtf_code2 = c.ch(67);
        c.text(r->phmtf_text10, 68, 10);
        c.text(r->phmtf_datetext, 78, 10);
        c.text(r->phmtf_text5, 88, 5);
        c.text(r->phmtf_classcode, 93, 15);
        c.text(r->phmtf_text10b, 108, 10);
        r->phmtf_component = c.ch(118);
        static const size_t at[6][2] = {{119, 15}, {134, 14}, {148, 14}, {162, 14}, {176, 14}, {190, 17}};
        for (int i = 0; i < 6; i++) r->phmtf_amt[i] = c.num(at[i][0], at[i][1]);
        for (int i = 0; i < 4; i++) r->phmtf_amt9[i] = c.num(207 + 17 * (size_t)i, 17);
        r->phmtf_amt[6] = c.num(275, 14);
        r->phmtf_amt[7] = c.num(289, 14);
        r->phmtf_date = date_from_text(r->phmtf_datetext);
        return 0;
    }
    r->phmtf_code1 = c.ch(0);
    c.text(r->phmtf_shelf, 5, 12);
    snprintf(r->phmtf_series, sizeof r->phmtf_series, "%s", rtrim(c.raw(17, 8)).c_str());
    phm_make_dealname(r);
    c.text(r->phmtf_series_text, 28, 8);
    c.text(r->phmtf_cusip, 47, 9);
    c.text(r->phmtf_desc, 58, 30);
    r->phmtf_code2 = c.ch(88);
    c.text(r->phmtf_text10, 89, 10);
    c.text(r->phmtf_datetext, 99, 10);
    c.text(r->phmtf_text5, 109, 5);
    c.text(r->phmtf_classcode, 114, 15);
    if (r->phmtf_dealkind == PHM_DN_NMB && r->phmtf_classcode[0]) nmb_class_code(r->phmtf_classcode);
    c.text(r->phmtf_text10b, 129, 10);
    r->phmtf_component = c.ch(139);
    r->phmtf_amt[0] = c.num(140, 15);
    r->phmtf_amt[1] = c.num(155, 14);
    r->phmtf_amt[2] = c.num(169, 14);
    r->phmtf_amt[3] = c.num(183, 14);
    r->phmtf_amt[4] = c.num(197, 14);
    r->phmtf_units = c.num(211, 13);
    r->phmtf_amt[5] = c.num(224, 17);
    for (int i = 0; i < 4; i++) r->phmtf_amt9[i] = c.num(241 + 17 * (size_t)i, 17);
    r->phmtf_amt[6] = c.num(309, 14);
    r->phmtf_amt[7] = c.num(323, 14);
    r->phmtf_date = date_from_text(r->phmtf_datetext);
    // Must follow the CUSIP, which is the search key, and precede the scaling, which may divide by
    // this balance.
    if (r->phmtf_amt[1] <= 0) balance_fallback(r);
    const double u = r->phmtf_units, bal = r->phmtf_amt[1];
    for (int i = 0; i < 2; i++) {
        const double v = r->phmtf_amt9[i];
        // Scales to 1,000 units: 500 over 100,000 units is 5. Units of exactly 0.01 use the
        // balance as well: 0.05 / 0.01 / 1,000 * 1000 = 5. The equality works because the text
        // 0.01 parses to the same double as the literal. Other cases give 0, which also avoids
        // dividing by zero.
        r->phmtf_amt9[i] = u > 0.01 ? v * 1000.0 / u : u == 0.01 && bal > 0 ? v / u / bal * 1000.0 : 0.0;
    }
    return 0;
}

// The unknown-deal text goes in first, so a way out that finds no name leaves it there; the return
// is 0 in each case and says nothing about success.
int phm_make_dealname(PHM_TFAC_REC *r)
{
    char *out = r->phmtf_dealname;
    const size_t cap = sizeof r->phmtf_dealname;
    snprintf(out, cap, "%s", WLUTIL_UNKNOWN_DEAL);
    const int kind = r->phmtf_dealkind;
    if (kind == PHM_DN_PHPL) {
        // Before May 1997 the table key takes the series text, from then on the series field,
        // joined to the shelf by one blank.
        const char *series = r->phmtf_month < kMay1997 ? r->phmtf_series_text : r->phmtf_series;
        std::string key = rtrim(r->phmtf_shelf) + " " + series;
        key = rtrim(key);
        char buf[WLUTIL_KEY_MAX + 2];
        // A key that does not fit is not looked up, since a cut key could find another deal.
        if (key.size() >= sizeof buf) return 0;
        snprintf(buf, sizeof buf, "%s", key.c_str());
        srttfac_find_dealn(r->phmtf_tfac_dir, buf, "PHPLDEAL.TBL", out, cap);
        return 0;
    }
    static const char *const one[] = {"", "PHM%2.2s00%1.1s", "", "NMB%2.2s00%1.1s", "SASI%2.2s0%1.1s",
                                      "FUR%2.2s00%1.1s"};
    static const char *const two[] = {"", "PHM%2.2s0%2.2s", "", "NMB%2.2s0%2.2s", "SASI%2.2s%2.2s",
                                      "FUR%2.2s0%2.2s"};
    if (kind < 1 || kind > 5) return 0;
    /* Layout kind 1 carries only the series text. */
    const char *series = r->phmtf_series[0] ? r->phmtf_series : r->phmtf_series_text;
    // The series is a year, a separator and a number: 1996-12 gives 96 and 12, hence PHM96012, and
    // 1996-A gives PHM9600A. Another shape keeps the unknown name.
    const std::string y = part(series, 2, 2), n = rtrim(part(series, 5, 8));
    if (y.size() != 2 || (n.size() != 1 && n.size() != 2)) return 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, cap, n.size() == 1 ? one[kind] : two[kind], y.c_str(), n.c_str());
#pragma GCC diagnostic pop
    return 0;
}

// Writes an id over phmtf_cusip, made from shelf, series and class code, so the line must have
// been read first. The first letter of the class code picks the rule; B, P and A classes add to a
// common stem.
int phm_make_cusip(PHM_TFAC_REC *r)
{
    char *out = r->phmtf_cusip;
    const size_t cap = sizeof r->phmtf_cusip;
    const char *cc = r->phmtf_classcode;
    // Layout 2 shows a component by a dash in the class code, layout 3 by its flag; both get a
    // fixed word instead of an id.
    if ((r->phmtf_kind == 2 && strchr(cc, '-')) || (r->phmtf_kind == 3 && r->phmtf_component == 'C')) {
        snprintf(out, cap, "COMPONENT");
        return 0;
    }
    const char *st = r->phmtf_series_text;
    // Series text 1996-12 gives PHM96012 for a PHM shelf and NASC9612 for a NASCO one, eight
    // characters either way, which leaves one for the class.
    const std::string stem = strstr(r->phmtf_shelf, "PHM")
                                 ? "PHM" + part(st, 2, 2) + "0" + part(st, 5, 2)
                                 : part(r->phmtf_shelf, 0, 4) + part(st, 2, 2) + part(st, 5, 2);
    const char c = cc[0], c2 = c ? cc[1] : '\0', c3 = c2 ? cc[2] : '\0';
    std::string id;
    char buf[32];
    if (c == 'B') {
        if (c2 == '-') {
            snprintf(buf, sizeof buf, "%1.1d", atoi(cc + 2));
            id = stem + buf;
        } else {
            id = stem + "B";
        }
    } else if (c == 'P') {
        id = stem + "P";
    } else if (c == 'A') {
        // After A- an R, or RES in phmtf_text4, gives R and is tested first; then P gives X and
        // the rest W. Without RES, A-P on stem PHM96012 becomes PHM96012X.
        if (c2 == '-') id = stem + (c3 == 'R' || strstr(r->phmtf_text4, "RES") ? "R" : c3 == 'P' ? "X" : "W");
        else id = stem + "A";
    } else if (r->phmtf_kind == 2) {
        // Index 0 of an empty string is the terminator, so a short series fails the letter test
        // and no id is built.
        const char l = part(r->phmtf_series, 5, 1)[0];
        if (isalpha((unsigned char)l)) {
            // Nine characters again: year 96, series letter A and class M1 give P960AM1VV.
            snprintf(buf, sizeof buf, "P%2.2s0%c%2.2sVV", part(st, 2, 2).c_str(), l, part(cc, 0, 2).c_str());
            id = buf;
        }
    } else if (r->phmtf_kind == 3) {
        const char l = part(r->phmtf_id2, 7, 1)[0];
        if (isalpha((unsigned char)l)) {
            const std::string i34 = part(r->phmtf_id2, 3, 2);
            // M-1 loses its dash and becomes M1, so both spellings come to the same two
            // characters.
            if (isalpha((unsigned char)c) && c2 == '-' && isdigit((unsigned char)c3))
                snprintf(buf, sizeof buf, "P%2.2s0%c%c%cVV", i34.c_str(), l, c, c3);
            else
                snprintf(buf, sizeof buf, "P%2.2s0%c%2.2sVV", i34.c_str(), l, part(cc, 0, 2).c_str());
            id = buf;
        }
    }
    // When no rule made an id, or it would be cut, nine question marks take its place.
    if (id.empty() || id.size() >= cap) id = "?????????";
    snprintf(out, cap, "%s", id.c_str());
    return 0;
}
