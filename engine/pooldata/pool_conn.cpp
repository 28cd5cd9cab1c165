/*
** The pool-data connection: creation, the two resets and the release.
** Memory comes from the system allocator with the no-deal fatal exit, so
** a failed allocation ends the process, except for the record itself.
*/
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_bdc.h"
#include "engine/pooldata/poolpipe.h"

#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "formula/parseval.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"

namespace {

// The byte count is exact, and the matching drop has to be given the same count again, so changing
// a size here in one place means changing it in the release code too.
void *take(int64_t bytes) { return norvasys_sizemalloc_exact(bytes, nullptr, errdie); }

// Null is skipped, so a release can run over fields that were never filled. The size passed is the
// one the block was taken with; callers that don't know it pass 0.
void drop(void *p, int64_t bytes)
{
    if (p) norvasys_free(p, bytes, nullptr, nullptr);
}

void drop_text(char **textp)
{
    // The size is worked out from the text itself: "abc" is released as 4 bytes. That holds only
    // while the text fills its block exactly, so a text kept in one of these fields must not be
    // shortened in place.
    if (*textp) drop(*textp, (int64_t)strlen(*textp) + 1);
    *textp = nullptr;
}

void drop_datadir(MPL *m)
{
    // The buffer is either the fixed one of MPL_DATADIR_SIZE bytes or an exact copy of a long
    // path, whose length is not kept; mpl_datadir_owned tells which. The flag is read before it is
    // cleared, and afterwards the field counts as a fixed buffer not yet made.
    drop(m->mpl_datadir, m->mpl_datadir_owned ? 0 : MPL_DATADIR_SIZE);
    m->mpl_datadir = nullptr;
    m->mpl_datadir_owned = 0;
}

} // namespace

// Fills the caller's record, or a new one when mplp is null. A record passed in must have mpl_armp
// null or valid, because pool_mpl_armp keeps whatever non-null pointer it finds. pool_fini_conn
// frees the record itself as well, so one that will end there must come from the same allocator.
MPL *pool_init_conn(MPL *mplp)
{
    MPL *m = mplp ? mplp : (MPL *)norvasys_sizemalloc_exact(sizeof(MPL), nullptr, nullptr);
    if (!m) return nullptr;
    m->mpl_msg = (char *)take(MPL_MSG_SIZE);
    m->mpl_datadir = (char *)take(MPL_DATADIR_SIZE);
    m->mpl_datadir_owned = 0;
    m->mpl_v_factor = (double *)take(MPL_N_FACTORS * (int64_t)sizeof(double));
    m->mpl_n_factors = MPL_N_FACTORS;
    // The 6 bytes here and the 11 for mpl_zip are repeated as plain numbers in pool_fini_conn;
    // keep the pairs equal.
    m->mpl_state = (char *)take(6);
    m->mpl_zip = (char *)take(11);
    pool_mpl_armp(m);
    m->mpl_files = (MPL_FILE *)take(MPL_N_FILES * (int64_t)sizeof(MPL_FILE));
    m->mpl_actfactor = 8888888.0;
    return m;
}

namespace {

// Releases both groups of history arrays and nulls the pointers, so it may run twice. It does not
// look at mpl_hist_detail, since the flag can be cleared by pool_clean_mpl_all while the detail
// arrays still exist.
void drop_hist(MPL *m)
{
    // The length is rebuilt from mpl_n_hist, so that field must still hold the value the arrays
    // were taken with. With 24 months each array has 36 entries.
    const int64_t n = m->mpl_n_hist + 12;
    drop(m->mpl_h_factor, n * (int64_t)sizeof(double));
    drop(m->mpl_h_wac, n * (int64_t)sizeof(double));
    drop(m->mpl_h_net, n * (int64_t)sizeof(double));
    drop(m->mpl_h_wam, n * (int64_t)sizeof(int));
    drop(m->mpl_h_wala, n * (int64_t)sizeof(int));
    m->mpl_h_factor = m->mpl_h_wac = m->mpl_h_net = nullptr;
    m->mpl_h_wam = m->mpl_h_wala = nullptr;
    drop(m->mpl_v_wac, MPL_N_FACTORS * (int64_t)sizeof(double));
    drop(m->mpl_v_net, MPL_N_FACTORS * (int64_t)sizeof(double));
    drop(m->mpl_v_wam, MPL_N_FACTORS * (int64_t)sizeof(int));
    drop(m->mpl_v_wala, MPL_N_FACTORS * (int64_t)sizeof(int));
    m->mpl_v_wac = m->mpl_v_net = nullptr;
    m->mpl_v_wam = m->mpl_v_wala = nullptr;
}

template <class T>
void zero(T *v, int n)
{
    if (v && n > 0) memset(v, 0, sizeof(T) * (size_t)n);
}

} // namespace

// Replaces the history arrays with new ones for n_hist months; the old contents are not carried
// over. The five mpl_h_ arrays are made in either case, the four mpl_v_ arrays only when detail is
// asked for.
void pool_mpl_set_hist(MPL *m, int n_hist, int hist_detail)
{
    // Must come before mpl_n_hist changes, because the release sizes are computed from the old
    // count.
    drop_hist(m);
    // A negative count is taken as 0, which still gives arrays of 12 entries, so the pointers are
    // not null after this call.
    m->mpl_n_hist = n_hist > 0 ? n_hist : 0;
    m->mpl_hist_detail = hist_detail ? 1 : 0;
    const int64_t n = m->mpl_n_hist + 12;
    m->mpl_h_factor = (double *)take(n * (int64_t)sizeof(double));
    m->mpl_h_wac = (double *)take(n * (int64_t)sizeof(double));
    m->mpl_h_net = (double *)take(n * (int64_t)sizeof(double));
    m->mpl_h_wam = (int *)take(n * (int64_t)sizeof(int));
    m->mpl_h_wala = (int *)take(n * (int64_t)sizeof(int));
    if (m->mpl_hist_detail) {
        m->mpl_v_wac = (double *)take(MPL_N_FACTORS * (int64_t)sizeof(double));
        m->mpl_v_net = (double *)take(MPL_N_FACTORS * (int64_t)sizeof(double));
        m->mpl_v_wam = (int *)take(MPL_N_FACTORS * (int64_t)sizeof(int));
        m->mpl_v_wala = (int *)take(MPL_N_FACTORS * (int64_t)sizeof(int));
    }
}

// Resets the fields of one pool or loan and keeps the connection's buffers, open files and history
// arrays for the next one. Texts and lists are released rather than just nulled. Fields that must
// survive from one month to the next, such as mpl_origterm, are reset only in pool_clean_mpl_all.
void pool_clean_mpl(MPL *m)
{
    m->mpl_n_factors = 0;
    m->mpl_err = 0;
    // Clears by the allocated length, not by mpl_n_factors, which was set to 0 just above and
    // would make this do nothing.
    zero(m->mpl_v_factor, MPL_N_FACTORS);
    if (m->mpl_hist_detail) {
        zero(m->mpl_v_wac, MPL_N_FACTORS);
        zero(m->mpl_v_net, MPL_N_FACTORS);
        zero(m->mpl_v_wam, MPL_N_FACTORS);
        zero(m->mpl_v_wala, MPL_N_FACTORS);
    }
    zero(m->mpl_h_factor, m->mpl_n_hist);
    if (m->mpl_hist_detail) {
        zero(m->mpl_h_wac, m->mpl_n_hist);
        zero(m->mpl_h_net, m->mpl_n_hist);
        zero(m->mpl_h_wam, m->mpl_n_hist);
        zero(m->mpl_h_wala, m->mpl_n_hist);
    }
    /* The loan attributes are one range: the pool name goes first, then
    ** the whole group is cleared and its markers set. */
    drop_text(&m->mpl_poolname);
    // Clears from mpl_attr_text to the end of mpl_accrue_ndays by position in the struct. A member
    // moved or added between the two is wiped as well, so any pointer there that owns memory has
    // to be released before this line. Fields that need a value other than 0 are set after it.
    memset(m->mpl_attr_text, 0,
           offsetof(MPL, mpl_accrue_ndays) + sizeof m->mpl_accrue_ndays - offsetof(MPL, mpl_attr_text));
    // 8888888 marks these fields as reset, so that 0 stays distinct from it; mpl_actfactor and the
    // ARM margin start the same way.
    m->mpl_drawterm = 8888888;
    m->mpl_maxdraw = m->mpl_curdraw = 8888888.0;
    m->mpl_poolnum_value = 0;
    m->mpl_issue_mo = 0;
    m->mpl_orig_issue_mo = 0;
    m->mpl_issue_given = 0;
    m->mpl_mature_mo = 0;
    m->mpl_curnet = 0;
    m->mpl_wam_iss = 0;
    m->mpl_origwam = 0;
    /* mpl_origterm is carried: the repairs compare it with the month's term. */
    m->mpl_term_rpt = 0;
    m->mpl_amortterm = 0;
    m->mpl_ioperiod = 0;
    m->mpl_curwac = 0;
    m->mpl_origwac = 0;
    m->mpl_origbal = 0;
    m->mpl_cusip[0] = '\0';
    if (m->mpl_state) m->mpl_state[0] = '\0';
    if (m->mpl_zip) m->mpl_zip[0] = '\0';
    m->mpl_paymfreq = 0;
    m->mpl_prefund_term = 0;
    m->mpl_prefund_type = 0;
    m->mpl_giant = 0;
    m->mpl_mega_avg_wac = 0;
    m->mpl_mega_avg_net = 0;
    m->mpl_mega_avg_wam = 0;
    m->mpl_mega_avg_wala = 0;
    m->mpl_mega_avg_factor = 8888888.0;
    drop_text(&m->mpl_city);
    drop_text(&m->mpl_street);
    m->mpl_int_reset_day = 0;
    m->mpl_nonperforming = 0;
    drop_text(&m->mpl_amortsched);
    drop_text(&m->mpl_intsched);
    drop_text(&m->mpl_callsched);
    drop_text(&m->mpl_stepupsched);
    drop_text(&m->mpl_callprot);
    drop_text(&m->mpl_addl_asset_string);
    drop_text(&m->mpl_drawlockout);
    drop_text(&m->mpl_stepupschedmonths);
    m->mpl_collect_int_adj = 0;
    m->mpl_collect_princ_adj = 0;
    m->mpl_accreted_factor = 0;
    m->mpl_cdocollat_use_intsched = 0;
    m->mpl_pik_rate = 0;
    m->mpl_pik_startbal = 0;
    m->mpl_cdo_curbal_incl_pik = -1;
    m->mpl_cdo_curbal_is_stale = -1;
    m->mpl_cdo_curbal_use_norva = 0;
    m->mpl_forbearance_amount = -1.0;
    m->mpl_forbearance_date = 0;
    m->mpl_forbearance_treatment = 0;
    m->mpl_forbearance2_amount = -1.0;
    m->mpl_forbearance2_treatment = 0;
    m->mpl_addl_forbearance_method = 0;
    m->mpl_prepay_frac = 0;
    m->mpl_loss_frac = 0;
    m->mpl_orig_ltv = 0;
    m->mpl_cur_ltv = 0;
    m->mpl_intshort_mos = 0;
    m->mpl_ssrashort_mos = 0;
    m->mpl_intloss_mos = 0;
    m->mpl_intshort = 0;
    m->mpl_ssrashort = 0;
    m->mpl_intloss = 0;
    m->mpl_cfshort = 0;
    m->mpl_ym = 0;
    m->mpl_ym_factor = 0;
    m->mpl_preppen = 0;
    m->mpl_fc_profit = 0;
    m->mpl_curpmt = 0;
    m->mpl_curpmt_verified = 0;
    m->mpl_post_io_curpmt = 0;
    m->mpl_mastfee_amt = 0;
    m->mpl_mastfee_amt_given = 0;
    // The block is dropped whole, so a null mpl_delinq is the normal state after a reset.
    drop(m->mpl_delinq, sizeof(MPL_DELINQ));
    m->mpl_delinq = nullptr;
    drop_text(&m->mpl_mosdelinq_table);
    m->mpl_armkind = 0;
    m->mpl_fnmarm_subtype[0] = '\0';
    m->mpl_loanmod = 0;
    m->mpl_premod_rate = 0;
    m->mpl_premod_origterm = 0;
    // These three start at -1, unlike the fields around them, so a stored 0 can be told from the
    // reset state.
    m->mpl_premod_ioperiod = -1;
    m->mpl_premod_amorttype = -1;
    m->mpl_premod_balloonterm = -1;
    m->mpl_premod_fix_flt = 0;
    m->mpl_arm_premod_wac = 0;
    m->mpl_no_check = 0;
    m->mpl_orignet = 0;
    m->mpl_serv_reimb_frac = 0;
    m->mpl_trust_adj_frac = 0;
    m->mpl_cdh_done = 0;
    m->mpl_data_verified = 0;
    drop_text(&m->mpl_wb_curval_formula);
    drop_text(&m->mpl_wb_liqval_frac_formula);
    m->mpl_origwala = m->mpl_curwala = 999;
    m->mpl_nmon2nextpay = MPL_NOT_SET_INT;
    m->mpl_prefund_rate = MPL_NOT_SET_DBL;
    m->mpl_ovr_fileno = -1;
    m->mpl_actfactor = 8888888.0;
    m->mpl_gnma_construction = m->mpl_gnma_project = 0;
    m->mpl_factors_set = 0;
    m->mpl_subst_name[0] = '\0';
    /* A list the connection does not own is the caller's: only let go. */
    if (m->mpl_own_ldp) pool_free_ldp_list(&m->mpl_ldp);
    m->mpl_ldp = nullptr;
    pool_free_wb_expensep(&m->mpl_wb_expense);
    pool_free_wb_incomep(&m->mpl_wb_income);
}

// The deeper reset: everything pool_clean_mpl does, then the fields that call leaves alone.
// Buffers, files and history arrays still stay.
void pool_clean_mpl_all(MPL *m)
{
    // Has to run first: it reads mpl_hist_detail to decide whether the detail arrays are cleared,
    // and that flag is zeroed further down.
    pool_clean_mpl(m);
    m->mpl_alt_poolnum[0] = '\0';
    m->mpl_poolid_starred = 0;
    m->mpl_factor_origbal = 0.0;
    m->mpl_pooltype[0] = '\0';
    m->mpl_pooltype_idx = -1;
    m->mpl_prev_suffix = 0;
    m->mpl_wala = m->mpl_wala_fix = 999;
    m->mpl_force_index = -1;
    m->mpl_intpmt = m->mpl_last_sched_bal = -1e29;
    m->mpl_servfee_amt = MPL_NOT_SET_DBL;
    m->mpl_is_io = 0;
    m->mpl_daycount = 0;
    m->mpl_businessday = 0;
    // This pointer and mpl_pip are only let go; the connection does not free what they point to.
    m->mpl_qelmp = nullptr;
    m->mpl_pip = nullptr;
    m->mpl_hist_detail = 0;
    m->mpl_ioperiod_wamtam = 0;
    m->mpl_own_loop_qelmp = 0;
    m->mpl_loop_qelmp = nullptr;
    m->mpl_face_amt = 0;
    m->mpl_face_yymm = 0;
    m->mpl_prev_factor = 0;
    m->mpl_assume_sched = 0;
    m->mpl_netrate = 0;
    m->mpl_servfee = 0;
    m->mpl_guarfee = 0;
    m->mpl_curwam = 0;
    m->mpl_amorttype = 0;
    m->mpl_amort_io_amt = 0;
    m->mpl_amort_io_pct = 0;
    m->mpl_constant_pmt = 0;
    m->mpl_constant_pmt_no_negam = 0;
    m->mpl_constant_pmt_cur_remterm = 0;
    m->mpl_remterm = 0;
    m->mpl_amort_term = 0;
    m->mpl_balloon = 0;
    /* The next pool starts without the extensions of this one. */
    pool_free_balloon_extensionp(&m->mpl_balloon_ext);
    m->mpl_n_balloon_ext = 0;
    m->mpl_taxpoolnum[0] = '\0';
    m->mpl_collat_asof_date = 0;
    m->mpl_xrs_curnet = 0;
    m->mpl_mastfee_rate = 0;
    m->mpl_delinq_given = 0;
    m->mpl_ioperiod_given = 0;
    m->mpl_balloon_given = 0;
    m->mpl_curserv_given = 0;
    m->mpl_curnet_given = 0;
    m->mpl_curwac_given = 0;
    m->mpl_curwala_given = 0;
    m->mpl_curwam_given = 0;
    m->mpl_subst_flag = 0;
    m->mpl_subst_month = 0;
    m->mpl_subst_loan[0] = '\0';
    drop_text(&m->mpl_ext_index_name);
    m->mpl_sched_from_pip = 0;
    m->mpl_allow_neg_serv = 0;
    m->mpl_allow_neg_net = 0;
    m->mpl_payment_delay = 0;
    m->mpl_servspread = 0;
    m->mpl_origterm = 0;
    m->mpl_wam = 0;
    m->mpl_age = 999;
    m->mpl_balloon_gap = 0;
    m->mpl_arm_pool = 0;
    m->mpl_deal = nullptr;
    m->mpl_ref_factor = 0;
    m->mpl_ref_yymm = 0;
    // Frees the whole ARM chain and leaves the field null. pool_mpl_armp makes a new record on the
    // next call, so a pointer fetched before this reset must be fetched again.
    pool_free_armp(&m->mpl_armp);
    drop(m->mpl_wl_raw, 0);
    m->mpl_wl_raw = nullptr;
    drop(m->mpl_kvrwl_raw, 0);
    m->mpl_kvrwl_raw = nullptr;
}

// Appends text to the connection's message, with no separator added. Null text changes nothing,
// not even the error flag.
void pool_mpl_msg(MPL *m, const char *text)
{
    if (!text) return;
    // Set before any length test, so the error is recorded even when its text ends up being
    // dropped.
    m->mpl_err = 1;
    if (!m->mpl_msg) return;
    const size_t have = strlen(m->mpl_msg);
    const size_t add = strlen(text);
    // With 4990 characters held, 9 more make 4999 and are appended with their terminator; 10 more
    // make 5000 and are not.
    if (have + add < 5000) {
        memcpy(m->mpl_msg + have, text, add + 1);
        return;
    }
    // When the text does not fit, an ordinary one is dropped, while one starting with "ERROR"
    // replaces all earlier messages, cut to the buffer size if needed.
    if (strncmp(text, "ERROR", 5) != 0) return;
    snprintf(m->mpl_msg, MPL_MSG_SIZE, "%s", text);
}

void pool_mpl_msgf(MPL *m, const char *fmt, ...)
{
    /* Formatted without a fixed buffer, so a long file or field name is
    ** never cut before the rule decides. */
    va_list ap, again;
    va_start(ap, fmt);
    // The first vsnprintf, which only measures, uses up ap, so the second pass needs its own copy.
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    // The string holds n characters plus its own terminator, and n + 1 lets vsnprintf write that
    // terminator too. If the measuring pass fails, the text stays empty, yet pool_mpl_msg still
    // sets the error flag.
    if (n > 0) vsnprintf(text.data(), (size_t)n + 1, fmt, again);
    va_end(again);
    pool_mpl_msg(m, text.c_str());
}

// Stores a copy of dir, which must not be null or point into the current mpl_datadir, since the
// old buffer may be released before dir is copied.
void pool_mpl_set_datadir(MPL *m, const char *dir)
{
    const size_t n = strlen(dir);
    // Up to 1023 characters plus the terminator go into the fixed buffer, which is reused from
    // call to call. A longer path gets an exact copy of its own, and a later short path switches
    // back.
    if (n < 1024) {
        if (m->mpl_datadir_owned) drop_datadir(m);
        if (!m->mpl_datadir) m->mpl_datadir = (char *)take(MPL_DATADIR_SIZE);
        memcpy(m->mpl_datadir, dir, n + 1);
        return;
    }
    drop_datadir(m);
    m->mpl_datadir = norvasys_cpymalloc(dir, nullptr, errdie);
    m->mpl_datadir_owned = 1;
}

// Gives the deal its connection, made on first use and then kept in cmo_pooldata_connp. Null comes
// back only when the record itself can't be allocated, and the deal is then unchanged.
MPL *pool_deal_conn(CMO *cmop, MPL **db_connpp, int db_share)
{
    if (cmop->cmo_pooldata_connp) return cmop->cmo_pooldata_connp;
    // A shared connection is used only with threading off, because its buffers and current-pool
    // fields serve one user at a time. db_share decides only whether a new connection is stored
    // for others; one already in *db_connpp is used whatever its value.
    const bool may_share = db_connpp && !cm_thread_on(cmop);
    MPL *m = may_share ? *db_connpp : nullptr;
    if (!m) {
        m = pool_init_conn(nullptr);
        if (!m) return nullptr;
        if (may_share && db_share) *db_connpp = m;
    }
    cmop->cmo_pooldata_connp = m;
    return m;
}

void pool_free_mbspool_cache(void **connp)
{
    if (!connp || !*connp) return;
    MPL *mplp = static_cast<MPL *>(*connp);
    /* The cached pool-deal handle and the loan-data list go with the
    ** connection. */
    mplp->mpl_own_loop_qelmp = 1;
    // pool_fini_conn frees these two only when their flags are set, so both are forced on before
    // the call.
    mplp->mpl_own_ldp = 1;
    pool_fini_conn(&mplp);
    *connp = nullptr;
}

// Releases everything the connection holds, then the record, and nulls the caller's pointer. A
// field that gains owned memory needs a release here as well as in the resets.
void pool_fini_conn(MPL **mplpp)
{
    MPL *m = *mplpp;
    if (!m) return;
    // The files go first, while the connection passed to pool_fini_mplfile is still whole.
    if (m->mpl_files)
        for (int i = 0; i < MPL_N_FILES; i++) pool_fini_mplfile(m, &m->mpl_files[i]);
    drop(m->mpl_files, MPL_N_FILES * (int64_t)sizeof(MPL_FILE));
    drop(m->mpl_msg, MPL_MSG_SIZE);
    drop_datadir(m);
    drop(m->mpl_v_factor, MPL_N_FACTORS * (int64_t)sizeof(double));
    if (m->mpl_pibond) {
        // The lists go before the description, which holds the only pointers to them. The
        // description is released with plain free, so it must come from the malloc family and not
        // from take.
        cm_free_pibond_vects(m->mpl_pibond);
        free(m->mpl_pibond);
        m->mpl_pibond = nullptr;
    }
    drop(m->mpl_state, 6);
    drop(m->mpl_zip, 11);
    pool_free_armp(&m->mpl_armp);
    pool_free_balloon_extensionp(&m->mpl_balloon_ext);
    pool_free_geop(&m->mpl_geo);
    if (m->mpl_own_ldp) pool_free_ldp_list(&m->mpl_ldp);
    pool_free_wb_expensep(&m->mpl_wb_expense);
    pool_free_wb_incomep(&m->mpl_wb_income);
    drop_hist(m);
    drop_text(&m->mpl_poolname);
    drop_text(&m->mpl_city);
    drop_text(&m->mpl_street);
    drop_text(&m->mpl_amortsched);
    drop_text(&m->mpl_intsched);
    drop_text(&m->mpl_callsched);
    drop_text(&m->mpl_stepupsched);
    drop_text(&m->mpl_callprot);
    drop_text(&m->mpl_addl_asset_string);
    drop_text(&m->mpl_drawlockout);
    drop_text(&m->mpl_stepupschedmonths);
    drop_text(&m->mpl_mosdelinq_table);
    drop_text(&m->mpl_ext_index_name);
    drop_text(&m->mpl_wb_curval_formula);
    drop_text(&m->mpl_wb_liqval_frac_formula);
    drop(m->mpl_delinq, sizeof(MPL_DELINQ));
    drop(m->mpl_wl_raw, 0);
    drop(m->mpl_kvrwl_raw, 0);
    pp_free_poolpipe(&m->mpl_subst_pipe);
    drop_text(&m->mpl_subst_path);
    pool_free_scramble(&m->mpl_scramble);
    if (m->mpl_own_loop_qelmp && m->mpl_loop_qelmp) {
        QELM *loopp = static_cast<QELM *>(m->mpl_loop_qelmp);
        // The handle is closed through the host's call table, which takes the address of a
        // pointer; the local copy serves for that.
        cm_host_calls(nullptr)->cmohost_free(&loopp);
    }
    norvasys_free(m, sizeof(MPL), nullptr, nullptr);
    *mplpp = nullptr;
}

/* ---- The connection's lists ---- */

MPL_ARM *pool_mpl_armp(MPL *m)
{
    // Made on demand, so callers need no null test. An existing record is returned as it stands,
    // with its margin untouched.
    if (!m->mpl_armp) {
        m->mpl_armp = (MPL_ARM *)take(sizeof(MPL_ARM));
        m->mpl_armp->mplarm_margin = 8888888.0;
    }
    return m->mpl_armp;
}

namespace {
void free_stepup(MPL_STEPUP *&sp)
{
    if (!sp) return;
    // The dates and spreads have one entry more than the months and rate steps: for 3 steps, 4
    // against 3. mplstep_n must still be the count the arrays were made with.
    const int64_t n = sp->mplstep_n;
    drop(sp->mplstep_month, n * (int64_t)sizeof(int));
    drop(sp->mplstep_date, (n + 1) * (int64_t)sizeof(long));
    drop(sp->mplstep_wac_step, n * (int64_t)sizeof(double));
    drop(sp->mplstep_spread, (n + 1) * (int64_t)sizeof(double));
    drop(sp, sizeof(MPL_STEPUP));
    sp = nullptr;
}

/* Frees every item of a list through its next link. */
template <class T, class Each>
void free_list(T **headpp, T *T::*next, Each each)
{
    T *p = *headpp;
    while (p) {
        // The link is read before the item is freed. The callback releases only what the item
        // owns, never the item itself, which is dropped right after.
        T *n = p->*next;
        each(p);
        drop(p, sizeof(T));
        p = n;
    }
    *headpp = nullptr;
}
} // namespace

void pool_free_armp(MPL_ARM **armpp)
{
    free_list(armpp, &MPL_ARM::mplarm_next, [](MPL_ARM *a) {
        // Text that the record only borrows is left to its owner.
        if (a->mplarm_own_text) drop(a->mplarm_text, 0);
        free_stepup(a->mplarm_stepup);
        drop(a->mplarm_subindex, 0);
        drop(a->mplarm_attach, 0);
        /* A margin formula not yet handed to the pool record is the stage's. */
        if (a->mplarm_margin_formula) free_expr_unlink(static_cast<EXPR>(a->mplarm_margin_formula));
    });
}

void pool_free_geop(MPL_GEO **geopp)
{
    free_list(geopp, &MPL_GEO::mplgeo_next, [](MPL_GEO *) {});
}

void pool_free_balloon_extensionp(MPL_BALLOON_EXT **bxpp)
{
    free_list(bxpp, &MPL_BALLOON_EXT::mplbx_next, [](MPL_BALLOON_EXT *) {});
}

void pool_free_ldp_item(LOANDATA **ldpp)
{
    LOANDATA *ldp = *ldpp;
    if (!ldp) return;
    // The text is not the item's own, so it is detached and not freed.
    ldp->ld_text = nullptr;
    drop(ldp, 0);
    *ldpp = nullptr;
}

void pool_free_ldp_list(LOANDATA **ldpp)
{
    // The head moves to the next item before the current one is freed, so the list stays valid at
    // each step and ends null.
    while (LOANDATA *ldp = *ldpp) {
        *ldpp = ldp->ld_next;
        pool_free_ldp_item(&ldp);
    }
}

void pool_free_wb_expensep(MPL_WB_EXPENSE **xpp)
{
    free_list(xpp, &MPL_WB_EXPENSE::mplwbx_next, [](MPL_WB_EXPENSE *x) {
        drop(x->mplwbx_name, 0);
        drop(x->mplwbx_formula, 0);
    });
}

void pool_free_wb_incomep(MPL_WB_INCOME **ipp)
{
    free_list(ipp, &MPL_WB_INCOME::mplwbi_next, [](MPL_WB_INCOME *i) {
        drop(i->mplwbi_name, 0);
        drop(i->mplwbi_formula, 0);
        // The leases hang from the income item, so they are freed here, before free_list drops the
        // item.
        free_list(&i->mplwbi_leases, &MPL_WB_LEASE::mplwbl_next, [](MPL_WB_LEASE *l) { drop(l->mplwbl_pmtcalc, 0); });
    });
}

// Returns the servicing record of the current pool info, or null when the connection has no pool
// info. The record hangs from the pool info, not the connection, and pool_fini_conn does not free
// it.
CMO_PISERV_INFO *pool_alloc_pi_servp(MPL *m)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(m->mpl_pip);
    if (!pip) return nullptr;
    if (!pip->pi_servp) {
        pip->pi_servp = (CMO_PISERV_INFO *)take(sizeof(CMO_PISERV_INFO));
        // Set only when the record is made, so a frequency changed later survives further calls.
        pip->pi_servp->cmpiserv_freq_mos = 12;
    }
    return pip->pi_servp;
}

// Passes the deal's connection to the caller's cache slot, so the next deal can reuse it. The deal
// keeps its pointer, but no longer owns what it points to.
void pool_handback_cache(CMO *cmop, void **cachepp)
{
    if (!cmop || !cachepp) return;
    MPL *m = cmop->cmo_pooldata_connp;
    /* A deal that read no pool data leaves the block's cache as it is. */
    if (!m || *cachepp == m) return;
    /* The block holds one cache: a connection it kept that the deal did not
    ** use would be lost when it is replaced, so it is closed first. */
    if (*cachepp) pool_free_mbspool_cache(cachepp);
    *cachepp = m;
    /* The block keeps it now: the deal no longer closes it. */
    cmop->cmo_pooldata_conn_owned = 0;
}

