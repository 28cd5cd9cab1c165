/*
** Deal scripts: PREPAYMENT scripts (PrepayScript). A PrepayScript sets one
** loan's assumptions for one period of its projection: each statement
** "KEYWORD = value" stores its value into the loan's calculator work
** record, its block or the deal's assumption vectors. The loan's step
** callback runs the script for every loan at the start of each period
** through cm_eval_prepayscript.
**
** The deal's PrepayScript and its table files are shared by the pool
** workers of a deal tree; a run holds the tree's thread lock, so that no
** two workers run the one handle (its variables) at once.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "engine/lang/cmodbg.h"
#include "sys/commutil_thlock.h"
#include "sys/porttext_path.h"

// Parses and runs the loan statements of a PrepayScript. A keyword's position in this list becomes
// the node's sn_sub at parse time, and cm_store_loancf later switches on it and prints the name
// from the same position. At run time cm_eval_prepayscript clears the loan's values for the period
// and puts the pool and the loan into the handle's first two parameters, from which the executor
// and cm_store_loancf fetch them again. The current period is read from w_per of the work record
// throughout. Statement order matters: a loss rate comes before the settings that depend on it,
// and DO_SCALE before the speeds it governs.
const char *const script_PREPAY_keyword_list[] = {
    "SMM_FRAC", "SMM", "CPR", "PSA", "ABS", "MHP", "HEP", "PPC", "MDR", "CDR", "SDA", "ORIG_MDR", "ORIG_CDR",
    "SEVERITY", "RECOV_LAG", "DELINQ", "TOPDEAL_DELINQ", "DRAW_SMM", "DRAW_CPR", "BALLOON_EXTEND%", "BALLOON_EXTEND",
    "DEBUG", "DO_SCALE", "SERV_ADV_PRINC%", "SERV_ADV_INT%", "SERV_ADV", "ZERO_LOSS_NEAR_BALLOON", "CPY", "CPP",
    "SPR", "SDR", "TABLE_FILE", "ORIG_SDR", "ALLOW_MONTHLY_PREPAY", "ALLOW_MONTHLY_DEFAULT", nullptr};

namespace {

// The values must stay equal to the positions in script_PREPAY_keyword_list, and K_COUNT to its
// length without the closing null. A keyword put in the middle of one and not the other would
// shift the meaning of those after it.
enum {
    K_SMM_FRAC = 0, K_SMM = 1, K_CPR = 2, K_PSA = 3, K_ABS = 4, K_MHP = 5, K_HEP = 6, K_PPC = 7, K_MDR = 8, K_CDR = 9,
    K_SDA = 10, K_ORIG_MDR = 11, K_ORIG_CDR = 12, K_SEVERITY = 13, K_RECOV_LAG = 14, K_DELINQ = 15,
    K_TOPDEAL_DELINQ = 16, K_DRAW_SMM = 17, K_DRAW_CPR = 18, K_BALLOON_EXTEND_PCT = 19, K_BALLOON_EXTEND = 20,
    K_DEBUG = 21, K_DO_SCALE = 22, K_SERV_ADV_PRINC = 23, K_SERV_ADV_INT = 24, K_SERV_ADV = 25, K_ZERO_LOSS = 26,
    K_CPY = 27, K_CPP = 28, K_SPR = 29, K_SDR = 30, K_TABLE_FILE = 31, K_ORIG_SDR = 32, K_MONTHLY_PREPAY = 33,
    K_MONTHLY_DEFAULT = 34, K_COUNT = 35
};

/* The longest recovery lag a deal whose vector length the host did not
** set may ask for. */
constexpr int PREPAYSCRIPT_MAX_RECOV_LAG = 120;
constexpr int CMO_VECTSIZE_NOT_OVERRIDDEN = -9988;

// The top deal holds what the whole tree shares, here the debug code, the debug file and the
// vector length override. A deal without a matriarch pointer is its own top.
CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The entry of a 1-based assumption vector for loan period p. */
int vect_index(const MB *mbp, int p, int cap)
{
    // With a shift of 12, loan period 3 uses entry 15, or entry 10 when cap is 10. The lower bound
    // is applied last, so the result is at least 1 even for a cap of 0; the vector must therefore
    // have an entry 1.
    int i = mbp->mb_vect_shift + p;
    if (i > cap) i = cap;
    if (i < 1) i = 1;
    return i;
}

const char *pool_name(const void *pip)
{
    return pip ? ((const POOL_INFO *)pip)->pi_pnum : "";
}

/* The speed conversion of a prepayment keyword: w_smm for v in the unit
** of the type. The conversion runs with the curve given (PPC), else with a
** scratch curve record. */
void convert_speed(CMO *cmop, MB_WORK *wp, int type, double v, PRP_CURVE *curvep = nullptr)
{
    // The conversion reads type, speed and curve from the work record, so the loan's own are
    // saved, replaced and put back. With scaling on, v is a percentage of the loan's speed: 150
    // against a speed of 6 converts 9; with scaling off it converts 150. The curve pointer must be
    // restored because the curve used lives on the stack, here or in the caller.
    const unsigned char saved_type = wp->w_prep_type;
    const double saved_speed = wp->w_prep_speed;
    PRP_CURVE *saved_ppcp = wp->w_ppcp;
    PRP_CURVE scratch{};
    wp->w_prep_type = (unsigned char)type;
    wp->w_prep_speed = cmop->cmo_prepayscript_scale ? v * saved_speed * 0.01 : v;
    wp->w_ppcp = curvep ? curvep : &scratch;
    cmbs_setup_ppc_prp_type(nullptr, nullptr, wp, 0);
    cmbs_prp_conv(wp, wp->w_per);
    wp->w_prep_type = saved_type;
    wp->w_prep_speed = saved_speed;
    wp->w_ppcp = saved_ppcp;
}

/* The curve of a PPC statement: the pool's prepayment curve, else the
** standard ramp of 30 months from 0.2 to 6.0 by age. */
void prepare_ppc_curve(CMO *cmop, void *pip, const MB_WORK *wp, PRP_CURVE *c)
{
    *c = PRP_CURVE{};
    // Taken from the loan's own type, so the curve has to be prepared before convert_speed puts
    // the keyword's type in its place.
    c->ppc_from_type = wp->w_prep_type;
    const PPC *g = pip ? cm_find_ppcp(cmop, (POOL_INFO *)pip, 0) : nullptr;
    if (!g) {
        c->ppc_nper = 30;
        c->ppc_start = 0.2;
        c->ppc_end = 6.0;
        c->ppc_step = 0.2;
        c->ppc_unit = 12;
        c->ppc_by_age = 1;
        return;
    }
    c->ppc_nper = (int16_t)g->ppc_rise_pers;
    c->ppc_start = g->ppc_start_cpr;
    c->ppc_end = g->ppc_end_cpr;
    // A step of 0 means none was given and it is spread over the rise: 0.2 to 6.0 in 30 periods
    // gives 5.8 / 29 = 0.2. For a rise of one period or less the whole difference is the step,
    // which avoids a division by zero.
    c->ppc_step = g->ppc_step_cpr;
    if (c->ppc_step == 0.0)
        c->ppc_step = c->ppc_nper > 1 ? (c->ppc_end - c->ppc_start) / (c->ppc_nper - 1) : c->ppc_end - c->ppc_start;
    c->ppc_vrates = g->ppc_ramp;
    c->ppc_unit = (int8_t)g->ppc_speed_type;
    c->ppc_by_per = (int8_t)g->ppc_ignore_age;
    c->ppc_cap = g->ppc_max_cpr;
    c->ppc_by_age = 0;
}

/* The deal tree's thread lock while worker threads run, for the life of
** the object. */
class CmoScriptLock {
public:
    // The lock is taken only when the deal has a thread control and it is active. locked_ records
    // that, so the destructor releases what was really taken even if the thread state has changed
    // meanwhile.
    explicit CmoScriptLock(CMO *cmop) : cmop_(cmop)
    {
        if (cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop)) {
            cm_thread_get_thlock(cm_thread_hook_thlock(cmop), 1, pthread_self());
            locked_ = true;
        }
    }
    ~CmoScriptLock()
    {
        if (locked_) NORVA_RELEASE_THLOCK_QA(cmop_, cm_thread_hook_thlock(cmop_));
    }
    // Not copyable, since a copy would release the same lock a second time.
    CmoScriptLock(const CmoScriptLock &) = delete;
    CmoScriptLock &operator=(const CmoScriptLock &) = delete;

private:
    CMO *cmop_;
    bool locked_ = false;
};

} // namespace

// Guards the keywords that have no meaning without a loss rate. The test is on the type, not the
// rate: MDR = 0 satisfies it. cm_eval_prepayscript clears the type in the first period and leaves
// it alone from period 2 on.
void cm_loancf_chk_that_loss_set(CMO *cmop, MB *mbp, const char *what)
{
    const MB_WORK *wp = mbp->mb_workp;
    if (wp->w_def_type == 0)
        cmo_script_fatal(cmop, cmo_script_fmt("PrepayScript attempt to set a %s in period %d, but MDR/CDR/SDA loss rate "
                                              "not set, for deal %.200s",
                                              what, wp->w_per, cmop->cmo_dealname ? cmop->cmo_dealname : ""));
}

// The rate goes both into the loan's vector and into the work record. The unshifted period is
// checked against the vector's length and ends the run when beyond it; only the shifted entry is
// clamped, to w_n_severity.
void set_loancf_severity_rate(CMO *cmop, MB *mbp, double v)
{
    MB_WORK *wp = mbp->mb_workp;
    cm_loancf_chk_that_loss_set(cmop, mbp, "SEVERITY rate");
    if (!mbp->mb_loss_vseverity)
        cmo_script_fatal(cmop, "PrepayScript attempt to set a severity rate, but no qelm_cfassum.cfa_loss_vseverity "
                               "vector is given");
    const int p = wp->w_per;
    if (p > mbp->mb_loss_n_severity)
        cmo_script_fatal(cmop, cmo_script_fmt("PrepayScript attempt to set a SEVERITY rate for period %d, but "
                                              "qelm_cfassum.cfa_loss_vseverity is only %d long",
                                              p, mbp->mb_loss_n_severity));
    mbp->mb_loss_vseverity[vect_index(mbp, p, wp->w_n_severity)] = v;
    wp->w_severity = v;
}

void set_loancf_loss_rate(CMO *cmop, MB *mbp, int type, double v)
{
    MB_WORK *wp = mbp->mb_workp;
    if (!mbp->mb_loss_vdefaults)
        cmo_script_fatal(cmop, "PrepayScript attempt to set a loss rate, but no qelm_cfassum.cfa_loss_vdefaults vector "
                               "is given");
    // Must precede the severity reset below, because set_loancf_severity_rate refuses to work
    // while the type is still 0.
    wp->w_def_type = (unsigned char)type;
    const int p = wp->w_per;
    if (p > mbp->mb_loss_n_defaults)
        cmo_script_fatal(cmop, cmo_script_fmt("PrepayScript attempt to set a loss rate for period %d, but "
                                              "qelm_cfassum.cfa_loss_vdefaults is only %d long",
                                              p, mbp->mb_loss_n_defaults));
    mbp->mb_loss_vdefaults[vect_index(mbp, p, wp->w_n_defaults)] = v;
    wp->w_def_speed = v;
    /* A loss rate resets the severity and the advancing: SEVERITY, SERV_ADV
    ** and ZERO_LOSS_NEAR_BALLOON follow it in a script. */
    if (mbp->mb_loss_vseverity) set_loancf_severity_rate(cmop, mbp, 0.0);
    // Repeated here for a loan without a severity vector, for which the call above is skipped. In
    // a script with SEVERITY = 40 followed by CDR = 2, the severity ends at 0.
    wp->w_severity = 0.0;
    wp->w_adv_mode = 1;
    wp->w_balloon_flags = 0;
}

// The deal passed selects the vector and the loan only the position in it. TOPDEAL_DELINQ passes
// the top deal, so the loan's shifted period then indexes the top deal's vector.
void set_loancf_delinq_rate(CMO *cmop, MB *mbp, double v)
{
    if (!cmop->cmo_vdelinq_rates)
        cmo_script_fatal(cmop, "PrepayScript attempt to set a delinquency rate, but no qelm_cfassum.cfa_vdelinq_rates "
                               "vector is given");
    const int p = mbp->mb_workp->w_per;
    if (p > cmop->cmo_n_delinq_rates)
        cmo_script_fatal(cmop, cmo_script_fmt("PrepayScript attempt to set a delinquency rate for period %d, but "
                                              "qelm_cfassum.cmo_vdelinq_rates is only %d long",
                                              p, cmop->cmo_n_delinq_rates));
    cmop->cmo_vdelinq_rates[vect_index(mbp, p, cmop->cmo_n_delinq_rates)] = v;
}

// The type is kept once per deal, not per loan or period, so the last draw statement run decides
// it for the deal. Its codes 11 and 12 go to a different field from the equal codes of MDR and
// CDR.
void set_loancf_draw_rate(CMO *cmop, MB *mbp, int type, double v)
{
    cmop->cmo_draw_ppc_type = type;
    CFASSUM *a = cm_loan_cfassum_in_force(cmop);
    if (!a || !a->cfa_draw_vrates)
        cmo_script_fatal(cmop, "PrepayScript attempt to set a draw rate, but no qelm_cfassum.cfa_vdraw_rates vector is "
                               "given");
    const int p = mbp->mb_workp->w_per;
    if (p > a->cfa_draw_n_rates)
        cmo_script_fatal(cmop, cmo_script_fmt("PrepayScript attempt to set a draw rate for period %d, but "
                                              "qelm_cfassum.cfa_vdraw_rates is only %d long",
                                              p, a->cfa_draw_n_rates));
    a->cfa_draw_vrates[vect_index(mbp, p, a->cfa_draw_n_rates)] = v;
}

namespace {

/* The debug file's path: the options block's setting, else the default. */
const char *prepayscript_dbg_path(const CMO *topp)
{
    const QELMMISC *miscp = topp->cmo_qelmmiscp;
    if (miscp && miscp->qelmmisc_prepayscript_dbg_fn && miscp->qelmmisc_prepayscript_dbg_fn[0])
        return miscp->qelmmisc_prepayscript_dbg_fn;
    return "c:/temp/PrepayScriptDbg.txt";
}

} // namespace

// Takes no lock itself although file, last pool and last period are shared through the top deal;
// while workers run, the caller has to hold it, as cm_eval_prepayscript and cm_debug_prepayscript
// do. The loan is checked before the debug code, so a missing loan is fatal even with debugging
// off.
void cm_dbg_prepayscript_out(CMO *cmop, void *pip, const char *text)
{
    const MB *mbp = cm_thread_get_pool_mbp(cmop);
    if (!mbp || !mbp->mb_workp) cmo_script_fatal(cmop, "CM_STORE_LOANCF: NULL mbp");
    const int p = mbp->mb_workp->w_per;
    CMO *topp = top_deal(cmop);
    const int code = topp->cmo_prepayscript_dbg_code;
    if (code == 0) return;
    // Opened at the first text to be written, which empties an existing file. The heading shows
    // the debug code of that moment; a later DEBUG statement does not change it.
    if (!topp->cmo_prepayscript_dbg_fp) {
        const char *path = prepayscript_dbg_path(topp);
        FILE *fp = locase_fopen(path, "w");
        if (!fp)
            cmo_script_fatal(cmop, cmo_script_fmt("CM_DBG_PREPAYSCRIPT_OUT: Unable to open PrepayScript debugging "
                                                  "output file %s",
                                                  path));
        topp->cmo_prepayscript_dbg_fp = fp;
        topp->cmo_prepayscript_dbg_pip = nullptr;
        topp->cmo_prepayscript_dbg_per = -1;
        fprintf(fp, "PrepayScript Debug Output.  Debug code=%d (%s%s%s)", code,
                (code & 1) ? "Show prepay/loss calc," : "", (code & 2) ? "Show #vars calc," : "",
                (code & 4) ? "Show CF$ calc" : "");
    }
    FILE *fp = topp->cmo_prepayscript_dbg_fp;
    // A heading is written when the pool changes and a period number when the period changes, so
    // the statements of one loan and period share a line: CPR and SEVERITY in period 7 follow a
    // single "  7".
    if (pip != topp->cmo_prepayscript_dbg_pip) {
        fprintf(fp, "\n\n Mo  %s loan %s", cmop->cmo_dealname ? cmop->cmo_dealname : "", pool_name(pip));
        /* A pool backed by a child deal names the child. */
        const auto *childq = pip ? static_cast<const QELM *>(((const POOL_INFO *)pip)->pi_child_qelmp) : nullptr;
        if (childq && childq->qelm_cmop && childq->qelm_cmop->cmo_dealname)
            fprintf(fp, "  (under %s)", childq->qelm_cmop->cmo_dealname);
        fputs("\n---  ------------------------", fp);
        topp->cmo_prepayscript_dbg_pip = pip;
        // No real period is -1, so the new pool's first text gets its period number even if the
        // previous pool stopped at the same period.
        topp->cmo_prepayscript_dbg_per = -1;
    }
    if (p != topp->cmo_prepayscript_dbg_per) {
        fprintf(fp, "\n%3d", p);
        topp->cmo_prepayscript_dbg_per = p;
    }
    fprintf(fp, "  %s", text);
}

void cm_debug_prepayscript(CMO *cmop, void *pip, MB *mbp)
{
    // Tested before the lock is taken, so that runs without the cash flow debugging do not wait
    // for each other here.
    if (!(top_deal(cmop)->cmo_prepayscript_dbg_code & 4)) return;
    /* Pool workers share the top deal's debug file. */
    CmoScriptLock lock(cmop);
    const MB_WORK *wp = mbp->mb_workp;
    if (!wp || !wp->w_wadp) cmo_script_fatal(cmop, "CM_DEBUG_PREPAYSCRIPT: wp->w_wadp is NULL");
    const int p = wp->w_per;
    // These vectors are read at the period itself, without the shift of vect_index. A vector the
    // loan does not have shows as 0.
    auto at = [p](const double *v) { return v && p >= 0 ? v[p] : 0.0; };
    double end_bal = wp->w_bal;
    // Balance held in the pipeline is added back unless the loan carries no pipeline information:
    // 900 with 50 in default and 30 delinquent shows 980, or 900 when the flag is 1. The
    // forbearance parts count only inside this case.
    if (wp->w_no_pipeline_info != 1) {
        end_bal += wp->w_def_pipeline + wp->w_delinq_bal;
        if (wp->w_forb_has_b) end_bal += wp->w_forb_b + wp->w_forb_liq_b;
    }
    cm_dbg_prepayscript_out(
        cmop, pip,
        cmo_script_fmt("  BegBal=%12.2f  Int=%10.2f  Princ=%12.2f  Liq=%12.2f  Recov=%12.2f  EndBal=%12.2f",
                       wp->w_wadp->wad_bal + wp->w_wadp->wad_pipeline, at(mbp->mb_vinterest), at(mbp->mb_vprincipal),
                       at(mbp->mb_vlossprincipal), at(mbp->mb_vrecovprincipal), end_bal)
            .c_str());
}

// Stores one value already evaluated by the caller. The loan is taken from the root handle's
// second parameter, so this works only during a run that has filled it, such as that of
// cm_eval_prepayscript. A keyword that leaves the switch by break is traced at the end; those that
// return are not.
void cm_store_loancf(CMO *cmop, SCRIPT_HANDLE *shp, void *pip, int keyword, int, int, SCRIPT_NODE *np,
                     int *dbg_codep, double v)
{
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    MB *mbp = rootp->sh_nparams >= 2 ? (MB *)rootp->sh_params[1].dv_val.dv_ptr : nullptr;
    if (!mbp || !mbp->mb_workp) cmo_script_fatal(cmop, "CM_STORE_LOANCF: NULL mbp");
    MB_WORK *wp = mbp->mb_workp;
    const int p = wp->w_per;
    double shown = v;
    switch (keyword) {
    // w_smm is a fraction. SMM_FRAC scales the loan's speed as it stands, whatever DO_SCALE says:
    // 150 of 0.008 gives 0.012. SMM takes percents, hence the further 0.01: scaled, 150 of 0.8
    // gives 0.012; unscaled, 0.8 gives 0.008.
    case K_SMM_FRAC: wp->w_smm = v * wp->w_prep_speed * 0.01; break;
    case K_SMM: wp->w_smm = cmop->cmo_prepayscript_scale ? v * wp->w_prep_speed * 0.0001 : v * 0.01; break;
    case K_CPR: convert_speed(cmop, wp, 2, v); break;
    case K_PSA: convert_speed(cmop, wp, 3, v); break;
    case K_ABS: convert_speed(cmop, wp, 4, v); break;
    case K_MHP: convert_speed(cmop, wp, 5, v); break;
    case K_HEP: convert_speed(cmop, wp, 6, v); break;
    case K_CPY: convert_speed(cmop, wp, 8, v); break;
    case K_CPP: convert_speed(cmop, wp, 9, v); break;
    case K_SPR: convert_speed(cmop, wp, 20, v); break;
    case K_PPC: {
        PRP_CURVE curve;
        prepare_ppc_curve(cmop, pip, wp, &curve);
        convert_speed(cmop, wp, 17, v, &curve);
        break;
    }
    case K_MDR: set_loancf_loss_rate(cmop, mbp, 11, v); break;
    case K_CDR: set_loancf_loss_rate(cmop, mbp, 12, v); break;
    case K_SDA: set_loancf_loss_rate(cmop, mbp, 13, v); break;
    case K_ORIG_MDR: set_loancf_loss_rate(cmop, mbp, 14, v); break;
    case K_ORIG_CDR: set_loancf_loss_rate(cmop, mbp, 15, v); break;
    case K_SDR: set_loancf_loss_rate(cmop, mbp, 17, v); break;
    case K_ORIG_SDR: set_loancf_loss_rate(cmop, mbp, 18, v); break;
    case K_SEVERITY: set_loancf_severity_rate(cmop, mbp, v); break;
    case K_RECOV_LAG: {
        cm_loancf_chk_that_loss_set(cmop, mbp, "RECOVERY lag");
        // Rounded to the nearest month, so 2.5 gives 3 and 2.4 gives 2; a negative lag counts as
        // 0.
        int lag = (int)std::trunc(v + 0.5);
        if (lag < 0) lag = 0;
        // An unchanged lag leaves before the period test below. A script that states RECOV_LAG = 6
        // in every period therefore passes, while one that goes from 6 to 9 in period 2 is
        // stopped.
        if (lag == wp->w_recov_lag) break;
        if (p >= 2)
            cmo_script_fatal(cmop, cmo_script_fmt("Error in PrepayScript: can't change RECOV_LAG from period to period "
                                                  "for loan/pool %s",
                                                  pool_name(pip)));
        // Recoveries can arrive up to the lag after the last remaining month, so the sum has to
        // fit the cash flow vectors: a lag of 12 on a term of 360 needs 372. A lag over the
        // maximum gets its own message if the host set no length.
        if (lag + cmop->cmo_max_remterm > cmop->cmo_max_cf_vectsize) {
            if (top_deal(cmop)->cmo_override_max_cf_vectsize == CMO_VECTSIZE_NOT_OVERRIDDEN &&
                lag > PREPAYSCRIPT_MAX_RECOV_LAG)
                cmo_script_fatal(cmop, cmo_script_fmt("For deal %.200s Error in PrepayScript: RECOV_LAG (%d) exceeds max "
                                                      "anticipated value (%d) ",
                                                      cmop->cmo_dealname ? cmop->cmo_dealname : "", lag,
                                                      PREPAYSCRIPT_MAX_RECOV_LAG));
            const std::string what = cmo_script_fmt("Error in PrepayScript: RECOV_LAG (%d) + max remaining term (%d) = ",
                                                    lag, cmop->cmo_max_remterm);
            cmo_max_cf_vectsize_err(cmop, what.c_str(), 0, lag + cmop->cmo_max_remterm);
        }
        // Needs the old lag still in the work record: going from 0 to 6 passes the range 1 to 6.
        // Storing the new lag first would pass 7 to 6.
        if (mbp->mb_vlossprincipal && mbp->mb_vrecovprincipal) cmbs_init_lagged_vects(mbp, wp, wp->w_recov_lag + 1, lag);
        wp->w_recov_lag = (int16_t)lag;
        break;
    }
    case K_DELINQ: set_loancf_delinq_rate(cmop, mbp, v); break;
    case K_TOPDEAL_DELINQ: set_loancf_delinq_rate(top_deal(cmop), mbp, v); break;
    case K_DRAW_SMM: set_loancf_draw_rate(cmop, mbp, 11, v); break;
    case K_DRAW_CPR: set_loancf_draw_rate(cmop, mbp, 12, v); break;
    case K_BALLOON_EXTEND_PCT: {
        /* The share of the balloon that the extension in force moves out;
        ** a run without extensions has none to change. */
        if (BALLOONEXT *e = cm_balloonext_in_force(cmop, wp)) e->balloonext_pct_extend = v;
        break;
    }
    case K_BALLOON_EXTEND: {
        wp->w_balloonext_nmonths = (int16_t)std::trunc(v + 0.5);
        if (BALLOONEXT *e = cm_balloonext_in_force(cmop, wp)) cmo_set_default_balloonext_flags(e);
        break;
    }
    case K_DEBUG: {
        const int code = (int)std::trunc(v);
        if (code == 999)
            cmo_script_fatal(cmop, cmo_script_fmt("User-activated error in PrepayScript\n%s under %s\nCurmonth=%d ",
                                                  pool_name(pip), "", p));
        // Each later statement reads the code afresh from the top deal, while the caller's copy
        // serves the statement now running. The return keeps DEBUG itself out of the trace.
        top_deal(cmop)->cmo_prepayscript_dbg_code = code;
        if (dbg_codep) *dbg_codep = code;
        return;
    }
    // Holds for the speed statements that follow in this run; cm_eval_prepayscript turns scaling
    // on again at the start of the next. The value is truncated, so 0.5 turns it off.
    case K_DO_SCALE: cmop->cmo_prepayscript_scale = (unsigned char)(std::trunc(v) != 0); break;
    case K_SERV_ADV_PRINC:
    case K_SERV_ADV_INT: {
        cm_loancf_chk_that_loss_set(cmop, mbp, keyword == K_SERV_ADV_PRINC ? "servicer advance Princ%"
                                                                           : "servicer advance Int%");
        // A percentage held to 0 through 100 and stored as a fraction: 80 gives 0.8, 150 gives
        // 1.0. The trace shows this fraction, not the value written in the script.
        const double f = std::max(0.0, std::min(1.0, v * 0.01));
        (keyword == K_SERV_ADV_PRINC ? wp->w_adv_p_frac : wp->w_adv_i_frac) = f;
        shown = f;
        break;
    }
    case K_SERV_ADV:
        cm_loancf_chk_that_loss_set(cmop, mbp, "servicer advancement method");
        // The 0.1 absorbs a value computed slightly below a whole number: 1.95 gives 2, but 1.85
        // gives 1.
        wp->w_adv_mode = (unsigned char)(int)std::trunc(v + 0.1);
        // Both shares go back to full advancing, so SERV_ADV_PRINC% and SERV_ADV_INT% have effect
        // only after SERV_ADV.
        wp->w_adv_p_frac = wp->w_adv_i_frac = 1.0;
        break;
    case K_ZERO_LOSS:
        cm_loancf_chk_that_loss_set(cmop, mbp, "Zero Loss Near Balloon");
        wp->w_balloon_flags = v > 0.5 ? 16 : 0;
        break;
    case K_TABLE_FILE: {
        if (!np) cmo_script_fatal(cmop, "PAY_SCRIPT_NODE: bad use of TABLE_FILE (scriptnodep is NULL)");
        const char *name = cmo_script_is_string_code(v) ? cm_thread_val2str(cmop, v) : nullptr;
        if (!name) {
            cm_errdieno(cmop, "PAY_SCRIPT_NODE: TABLE_FILE expression must be a string (identifying a table file)",
                        np->sn_line);
            return;
        }
        // The tables stay on the node and serve the later loans and periods, so a node that has
        // them is not read again, even if its expression yields another name by then.
        if (!np->sn_tbls) cm_read_script_table_file(cmop, shp, np, name);
        eval_script_tbl(cmop, pip, shp, np, dbg_codep);
        break;
    }
    case K_MONTHLY_PREPAY: wp->w_allow_monthly_prepay = std::trunc(v) != 0 ? 1 : 0; break;
    case K_MONTHLY_DEFAULT:
        cm_loancf_chk_that_loss_set(cmop, mbp, "default handling on non-monthly collateral");
        wp->w_allow_monthly_default = std::trunc(v) != 0 ? 1 : 0;
        break;
    default: cm_errdieno(cmop, "CM_STORE_LOANCF: bad cftype", keyword); return;
    }
    // A caller that passes no code gets no keyword trace. The code is read after the switch, so a
    // change made through the pointer while a table was evaluated counts here.
    const int code = dbg_codep ? *dbg_codep : 0;
    if (code & 1)
        cm_dbg_prepayscript_out(cmop, pip,
                                cmo_script_fmt("%s=%11.4f", script_PREPAY_keyword_list[keyword], shown).c_str());
    /* The rule debugger, when on for the deal's period and date, shows the
    ** value and pauses. */
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "     Loan(%s) per(%d) %s  =>  $ %.2f\n", pool_name(pip), p,
                      script_PREPAY_keyword_list[keyword], shown);
}

int cm_pars_script_PREPAY(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, SCRIPT_NODE **lastpp, int *statusp)
{
    int k = -1;
    // The first match wins, so longer spellings stand before their beginnings in the list, as
    // BALLOON_EXTEND% before BALLOON_EXTEND. Nothing is consumed until a keyword is found, which
    // leaves the text to other parsers when 0 is returned.
    for (int i = 0; i < K_COUNT && k < 0; i++)
        if (cmo_script_word_is(cmop, script_PREPAY_keyword_list[i], 0)) k = i;
    if (k < 0) return 0;
    cmo_script_word_is(cmop, script_PREPAY_keyword_list[k], 1);
    // Noted while parsing, so the deal knows of a lag before any loan has run the script.
    if (k == K_RECOV_LAG) cmop->cmo_prepayscript_recov_lag = 1;
    SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_KIND);
    np->sn_sub = k;
    np->sn_line = cmop->cmo_pars_status.cmo_pars_lineno;
    *lastpp = np;
    pars_exact_char(cmop, '=');
    // A series is left wholly to its own parser: the node gets no sn_expr here, and no semicolon
    // is read after it.
    if (cmo_script_word_is(cmop, "SERIES", 1)) {
        cm_pars_script_series(cmop, shp, np);
        *statusp = 0;
        return 1;
    }
    np->sn_expr = cm_pars_script_expr(cmop, shp);
    // The deal's largest extension has to be known before loans run, so in this parser state the
    // expression is evaluated at once. It can only raise the maximum: 24 replaces 12, but 6 leaves
    // 12.
    if (k == K_BALLOON_EXTEND && cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI && np->sn_expr) {
        const int n = (int)std::trunc(cm_eval_script_expr(cmop, shp, np->sn_expr));
        if (n > cmop->cmo_balloonext_nmonths_max) cmop->cmo_balloonext_nmonths_max = n;
    }
    // With loose syntax a missing semicolon is reported through the status, as 1, and is no error.
    // The strict branch leaves *statusp as the caller set it.
    if (shp->sh_syntax_loose)
        *statusp = pars_maybe_char(cmop, ';') ? 0 : 1;
    else
        pars_exact_script(cmop, shp, ";");
    return 1;
}

int cm_exec_script_PREPAY(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    void *pip = rootp->sh_nparams >= 1 ? rootp->sh_params[0].dv_val.dv_ptr : nullptr;
    if (!pip) cmo_script_fatal(cmop, "CM_EXEC_SCRIPT_PREPAY: NULL pip");
    const double v = cm_eval_script_expr_or_series(cmop, shp, np);
    // A copy made for each statement, so a DEBUG statement takes effect from the next one.
    int code = top_deal(cmop)->cmo_prepayscript_dbg_code;
    cm_store_loancf(cmop, shp, pip, np->sn_sub, 0, 0, np, &code, v);
    return SCRIPT_GO_ON;
}

void cm_eval_prepayscript(CMO *cmop, SCRIPT_HANDLE *shp, void *pip, MB *mbp)
{
    if (!shp) shp = cmop->cmo_prepay_scriptp;
    // Without a script the loan keeps its values, since nothing has been cleared yet.
    if (!shp) return;
    /* Pool workers share the handle (its parameters, variables and
    ** expressions) and its table files: one run at a time. */
    CmoScriptLock lock(cmop);
    MB_WORK *wp = mbp->mb_workp;
    const int p = wp->w_per;
    // A period in which the script sets no speed thus has no prepayment, not that of the period
    // before.
    wp->w_smm = 0;
    // The type and the lag are cleared at the start of the projection only. Were the lag cleared
    // in each period, a script repeating RECOV_LAG = 6 would look like a change from 0 in period 2
    // and be stopped.
    if (p <= 1) {
        wp->w_def_type = 0;
        wp->w_recov_lag = 0;
        wp->w_balloonext_nmonths = 0;
    } else {
        // The rates do not carry over: a period without a loss statement gets 0 in the vectors and
        // in the work record, though the loss type stays set.
        if (mbp->mb_loss_vdefaults) mbp->mb_loss_vdefaults[vect_index(mbp, p, wp->w_n_defaults)] = 0;
        if (mbp->mb_loss_vseverity) mbp->mb_loss_vseverity[vect_index(mbp, p, wp->w_n_severity)] = 0;
        wp->w_def_speed = 0;
        wp->w_severity = 0;
    }
    // Clears the entry of the loan's own deal only; a rate that TOPDEAL_DELINQ stored in a
    // different top deal is left standing.
    if (cmop->cmo_n_delinq_rates > 0 && cmop->cmo_vdelinq_rates)
        cmop->cmo_vdelinq_rates[vect_index(mbp, p, cmop->cmo_n_delinq_rates)] = 0;
    cmop->cmo_prepayscript_scale = 1;
    // The slots are fixed: the pool first, the loan's record second, as cm_exec_script_PREPAY and
    // cm_store_loancf read them. They are overwritten for each loan, which is why the lock must
    // cover both this and the run.
    shp->sh_params[0].dv_type = DV_PIP;
    shp->sh_params[0].dv_val.dv_ptr = pip;
    shp->sh_params[1].dv_type = DV_PTR;
    shp->sh_params[1].dv_val.dv_ptr = mbp;
    cm_exec_script(cmop, shp);
}
