/*
** Agency whole-loan records (see pool_kvrwl.h).
*/
#include "engine/pooldata/pool_kvrwl.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_ldp.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

// Values of mpl_agency that steer the mapping. AG_ASW and AG_FNWL matter only where mpl_actfactor
// is derived; an agency not listed takes the general WL path.
enum { AG_RFC = 11, AG_FNMF = 32, AG_ASW = 35, AG_FNWL = 38, AG_FNMR = 43, AG_FNMADUS = 97 };

// Months count as year * 12 + month - 1, so March 1995 is 23942. mpl_asof_mon is compared with
// this and must be on the same count.
const long kNewLayoutFrom = 1995 * 12 + 2;  /* March 1995 */
const long kRfcNegamFrom = 1995 * 12 + 6;   /* July 1995 */

// The kind also fixes the C type that the reader and the writer cast the member to: TEXT a char
// array one longer than the width, INT and FLAG an int, LONG a long, DBL a double. A row whose
// kind disagrees with its member would overwrite the neighbouring members.
enum Kind { TEXT, INT, LONG, DBL, FLAG };

/* One field of the record: its offsets in the 500- and 420-byte layouts
** (-1 absent), its kind and widths (i integer and d decimal digits for a
** number) and where it is kept. */
struct Field {
    short off_new, off_old;
    Kind kind;
    short i, d;
    size_t at;
};

// A number takes i + d characters in the record, with no character for the decimal point.
#define F(n, o, k, i, d, member) {n, o, k, i, d, offsetof(KVRWL_REC, member)}

// The reader and the writer both walk this table, so a layout change belongs here alone. A width
// must agree with the next offset: kwl_origbal at 96 with 11 + 2 digits ends at 108, and kwl_num1
// starts at 109. Columns that no row covers are skipped on reading and come out blank on writing.
const Field kFields[] = {
    F(0, 0, TEXT, 10, 0, kwl_loanid),
    F(10, -1, TEXT, 4, 0, kwl_codes[0]),
    F(14, -1, TEXT, 4, 0, kwl_codes[1]),
    F(18, -1, TEXT, 4, 0, kwl_codes[2]),
    F(22, -1, TEXT, 4, 0, kwl_codes[3]),
    F(26, -1, TEXT, 4, 0, kwl_codes[4]),
    F(30, -1, TEXT, 4, 0, kwl_codes[5]),
    F(34, -1, TEXT, 4, 0, kwl_codes[6]),
    F(38, -1, TEXT, 4, 0, kwl_codes[7]),
    F(42, -1, TEXT, 4, 0, kwl_codes[8]),
    F(46, -1, TEXT, 4, 0, kwl_codes[9]),
    F(50, -1, TEXT, 4, 0, kwl_codes[10]),
    F(54, -1, TEXT, 4, 0, kwl_codes[11]),
    F(58, -1, TEXT, 4, 0, kwl_codes[12]),
    F(-1, 10, INT, 1, 0, kwl_small_codes[0]),
    F(-1, 11, INT, 1, 0, kwl_small_codes[1]),
    F(-1, 12, INT, 1, 0, kwl_small_codes[2]),
    F(-1, 13, INT, 1, 0, kwl_small_codes[3]),
    F(-1, 14, INT, 1, 0, kwl_small_codes[4]),
    F(-1, 15, INT, 1, 0, kwl_small_codes[5]),
    F(82, 16, TEXT, 2, 0, kwl_state),
    F(84, 18, TEXT, 6, 0, kwl_zip),
    F(90, 24, DBL, 3, 3, kwl_orig_ltv),
    F(96, 30, DBL, 11, 2, kwl_origbal),
    F(109, 43, LONG, 8, 0, kwl_num1),
    F(117, 51, INT, 4, 0, kwl_firstpay),
    F(121, 55, DBL, 9, 2, kwl_amt1),
    F(132, 66, DBL, 9, 2, kwl_amt2),
    F(143, 77, INT, 3, 0, kwl_origterm),
    F(146, 80, INT, 3, 0, kwl_balloon),
    F(149, 83, LONG, 3, 0, kwl_num2),
    F(152, 86, DBL, 2, 4, kwl_origrate),
    F(158, 92, FLAG, 1, 0, kwl_arm),
    F(159, 93, INT, 3, 0, kwl_index),
    F(162, 96, DBL, 2, 4, kwl_margin),
    F(168, 102, INT, 3, 0, kwl_resetper),
    F(171, 105, INT, 3, 0, kwl_pmt_resetper),
    F(174, 108, DBL, 2, 4, kwl_resetcap),
    F(180, 114, DBL, 2, 4, kwl_resetflr),
    F(186, 120, DBL, 2, 4, kwl_pmt_resetcap),
    F(192, 126, DBL, 2, 4, kwl_rate1),
    F(198, 132, DBL, 2, 4, kwl_lifecap),
    F(204, 138, DBL, 2, 4, kwl_lifeflr),
    F(210, 144, DBL, 2, 4, kwl_rate2),
    F(216, 150, FLAG, 1, 0, kwl_negam),
    F(217, 151, DBL, 3, 3, kwl_maxnegam),
    F(223, 157, FLAG, 1, 0, kwl_convertible),
    F(224, 158, INT, 4, 0, kwl_teaser_end),
    F(228, 173, DBL, 11, 2, kwl_curbal),
    F(241, 186, DBL, 11, 2, kwl_actbal),
    F(254, 199, DBL, 11, 2, kwl_amt3),
    F(267, 212, DBL, 8, 2, kwl_amt4),
    F(277, 222, DBL, 2, 4, kwl_currate),
    F(283, 228, DBL, 9, 2, kwl_curpmt),
    F(294, 239, DBL, 9, 2, kwl_amt5),
    F(305, 250, INT, 4, 0, kwl_next_reset),
    F(309, 254, INT, 4, 0, kwl_next_pmt_reset),
    F(313, 258, DBL, 2, 4, kwl_rate3),
    F(319, 264, LONG, 8, 0, kwl_paidto),
    F(327, 272, INT, 2, 0, kwl_status),
    F(329, 274, LONG, 8, 0, kwl_status_date),
    F(337, 282, DBL, 11, 2, kwl_loss),
    F(350, 295, DBL, 9, 2, kwl_amt6),
    F(361, 313, TEXT, 8, 0, kwl_text1),
    F(369, 321, TEXT, 8, 0, kwl_text2),
    F(377, 329, DBL, 11, 2, kwl_amt7),
    F(390, 342, DBL, 2, 4, kwl_servfee),
    F(396, 348, DBL, 2, 4, kwl_mastfee_rate),
    F(402, 354, DBL, 11, 2, kwl_prepay1),
    F(415, 367, DBL, 11, 2, kwl_prepay2),
    F(428, 380, DBL, 8, 2, kwl_short1),
    F(438, 390, DBL, 8, 2, kwl_short2),
    F(448, 400, DBL, 8, 2, kwl_mastfee_amt),
    F(458, 410, DBL, 1, 5, kwl_frac),
};

#undef F

// The as-of month alone decides the layout; the record itself is not inspected. mpl_asof_mon must
// be set before the read and stay on the same side of the limit until the write, or the fields of
// the other layout go out as zeros and blanks.
bool new_layout(const MPL *m) { return m->mpl_asof_mon >= kNewLayoutFrom; }

// For these agencies the mapping takes the original balance and the servicing fee from the
// connection and sets the issue month to 0.
bool is_mf(int agency) { return agency == AG_FNMF || agency == AG_FNMR || agency == AG_FNMADUS; }

// This goes by the first three letters of the deal name and is independent of the AG_RFC test on
// the agency. A connection without a deal name does not count.
bool rfc_deal(const MPL *m) { return m->mpl_dealname && strncmp(m->mpl_dealname, "RFC", 3) == 0; }

/* Writes text into a fixed field, cut at the width, the point dropped. */
void put_digits(char *dst, int width, const char *text)
{
    int k = 0;
    for (const char *p = text; *p && k < width; p++)
        if (*p != '.') dst[k++] = *p;
}

// The value is printed with its point, right-aligned, and put_digits then drops the point. With i
// = 2 and d = 4, 6.5 prints as " 6.5000" and is stored as " 65000", which pool_parse_dbl reads
// back as 6.5.
void put_num(char *dst, int i, int d, double v)
{
    // The largest double prints with 309 digits before the point, so the buffer holds any value
    // with the few decimals used here.
    char t[400];
    snprintf(t, sizeof t, "%*.*f", i + d + 1, d, v);
    const size_t n = strlen(t);
    // A value too wide for the field keeps its last characters, so the decimals stay in their
    // columns and the leading digits drop off.
    const size_t want = (size_t)(i + d + 1);
    put_digits(dst, i + d, n > want ? t + (n - want) : t);
}

// Right-aligns the number with blanks and writes exactly width characters without a terminator. If
// the number is longer, its last digits stay: 1234 in a width of 3 gives 234.
void put_int(char *dst, int width, long v)
{
    char t[64];
    const int w = width < 1 ? 1 : width > 20 ? 20 : width;
    snprintf(t, sizeof t, "%*ld", w, v);
    const size_t n = strlen(t);
    memcpy(dst, n > (size_t)width ? t + (n - (size_t)width) : t, (size_t)width);
}

// Gives the same month count as the limits above: 19950315 becomes 1995 * 12 + 3 - 1 = 23942. Zero
// or a negative date gives -1, which callers take as no date.
long yyyymmdd_month(long d) { return d > 0 ? (d / 10000) * 12 + (d / 100) % 100 - 1 : -1; }

void copy_code(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

KVRWL_REC *raw_of(MPL *m) { return static_cast<KVRWL_REC *>(m->mpl_kvrwl_raw); }

} // namespace

int kvrwl_reclen(const MPL *m) { return new_layout(m) ? KVRWL_LEN : KVRWL_OLD_LEN; }

// The record comes without a length, so the caller must supply at least kvrwl_reclen bytes.
void pool_read_kvrwl_raw(MPL *m, const char *rec)
{
    // The connection owns one raw record and replaces it on each read, so a pointer taken from an
    // earlier read is dead after this.
    if (m->mpl_kvrwl_raw) norvasys_free(m->mpl_kvrwl_raw, sizeof(KVRWL_REC), nullptr, errdie);
    auto *r = (KVRWL_REC *)norvasys_sizemalloc_exact(sizeof(KVRWL_REC), nullptr, errdie);
    // Fields with offset -1 are skipped below and keep these zeros.
    memset(r, 0, sizeof *r);
    m->mpl_kvrwl_raw = r;
    const bool nl = new_layout(m);
    auto *base = reinterpret_cast<char *>(r);
    for (const Field &f : kFields) {
        const int off = nl ? f.off_new : f.off_old;
        if (off < 0) continue;
        // The field readers advance the cursor, so each field starts from its own offset and the
        // order of the table rows does not matter.
        const char *cur = rec + off;
        char *to = base + f.at;
        switch (f.kind) {
        case TEXT: {
            pool_read_str(&cur, to, f.i);
            // Trailing blanks go, so a blank field becomes an empty string; the writer's blank
            // fill puts them back.
            size_t k = strlen(to);
            while (k > 0 && to[k - 1] == ' ') to[--k] = '\0';
            break;
        }
        case INT: *reinterpret_cast<int *>(to) = (int)pool_parse_long(&cur, f.i); break;
        case LONG: *reinterpret_cast<long *>(to) = pool_parse_long(&cur, f.i); break;
        case DBL: *reinterpret_cast<double *>(to) = pool_parse_dbl(&cur, f.i, f.d); break;
        // Only a capital T sets the flag; a blank or any other character reads as 0.
        case FLAG: *reinterpret_cast<int *>(to) = *cur == 'T'; break;
        }
    }
    // For RFC deals with as-of months up to June 1995, a limit strictly between 0 and 100 is
    // raised to 100; 0 and values of 100 or more stay. The raw record itself changes, so the
    // writer puts out the raised value too.
    if (r->kwl_maxnegam > 0 && r->kwl_maxnegam < 100 && m->mpl_asof_mon < kRfcNegamFrom && rfc_deal(m))
        r->kwl_maxnegam = 100;
}

// The agency, as-of month, deal name, original balance and servicing spread of the connection are
// inputs here and must be set before the call. The steps also write to the raw record, so a later
// write shows the adjusted balances and fee.
int pool_read_mpl_kvr_wl(MPL *m, const char *rec)
{
    pool_read_kvrwl_raw(m, rec);
    KVRWL_REC *r = raw_of(m);
    const int ag = m->mpl_agency;
    const long mon = m->mpl_asof_mon;

    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%s", is_mf(ag) ? "MF" : "WL");
    // This must come before the factor, the net rate and the balance comparison, which all use the
    // replaced values.
    if (is_mf(ag)) {
        r->kwl_origbal = m->mpl_origbal;
        r->kwl_servfee = m->mpl_servspread;
    }
    m->mpl_cusip[0] = '\0';
    m->mpl_loan_kind = ag == AG_FNMR ? 2 : ag == AG_RFC ? 110 : 0;

    // b0 is taken before the tape balance is reconciled further down. A record without an original
    // balance therefore has a factor of 0 even if the connection's balance is filled in later.
    const double b0 = r->kwl_origbal, b = r->kwl_curbal;
    m->mpl_factor_origbal = b0;
    if (m->mpl_v_factor) m->mpl_v_factor[0] = b0 > 0 ? b / b0 : 0.0;
    m->mpl_n_factors = 1;

    const double net = r->kwl_currate - r->kwl_servfee;
    m->mpl_curnet = net < 0 ? 0.0 : net;
    m->mpl_origwac = r->kwl_origrate;
    // A loan with no balance and no current rate shows its original rate here. mpl_curnet above
    // does not get this substitute.
    m->mpl_curwac = b == 0 && r->kwl_currate == 0 ? r->kwl_origrate : r->kwl_currate;
    m->mpl_mastfee_rate = r->kwl_mastfee_rate;
    m->mpl_mastfee_amt = r->kwl_mastfee_amt;

    m->mpl_origwam = r->kwl_origterm;
    // The issue month lies one month before the first payment.
    m->mpl_issue_mo = month_calc(r->kwl_firstpay) - 1;
    // A missing first payment date can convert to a month after the as-of month; 0 replaces it.
    if (m->mpl_issue_mo > mon && r->kwl_firstpay == 0) m->mpl_issue_mo = 0;
    if (is_mf(ag)) m->mpl_issue_mo = 0;
    m->mpl_mature_mo = m->mpl_issue_mo + r->kwl_origterm;
    m->mpl_curwam = r->kwl_origterm;
    m->mpl_curwala = (int)(mon - m->mpl_issue_mo);

    // These two targets are checked for null and sized by hand: they must hold 6 and 11 bytes.
    if (m->mpl_state) snprintf(m->mpl_state, 6, "%s", r->kwl_state);
    if (m->mpl_zip) snprintf(m->mpl_zip, 11, "%s", r->kwl_zip);
    // In the 420-byte layout these codes are all empty, and kwl_small_codes is not mapped. Entries
    // 5 and 9 are left to the branches below.
    const char(*c)[5] = r->kwl_codes;
    copy_code(m->mpl_property, sizeof m->mpl_property, c[0]);
    copy_code(m->mpl_occupancy, sizeof m->mpl_occupancy, c[1]);
    copy_code(m->mpl_loantype, sizeof m->mpl_loantype, c[2]);
    copy_code(m->mpl_purpose, sizeof m->mpl_purpose, c[3]);
    copy_code(m->mpl_loansource, sizeof m->mpl_loansource, c[4]);
    copy_code(m->mpl_doc, sizeof m->mpl_doc, c[6]);
    copy_code(m->mpl_recourse, sizeof m->mpl_recourse, c[7]);
    copy_code(m->mpl_lendertype, sizeof m->mpl_lendertype, c[8]);
    copy_code(m->mpl_insurance, sizeof m->mpl_insurance, c[10]);
    copy_code(m->mpl_insurcode, sizeof m->mpl_insurcode, c[11]);
    copy_code(m->mpl_capitalized, sizeof m->mpl_capitalized, c[12]);
    // Code 5 can mean two things. RFC deals have the feature in code 5 and the buydown in code 9.
    // In other deals a code 5 starting with B is the buydown and leaves the feature blank;
    // otherwise it is the feature and the buydown is blank.
    if (rfc_deal(m)) {
        copy_code(m->mpl_feature, sizeof m->mpl_feature, c[5]);
        copy_code(m->mpl_buydown, sizeof m->mpl_buydown, c[9]);
    } else if (c[5][0] == 'B') {
        copy_code(m->mpl_buydown, sizeof m->mpl_buydown, c[5]);
        copy_code(m->mpl_feature, sizeof m->mpl_feature, " ");
    } else {
        copy_code(m->mpl_feature, sizeof m->mpl_feature, c[5]);
        copy_code(m->mpl_buydown, sizeof m->mpl_buydown, " ");
    }
    // For the agencies excluded here mpl_actfactor keeps the value it had.
    if (b0 > 0 && ag != AG_FNMF && ag != AG_ASW && ag != AG_FNWL && ag != AG_FNMR && ag != AG_FNMADUS)
        m->mpl_actfactor = r->kwl_actbal / b0;

    m->mpl_balloon = r->kwl_balloon;
    // An RFC balloon loan matures at the balloon date and its original term becomes the
    // amortization term. With a term of 360 and a balloon of 84, mpl_amortterm is 360 and maturity
    // falls 84 months after issue. This overrides the terms set above.
    if (ag == AG_RFC && r->kwl_balloon != 0) {
        m->mpl_amortterm = r->kwl_origterm;
        m->mpl_term_rpt = r->kwl_balloon;
        m->mpl_origwam = 0;
        m->mpl_curwam = 0;
        m->mpl_mature_mo = m->mpl_issue_mo + r->kwl_balloon;
    }
    m->mpl_curpmt = r->kwl_curpmt;
    m->mpl_orig_ltv = r->kwl_orig_ltv;

    // A loan without the ARM flag leaves mpl_arm_access and the ARM stage as they were.
    if (r->kwl_arm) {
        m->mpl_arm_access = 1;
        MPL_ARM *a = pool_mpl_armp(m);
        a->mplarm_grossused = 1;
        a->mplarm_index = r->kwl_index;
        a->mplarm_margin = r->kwl_margin;
        a->mplarm_resetper = r->kwl_resetper;
        a->mplarm_paymresetper = r->kwl_pmt_resetper;
        a->mplarm_resetcap = r->kwl_resetcap;
        a->mplarm_resetflr = r->kwl_resetflr;
        a->mplarm_paymresetcap = r->kwl_pmt_resetcap;
        a->mplarm_lifecap = r->kwl_lifecap;
        a->mplarm_lifeflr = r->kwl_lifeflr;
        a->mplarm_negam = r->kwl_negam;
        a->mplarm_maxnegam = r->kwl_maxnegam;
        a->mplarm_convertable = r->kwl_convertible;
        a->mplarm_origrate = r->kwl_origrate;
        a->mplarm_kvr_rate1 = r->kwl_rate3;
        // The rate reset counts the as-of month and the payment reset does not: a reset three
        // months ahead gives 4 here and 3 on the next line.
        a->mplarm_monthtoreset = (int)(month_calc(r->kwl_next_reset) - mon + 1);
        a->mplarm_monthtopaymreset = (int)(month_calc(r->kwl_next_pmt_reset) - mon);
        // A teaser that ends in the as-of month counts as over.
        a->mplarm_inteaser = r->kwl_teaser_end != 0 && month_calc(r->kwl_teaser_end) > mon;
        a->mplarm_lookback = 45;
        a->mplarm_roundingmeth = 0;
    }

    /* Delinquency: months past the paid-to date, months since the status. */
    const long dm = r->kwl_paidto > 0 ? mon - month_calc_mmddyy((int)r->kwl_paidto) - 1 : -1;
    const long sm = yyyymmdd_month(r->kwl_status_date);
    // -1 stands for a missing status date and is passed on as such to mpldq_mos_since_sale.
    const long since = sm >= 0 ? mon - sm : -1;
    if (!m->mpl_delinq) m->mpl_delinq = (MPL_DELINQ *)norvasys_sizemalloc_exact(sizeof(MPL_DELINQ), nullptr, errdie);
    MPL_DELINQ *dq = m->mpl_delinq;
    // The delinquency record is reused between reads, so last month's status must be cleared.
    memset(dq, 0, sizeof *dq);
    dq->mpldq_set = 1;
    dq->mpldq_months = (int)dm;
    dq->mpldq_balance = b;
    // A loan with nothing to report ends with a null mpl_delinq rather than an empty record; keep
    // carries that decision to the release below.
    bool keep = true;
    switch (r->kwl_status) {
    case 0:
    case 1:
    case 5: keep = false; break;
    case 2:
        // The months past due pick the bucket: 1 and 2 stand for themselves, 3 or more and -1 give
        // 3, and 0 drops the record. A loan paid to January has dm 1 in March.
        if (dm >= 3 || dm == -1) dq->mpldq_status = 3;
        else if (dm == 2) dq->mpldq_status = 2;
        else if (dm == 1) dq->mpldq_status = 1;
        else keep = false;
        // A loan whose factor is 0 is not reported as delinquent, whatever its dates say.
        if (m->mpl_v_factor && m->mpl_v_factor[0] == 0) keep = false;
        break;
    case 3: dq->mpldq_status = 4; break;
    case 4: dq->mpldq_status = 5; break;
    case 6:
        dq->mpldq_status = 6;
        dq->mpldq_mos_since_sale = (int)since;
        break;
    case 7:
        dq->mpldq_status = 7;
        dq->mpldq_mos_since_sale = (int)since;
        // Here the loss replaces the current balance set above.
        dq->mpldq_balance = r->kwl_loss;
        break;
    case 8:
        dq->mpldq_status = 8;
        dq->mpldq_mos_since_sale = (int)since;
        break;
    // Codes from 9 up keep the record with mpldq_status still 0; negative codes drop it.
    default: keep = r->kwl_status >= 9; break;
    }
    if (!keep) {
        norvasys_free(m->mpl_delinq, sizeof(MPL_DELINQ), nullptr, errdie);
        m->mpl_delinq = nullptr;
    }

    /* The original balance of the tape against the caller's. */
    if (r->kwl_origbal == 0) {
        r->kwl_origbal = m->mpl_origbal;
    } else if (std::fabs(r->kwl_origbal - m->mpl_origbal) > 1.0) {
        // A difference above 1.0 is resolved in favour of the tape for RFC only. Other agencies
        // get the message and both balances stay as they are, while the ratios below use the
        // tape's.
        if (ag == AG_RFC) {
            pool_mpl_msgf(m, "NOTE: origbal in CDH(%f) and tape(%f) not match for loan (%s), tape origbal used\n",
                          m->mpl_origbal, r->kwl_origbal, m->mpl_poolnum);
            m->mpl_origbal = r->kwl_origbal;
        } else {
            pool_mpl_msgf(m, "ERROR: origbal in CDH(%f) and tape(%f) not match for loan (%s)\n", m->mpl_origbal,
                          r->kwl_origbal, m->mpl_poolnum);
        }
    }

    // Read after the reconciliation, so a tape balance of 0 has already given way to the
    // connection's.
    const double ob = r->kwl_origbal;
    if (ob > 0) {
        m->mpl_prepamt = (r->kwl_prepay1 + r->kwl_prepay2) / ob;
        m->mpl_netloss = r->kwl_loss / ob;
        // The shortfall becomes a fraction of one month's net interest; 1200 is 12 months times
        // 100 percent. On 100000 at 6 percent that interest is 500, so a shortfall of 250 gives
        // 0.5. RFC loans without a net rate use the pool coupon instead, and if neither applies
        // the plain sum is stored.
        double s = r->kwl_short1 + r->kwl_short2;
        if (s != 0) {
            const double d = ob * m->mpl_curnet / 1200.0;
            const POOL_INFO *pip = static_cast<const POOL_INFO *>(m->mpl_pip);
            const double dp = pip ? ob * pip->pi_coupon / 1200.0 : 0.0;
            if (d > 0) s /= d;
            else if (ag == AG_RFC && dp > 0) s /= dp;
        }
        m->mpl_intshort = s;
    } else {
        m->mpl_prepamt = m->mpl_netloss = m->mpl_intshort = 0;
    }
    return 0;
}

// The output need not match the record that was read: a blank number comes back as a right-aligned
// zero, and a flag other than T as F.
int pool_write_mpl_kvr_wl(MPL *m, char *buf, size_t size)
{
    const KVRWL_REC *r = raw_of(m);
    const int len = kvrwl_reclen(m);
    if (!r || !buf || size < (size_t)len + 1) {
        pool_mpl_msg(m, "ERROR: pool_write_mpl_kvr_wl - null collp or rec_buff");
        return 1;
    }
    // The fill has to come first, since gaps in the layout and the tails of short texts are not
    // written afterwards.
    memset(buf, ' ', (size_t)len);
    buf[len] = '\0';
    const bool nl = new_layout(m);
    const auto *base = reinterpret_cast<const char *>(r);
    for (const Field &f : kFields) {
        const int off = nl ? f.off_new : f.off_old;
        if (off < 0) continue;
        char *to = buf + off;
        const char *from = base + f.at;
        switch (f.kind) {
        // Copies no terminator, which would otherwise end the record in the middle.
        case TEXT: memcpy(to, from, strnlen(from, (size_t)f.i)); break;
        case INT: put_int(to, f.i, *reinterpret_cast<const int *>(from)); break;
        case LONG: put_int(to, f.i, *reinterpret_cast<const long *>(from)); break;
        case DBL: put_num(to, f.i, f.d, *reinterpret_cast<const double *>(from)); break;
        case FLAG: *to = *reinterpret_cast<const int *>(from) ? 'T' : 'F'; break;
        }
    }
    return 0;
}
