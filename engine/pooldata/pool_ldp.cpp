/*
** Loan-data entries of a pool-data connection, the scheduled part of a
** month's paydown and the field readers of fixed records.
**
** Text loan-data values go to the deal through pool_ldp_set_strval: the
** deal keeps its own copy, and the entry points at it.
*/
#include "engine/pooldata/pool_ldp.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/runtime/cmohost_hooks.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/poolpipe.h"
#include "recfile/datapipe.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

void pool_ldp_set_strval(void *dealhandlep, struct LOANDATA *ldp)
{
    /* Without a deal the text has nowhere to go. */
    if (!dealhandlep || !ldp) return;
    /* The deal's setter takes the text from a holder of its own, a copy of
    ** the entry's text; the deal interns what it keeps. */
    char *copy = ldp->ld_text ? norvasys_cpymalloc(ldp->ld_text, nullptr, errdie) : nullptr;
    // An entry without text passes a null pointer in the holder.
    char *holder[1] = {copy};
    cm_host_calls(nullptr)->cmohost_set_loandata_forecast(static_cast<QELM *>(dealhandlep), ldp, QELM_LOANDATA_SET_CURRENT, nullptr, holder);
    // The copy lives just for this call. pool_dpp_to_ldp compares ld_text afterwards with the
    // pointer it had put there, to see whether the setter replaced it.
    if (copy) norvasys_free(copy, 0, nullptr, errdie);
}

// Searches the list in order and, when create is set, appends a missing entry at the end. Null
// means a refused name, or a name not found without create. The list owns the entry, and its
// address holds until it is removed.
LOANDATA *pool_name_to_ldp(LOANDATA **headp, const char *name, int create)
{
    /* Entries hold names of up to 48 characters: a longer name is refused
    ** rather than cut into another entry's name. */
    if (!name || !*name || strlen(name) > POOL_LDP_NAME_MAX) return nullptr;
    // linkp addresses the link rather than the entry. After a failed search it stands on the null
    // link at the end, which is the head itself for an empty list, so appending needs no special
    // case.
    LOANDATA **linkp = headp;
    for (; *linkp; linkp = &(*linkp)->ld_next)
        if (strcmp((*linkp)->ld_name, name) == 0) return *linkp;
    if (!create) return nullptr;
    // The storage runs up to ld_name plus room for the longest name and its terminator. That makes
    // this size, and not sizeof(LOANDATA), the size of an entry.
    const int64_t bytes = (int64_t)offsetof(LOANDATA, ld_name) + POOL_LDP_NAME_MAX + 1;
    auto *ldp = static_cast<LOANDATA *>(norvasys_sizemalloc_exact(bytes, nullptr, errdie));
    // The zeros also give the new entry the null ld_next that ends the list.
    memset(ldp, 0, (size_t)bytes);
    memcpy(ldp->ld_name, name, strlen(name) + 1);
    *linkp = ldp;
    return ldp;
}

// Returns 0 when an entry was removed and 1 for a null or unknown name.
int pool_name_remove_ldp(LOANDATA **headp, const char *name)
{
    if (!name) return 1;
    for (LOANDATA **linkp = headp; *linkp; linkp = &(*linkp)->ld_next) {
        LOANDATA *ldp = *linkp;
        if (strcmp(ldp->ld_name, name) != 0) continue;
        *linkp = ldp->ld_next;
        // The entry is already unlinked here. The return must follow at once, because linkp no
        // longer leads to the freed entry and the loop step would skip its successor.
        pool_free_ldp_item(&ldp);
        return 0;
    }
    return 1;
}

// The principal is the payment less one month's interest, at most cap. On 100000 at 6 percent the
// interest is 500, so a payment of 600 gives 100. There is no lower limit: a payment below the
// interest gives a negative principal.
double pool_calc_sched_princ(MPL *, double balance, double payment, double rate, double cap)
{
    return std::min(cap, payment - balance * rate / 1200.0);
}

// Scales the previous factor by the part of the month left after day, with a month taken as 365 /
// 12 days. Day 1 gives the whole factor and day 16 gives 1 - 180 / 365, about 0.507 of it; the
// result stays positive through day 31.
void pool_calc_fullprep_intshort(MPL *m, int day)
{
    m->mpl_intshort_mos = m->mpl_prev_factor * (1.0 - 12.0 * (day - 1) / 365.0);
}

// The issue, maturity and as-of months must be set before the call, and mpl_origwam as well for a
// balloon.
void pool_wlutil_set_update_wam_etc(MPL *m, int balloon)
{
    if (balloon) {
        m->mpl_balloon = m->mpl_origwam;
        // An amortization term that is already known stays; 360 months is the default.
        if (m->mpl_amortterm == 0) m->mpl_amortterm = 360;
    } else {
        m->mpl_balloon = 0;
    }
    m->mpl_curwam = (int)(m->mpl_mature_mo - m->mpl_issue_mo);
    // The test is on mpl_balloon, not on the argument, so a balloon with an mpl_origwam of 0 is
    // aged by dates as well. Otherwise the age is the balloon term less the WAM just set: 84 less
    // 60 gives 24.
    m->mpl_curwala = m->mpl_balloon == 0 ? (int)(m->mpl_asof_mon - m->mpl_issue_mo) : m->mpl_balloon - m->mpl_curwam;
}

// The names are tried in a fixed order: DUMMY, then index_list, whose position is the number, then
// the deal's own indexes. Without a name, or without a deal to ask, the result is -1.
int pool_index_name2no(MPL *m, const char *name)
{
    if (!name) return -1;
    if (strcmp(name, "DUMMY") == 0) return ARM_INDEX_DUMMY;
    for (int i = 0; index_list[i]; i++)
        if (strcmp(index_list[i], name) == 0) return i;
    CMO *cmop = m && m->mpl_qelmp ? static_cast<QELM *>(m->mpl_qelmp)->qelm_cmop : nullptr;
    return cmop ? cm_index_name_to_no(cmop, name, (int)strlen(name)) : -1;
}

int pool_read_1ch(const char **curp)
{
    // The cast makes the result the same whether plain char is signed or not: byte 0xFF gives -1.
    const signed char c = (signed char)**curp;
    ++*curp;
    return c;
}

// buf must hold n + 1 bytes. Blanks are copied as they are, and the cursor advances by n; for n of
// 0 or less it stays.
void pool_read_str(const char **curp, char *buf, int n)
{
    if (n <= 0) {
        buf[0] = '\0';
        return;
    }
    memcpy(buf, *curp, (size_t)n);
    buf[n] = '\0';
    *curp += n;
}

// Skips leading blanks and takes the characters up to the next blank, null or end. The cursor is
// left on that delimiter, so repeated calls walk through the words; at the end of the text buf
// becomes empty.
void pool_read_word(const char **curp, const char *end, char *buf, size_t size)
{
    const char *p = *curp;
    while (p < end && *p == ' ') p++;
    size_t k = 0;
    // A word too long for buf is cut but still consumed whole, so its rest does not turn up as the
    // next word.
    for (; p < end && *p != ' ' && *p != '\0'; p++)
        if (k + 1 < size) buf[k++] = *p;
    if (size) buf[k] = '\0';
    *curp = p;
}

// Reads a number from a field that has no terminator of its own. Blanks give 0, and conversion
// stops at the first character that is not part of the number.
long pool_parse_long(const char **curp, int n)
{
    char text[16];
    // At most 15 characters are converted, as many as text can hold, but the cursor still passes
    // the whole field so that the next one lines up.
    const int k = std::clamp(n, 0, 15);
    memcpy(text, *curp, (size_t)k);
    text[k] = '\0';
    *curp += std::max(n, 0);
    // The explicit base keeps leading zeros decimal: 0395 is 395.
    return strtol(text, nullptr, 10);
}

// The field has n digits before and m after a point that is not stored. With n = 2 and m = 4,
// 065000 is rebuilt as 06.5000 and gives 6.5. A blank field gives 0.
double pool_parse_dbl(const char **curp, int n, int m)
{
    char text[40];
    const int a = std::clamp(n, 0, 38);
    // The two parts share 38 characters, which with the point and the terminator fill text
    // exactly.
    const int b = m > 0 ? std::min(m, 38 - a) : 0;
    memcpy(text, *curp, (size_t)a);
    text[a] = '.';
    // The decimals start after the full n characters, even if fewer of them were copied.
    memcpy(text + a + 1, *curp + std::max(n, 0), (size_t)b);
    text[a + 1 + b] = '\0';
    *curp += std::max(n, 0) + (m > 0 ? m : 0);
    return strtod(text, nullptr);
}

// Two bytes, high byte first, as a signed number: FF FE gives -2. Reading through unsigned char
// keeps a high byte value from spreading its sign into the shift.
int pool_read_int(const char **curp)
{
    const auto *p = reinterpret_cast<const unsigned char *>(*curp);
    *curp += 2;
    return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
}

// Four bytes, high byte first, holding the bits of a float: 3F 80 00 00 gives 1.0. Assembling them
// by shifts makes the result independent of the host's byte order and of the alignment of the
// record.
float pool_read_float(const char **curp)
{
    const auto *p = reinterpret_cast<const unsigned char *>(*curp);
    *curp += 4;
    const uint32_t u = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

/* ------------------------------------------------------------------ */
/* Assumed paydown                                                     */
/* ------------------------------------------------------------------ */

void pool_assume_sched_princ(MPL *m)
{
    // The negated test also turns away a balance that is not a number; mpl_prepamt then keeps its
    // value.
    if (!(m->mpl_origbal > 0)) return;
    // Without a current WAC the gross rate is rebuilt from the net rate and the servicing spread.
    const double rate = m->mpl_curwac != 0 ? m->mpl_curwac : m->mpl_netrate + m->mpl_servspread;
    double payment = m->mpl_curpmt;
    if (payment == 0 && m->mpl_pip) payment = static_cast<POOL_INFO *>(m->mpl_pip)->pi_curpmt;
    const double balance = m->mpl_origbal * m->mpl_prev_factor;
    // Scheduled principal may not exceed what the net loss leaves of the previous balance; for
    // agency 25 the limit is the original balance.
    const double cap = m->mpl_agency == 25 ? m->mpl_origbal : m->mpl_origbal * (m->mpl_prev_factor - m->mpl_netloss);
    // The result is a factor: what remains of the previous one after scheduled principal. With an
    // original balance of 100000, a previous factor of 0.5, 6 percent and a payment of 600,
    // interest is 250 and principal 350, so 0.5 - 0.0035 = 0.4965.
    m->mpl_prepamt = m->mpl_prev_factor - pool_calc_sched_princ(m, balance, payment, rate, cap) / m->mpl_origbal;
}

// Takes two monthly payments in a row. It uses the connection's WAC and payment as they are,
// without the fallbacks of the one-month version.
void pool_assume_2sched_princ(MPL *m)
{
    if (!(m->mpl_origbal > 0)) return;
    const double rate = m->mpl_curwac, payment = m->mpl_curpmt;
    const double balance = m->mpl_origbal * m->mpl_prev_factor;
    const double s1 = pool_calc_sched_princ(m, balance, payment, rate, balance);
    // The second month's interest runs on the balance after the first payment. If the first
    // payment cleared the balance, the cap here is 0.
    const double s2 = pool_calc_sched_princ(m, balance - s1, payment, rate, balance - s1);
    m->mpl_prepamt = m->mpl_prev_factor - (s1 + s2) / m->mpl_origbal;
}

/* ------------------------------------------------------------------ */
/* Loan data of lagging sources                                        */
/* ------------------------------------------------------------------ */

namespace {

// These names must match in full, while the CURR_ names are matched anywhere in the name. The null
// at the end stops in_list.
const char *const remterm_like_extended_mbs_pool_data_ld_fieldnames[] = {
    "MIN_WARM", "MAX_WARM_Q1", "MAX_WARM_Q2", "MAX_WARM_Q3", "MAX_WARM_Q4",
    "MIN_WARM_Q1", "MIN_WARM_Q2", "MIN_WARM_Q3", "MIN_WARM_Q4", nullptr};
const char *const wala_like_extended_mbs_pool_data_ld_fieldnames[] = {
    "MIN_WALA", "MAX_WALA_Q1", "MAX_WALA_Q2", "MAX_WALA_Q3", "MAX_WALA_Q4",
    "MIN_WALA_Q1", "MIN_WALA_Q2", "MIN_WALA_Q3", "MIN_WALA_Q4", nullptr};

bool in_list(const char *name, const char *const *list)
{
    for (int i = 0; list[i]; i++)
        if (strcmp(list[i], name) == 0) return true;
    return false;
}

/* The name with the first occurrence of from replaced by to. */
std::string replaced(const char *name, const char *from, const char *to)
{
    std::string s = name;
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, strlen(from), to);
    return s;
}

} // namespace

// Takes the same arguments that pool_dpp_to_ldp hands to its value_fcn. Remaining terms and ages
// move by months, and balances are rescaled by factors or rebuilt from percentages; values of
// other kinds stay as they are.
void data_adjustment_callback_fcn(MPL *m, LOANDATA **headp, LOANDATA *ldp)
{
    int lag;
    switch (m->mpl_source) {
    case 39: lag = m->mpl_qtl_lag; break;
    case 40: lag = m->mpl_bo_lag; break;
    case 44: lag = m->mpl_prg_lag; break;
    default: return;
    }
    if (lag == 0 || !ldp) return;
    // Cuts YYYYMMDD down to YYMM: 20240315 gives 2403.
    const int asof_yymm = (int)((m->mpl_asof_date / 100) % 10000);
    const int d = norvasys_yymm_diff(m->mpl_ref_yymm, asof_yymm) + lag;
    const char *name = ldp->ld_name;
    if (in_list(name, remterm_like_extended_mbs_pool_data_ld_fieldnames) || strstr(name, "CURR_ISS_WARM") ||
        strstr(name, "CURR_SERV_WARM")) {
        // Remaining terms shrink by d and stop at 0: a term of 5 with d = 7 gives 0.
        ldp->ld_value = std::max(0.0, ldp->ld_value - d);
        return;
    }
    if (in_list(name, wala_like_extended_mbs_pool_data_ld_fieldnames) || strstr(name, "CURR_ISS_WALA") ||
        strstr(name, "CURR_SERV_WALA")) {
        ldp->ld_value += d;
        return;
    }
    // A lag outside the factor vector, or a missing vector, gives 0 and leads to the percentage
    // method below.
    const double factor = lag > 0 && lag < MPL_N_FACTORS && m->mpl_v_factor ? m->mpl_v_factor[lag] : 0.0;
    if (factor > 1e-20) {
        // This test has to precede the next one, because a name with _CURBAL_PCT also contains
        // _CURBAL. A share needs no rescaling.
        if (strstr(name, "_PCT")) return;
        // A balance of 200000 at a lagged factor of 0.8 becomes 190000 at a reference factor of
        // 0.76.
        if (strstr(name, "_CURBAL") || strstr(name, "_UPB")) ldp->ld_value *= m->mpl_ref_factor / factor;
        return;
    }
    // One percent of the reference balance: a factor of 0.5 on 1000000 gives 5000, so a 20 percent
    // share is worth 100000.
    const double scale = m->mpl_ref_factor * m->mpl_factor_origbal / 100.0;
    if (strstr(name, "_PCT")) {
        // The amount entry is created if it does not exist yet. The result is null when nothing
        // remains of the name without _PCT.
        LOANDATA *amount = pool_name_to_ldp(headp, replaced(name, "_PCT", "").c_str(), 1);
        if (amount) {
            amount->ld_value = scale * ldp->ld_value;
            amount->ld_flags |= 1;
        }
        return;
    }
    std::string partner;
    if (strstr(name, "_CURBAL")) partner = replaced(name, "_CURBAL", "_CURBAL_PCT");
    else if (strstr(name, "_UPB")) partner = replaced(name, "_UPB", "_UPB_PCT");
    else return;
    // With this and the _PCT branch, the amount comes out as scale times the percentage whichever
    // of the two is loaded first. Without a percentage entry the amount stays as read.
    if (LOANDATA *pct = pool_name_to_ldp(headp, partner.c_str(), 0)) ldp->ld_value = scale * pct->ld_value;
}

/* ------------------------------------------------------------------ */
/* Loan-data fields of POOLPIPE records                                */
/* ------------------------------------------------------------------ */

namespace {

// fmt must take exactly one string. mpl_err is set even when the connection has no message buffer.
void ldp_error(MPL *m, const char *fmt, const char *arg)
{
    m->mpl_err = 1;
    if (m->mpl_msg) snprintf(m->mpl_msg, MPL_MSG_SIZE, fmt, arg);
}

/* A number of a field value; false for a text or a value not available. */
bool dataval_number(const DP_DATAVAL &v, double *outp)
{
    switch (v.dpval_type) {
    case DPVAL_INT:
        if (v.dpval_value.dpval_int == DP_NA_INT) return false;
        *outp = v.dpval_value.dpval_int;
        return true;
    case DPVAL_LONG: *outp = (double)v.dpval_value.dpval_long; return true;
    case DPVAL_DBL:
        if (v.dpval_value.dpval_dbl == DP_NA_DBL) return false;
        *outp = v.dpval_value.dpval_dbl;
        return true;
    default: return false;
    }
}

// Null tells the caller that the value is no text; it then tries dataval_number.
const char *dataval_text(const DP_DATAVAL &v)
{
    return v.dpval_type == DPVAL_STR ? v.dpval_value.dpval_str : nullptr;
}

} // namespace

// Goes through the rows and, within each, the fields in record order: @LD_ fields set entries,
// @LDX_ fields hold commands on entries, and other names are passed over. On an error it returns 1
// at once, and the entries changed up to then stay changed.
int pool_dpp_to_ldp(MPL *m, DATAPIPE *dpp, RPI_LOANDATA *chain, LOANDATA **headp, POOL_LDP_VALUE_FCN value_fcn)
{
    if (!dpp) return 0;
    const int ldi = dp_fldname_to_fldno(dpp, "@LDI");
    if (ldi >= 0) {
        // Checked before the first row, so a wrong index type leaves the list untouched.
        const int rep = dpp->datapipe_fldfmts[ldi].datafldfmt_reptype;
        if (rep != DP_REP_INT && rep != DP_REP_SINT) {
            ldp_error(m, "ERROR: LOANDATA field (%s) needs to be an Int\n", "@LDI");
            return 1;
        }
    }
    const bool base_data = m->mpl_ovr_fileno != 5 && !(m->mpl_files && m->mpl_files[0].mplf_agency == 217);
    for (RPI_LOANDATA *row = chain; row; row = row->rpi_next) {
        const DP_DATAVAL *vals = row->rpi_loandata_vals;
        if (!vals) continue;
        double ix = 0;
        // The index belongs to the row. If it is not available, the names of that row get no
        // suffix.
        const bool has_index = ldi >= 0 && dataval_number(vals[ldi], &ix);
        for (int k = 0; k < dpp->datapipe_n_fields; k++) {
            const char *fld = dpp->datapipe_fldfmts[k].datafldfmt_sname;
            if (!fld) continue;
            const DP_DATAVAL &v = vals[k];
            if (strncmp(fld, "@LDX_", 5) == 0) {
                const char *text = dataval_text(v);
                if (!text) continue;
                // Blanks that pad the keyword on the right must not spoil the comparison.
                std::string word = text;
                while (!word.empty() && word.back() == ' ') word.pop_back();
                // The command names its entry without the row index, so an indexed entry has to be
                // spelled out with its suffix in the field name.
                const char *data = fld + 5;
                if (word == "OVER_ALL" || word == "KEEP_LATEST") continue;
                if (word == "REMOVE") {
                    // It does not matter if the entry is not there. A later @LD_ field of the same
                    // name creates a fresh one.
                    pool_name_remove_ldp(headp, data);
                } else if (word == "REMOVE_ASOF") {
                    if (LOANDATA *e = pool_name_to_ldp(headp, data, 0)) e->ld_asof = 0;
                } else {
                    ldp_error(m,
                              "ERROR: LOANDATA field (%s) holds invalid keyword "
                              "(use:OVER_ALL,KEEP_LATEST,REMOVE,REMOVE_ASOF)\n",
                              fld);
                    return 1;
                }
                continue;
            }
            if (strncmp(fld, "@LD_", 4) != 0) continue;
            std::string name = fld + 4;
            if (name.empty()) {
                ldp_error(m, "ERROR: LOANDATA field without a name (%s)\n", fld);
                return 1;
            }
            // With index 2, @LD_MIN_WARM sets the entry MIN_WARM_2. The suffix counts towards the
            // length limit checked next.
            if (has_index) name += "_" + std::to_string((int)ix);
            /* Entries hold names of up to 48 characters: a longer one is
            ** refused, not cut into another entry's name. */
            if (name.size() > POOL_LDP_NAME_MAX) {
                ldp_error(m, "ERROR: LOANDATA field name too long (%s)\n", name.c_str());
                return 1;
            }
            const char *text = dataval_text(v);
            double num = 0;
            // A value that is not available is passed over before an entry is created, so an
            // existing entry keeps its earlier value.
            if (!text && !dataval_number(v, &num)) continue;
            // Only the first 12 characters are compared, so indexed names such as MOS_EXTENDED_2
            // set it as well.
            if (name.size() > 11 && name.compare(0, 12, "MOS_EXTENDED") == 0) m->mpl_mos_extended = 1;
            LOANDATA *e = pool_name_to_ldp(headp, name.c_str(), 1);
            if (text) {
                /* The deal keeps its own copy of the text and the entry
                ** points at it; the record's text is gone with the next
                ** read, so without a deal the entry keeps no text. */
                e->ld_text = text;
                pool_ldp_set_strval(m->mpl_qelmp, e);
                if (e->ld_text == text) e->ld_text = nullptr;
            } else {
                e->ld_value = num;
                e->ld_isnum = 1;
                e->ld_flags |= 1;
                // Runs after the value is stored because the function may rewrite it. It may also
                // append entries to the list; e stays valid, since entries are allocated one by
                // one and do not move.
                if (value_fcn) value_fcn(m, headp, e);
            }
            e->ld_asof = 0;
            if (base_data) e->ld_flags |= 64;
        }
    }
    return 0;
}
