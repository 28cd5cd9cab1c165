/*
** Index values for a date: the look-up of cm_get_index_val2 through its
** stages (period and lag, combination, forecast entry, initial phase,
** history or forecast, history value, closing check), initial and default
** values, the dated-schedule look-up and the on-demand filling of forecast
** cells through the host's index callback.
*/
#include "engine/reftab/cmoindex_val.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/qelm_types.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

/* A deal's remembered position in one dated schedule. */
struct IDX_POSITION {
    // The schedule is identified by the address of its state, so two forecasts keep separate
    // positions even if their dates agree.
    const INDEX_VSTATE *pos_statep;
    // Index of the date cell the last look-up ended on; the next one starts there.
    int32_t pos;
};

namespace {

// Marks a look-up that found nothing; the closing check turns it into the default, so callers of
// cm_get_index_val2 do not see it.
constexpr double kNotSet = CMO_INDEX_VALUE_NOT_SET;
constexpr double kDefault = CMO_INDEX_DEFAULT_VALUE;
constexpr double kInitUnset = CMO_INDEX_INIT_UNSET;
// A history value below this is one of the "no value" codes: CMOI_IDX_NA is -1007, so it is
// caught, while an ordinary negative rate is not.
constexpr double kNoHistory = -1000.0;

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

// The host's call block hangs on the top deal, so a child deal reaches its callbacks through
// there.
QELM *call_block(CMO *cmop) { return top_of(cmop)->cmo_assoc_qelmp; }

bool has_index_callback(CMO *cmop)
{
    QELM *qp = call_block(cmop);
    return qp && qp->qelm_index_fcn;
}

/* A thread that computes cash flows: the tree runs in state 2 and the
** calling thread has its environment block. */
bool in_cashflow_thread(CMO *cmop)
{
    return cm_thread_on(cmop) == CMOTH_CFRUN && cm_thread_get_cmoth_envp(cmop) != nullptr;
}

const char *index_name(CMO *cmop, int indexno)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names || indexno < 0 || indexno >= envp->cmoenv_index_names_cap) return "";
    const char *name = envp->cmoenv_index_names[indexno];
    return name ? name : "";
}

const CMO_INDEXREC *index_rec(CMO *cmop, int indexno)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_recs || indexno < 0 || indexno >= envp->cmoenv_index_recs_cap) return nullptr;
    return &envp->cmoenv_index_recs[indexno];
}

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

int64_t month01(int64_t date) { return date / 100 * 100 + 1; }

/* Whole months from a to b (b the later date): calendar months, less one
** when b's day comes before a's. */
int whole_months(int64_t a, int64_t b)
{
    // From 20240131 to 20240229 the calendar difference is 1, but day 29 comes before day 31, so
    // the result is 0.
    int n = modiff_yyyymmdd(b, a);
    if (b % 100 < a % 100) n--;
    return n;
}

INDEX_HIST *find_subname(const INDEX_INFO *infop, const char *subname)
{
    if (!infop || !subname || !*subname) return nullptr;
    for (INDEX_HIST *hp = infop->cmi_subnamep; hp; hp = hp->cmih_next)
        if (!strcmp(hp->cmih_subname, subname)) return hp;
    return nullptr;
}

/* The cells a vector offers: the count override when above 0, never more
** than the vector holds. */
int vector_cells(const INDEX_VECT *vectp, const INDEX_VSTATE *statep)
{
    if (!vectp || !vectp->ivect_values || vectp->ivect_count < 1) return 0;
    const int over = statep ? statep->ivs_count_override : 0;
    // With 360 cells, an override of 120 gives 120, while an override of 500 still gives 360.
    return over > 0 ? std::min(over, (int)vectp->ivect_count) : (int)vectp->ivect_count;
}

/* The deal's own position slot for a schedule, made on first use from the
** schedule's starting position. */
int32_t &position_of(CMO *cmop, const INDEX_VSTATE *statep)
{
    // Positions are kept per deal rather than in the schedule's state, which is reached through a
    // const pointer and stays unchanged.
    for (int i = 0; i < cmop->cmo_n_idx_positions; i++)
        if (cmop->cmo_idx_positions[i].pos_statep == statep) return cmop->cmo_idx_positions[i].pos;
    if (cmop->cmo_n_idx_positions >= cmop->cmo_idx_positions_cap) {
        // Room starts at 8 slots and doubles. The old slots must be copied before they are freed,
        // and the free needs the old capacity, so the capacity is updated last.
        const int cap = cmop->cmo_idx_positions_cap ? cmop->cmo_idx_positions_cap * 2 : 8;
        auto *v = (IDX_POSITION *)norvasys_sizemalloc_exact((int64_t)cap * (int64_t)sizeof(IDX_POSITION),
                                                           &cmop->cmo_sys, nullptr);
        if (cmop->cmo_idx_positions) {
            memcpy(v, cmop->cmo_idx_positions, (size_t)cmop->cmo_n_idx_positions * sizeof(IDX_POSITION));
            norvasys_free(cmop->cmo_idx_positions, (int64_t)cmop->cmo_idx_positions_cap * (int64_t)sizeof(IDX_POSITION),
                          &cmop->cmo_sys, nullptr);
        }
        cmop->cmo_idx_positions = v;
        cmop->cmo_idx_positions_cap = cap;
    }
    IDX_POSITION &slot = cmop->cmo_idx_positions[cmop->cmo_n_idx_positions++];
    slot.pos_statep = statep;
    slot.pos = statep ? statep->ivs_pos : 0;
    // The reference points into the deal's array and goes stale when a later call makes the array
    // grow; use it before asking for another schedule's position.
    return slot.pos;
}

/* The need date d of the initial-phase test (see cm_get_index_val2). */
int64_t initial_need_date(CMO *cmop, const BLOCK *blkp, int64_t start_need)
{
    int64_t d = cmop->cmo_idx_need_date;
    if (blkp) {
        const BLOCK_RESET *rp = blkp->pb_reset_datep;
        if (rp) {
            // A block without a reset date of its own falls back on its dated date.
            const int64_t r = rp->reset_date > 0 ? rp->reset_date : blkp->pb_dated_date;
            // The reset changes the need date just when it falls in the deal's current period. In
            // the month of the dated date it becomes one month before the reset; otherwise it is
            // the need date passed in.
            if (r > 0 && cm_deal_paydate_to_curper(cmop, r) == cmop->cmo_curper) {
                d = (blkp->pb_dated_date > 0 && r / 100 == blkp->pb_dated_date / 100) ? addmo_yyyymmdd_valid(r, -1)
                                                                                      : start_need;
            }
        }
    } else if (cmop->cmo_curper == cmop->cmo_firstpay_curper && cmop->cmo_latest_cdu_date > 0) {
        // Without a block, the first pay period uses one month before the first pay date, provided
        // the latest update falls in that same month.
        const int64_t first = cm_curper_to_deal_paydate(cmop, cmop->cmo_firstpay_curper);
        if (first > 0 && cmop->cmo_latest_cdu_date / 100 == first / 100) d = addmo_yyyymmdd_valid(first, -1);
    }
    const int offset = cmop->cmo_dealclock.dealclock_idx_deal_offset;
    // Moves just a date the steps above left unchanged. Offsets 0 and 1 need no move; an offset of
    // 2 moves the date back one month.
    if (offset != 1 && offset != 0 && d == start_need && d > 0) d = addmo_yyyymmdd_valid(d, 1 - offset);
    return d;
}

/* The top deal is priced as a new issue (the index set-up decided it from
** its settlement mode: mode 0 always, the settling modes only before the
** deal's own settlement): its history look-ups take INITIAL INDEX. A deal
** settled from an update month is no new issue; its known coupons come
** from the index history. */
bool in_new_issue_window(const CMO *topp) { return topp->cmo_idx_new_issue != 0; }

/* The period the lead of a look-up counts from: the deal's current period,
** that of its latest update (the one before its first forecast period), so
** that cell k of a forecast is the value k months after the run's start
** whichever period of the run asks. Before the clock knows the first
** forecast period, the current period of the evaluation. */
int lead_base(const CMO *cmop) { return cmop->cmo_startper > 0 ? cmop->cmo_startper - 1 : cmop->cmo_curper; }

// Stores the message on the top deal's record instead of raising it. The first message stays,
// later ones are dropped, and text too long for the buffer is cut.
void keep_init_msg(CMO *cmop, int indexno, const std::string &msg)
{
    INDEX_INFO *tip = cm_deal_index_info(top_of(cmop), indexno);
    if (!tip || tip->cmi_init_msg) return;
    tip->cmi_init_msg = (char *)norvasys_sizemalloc_exact(INDEX_INIT_MSG_SIZE, &top_of(cmop)->cmo_sys, nullptr);
    snprintf(tip->cmi_init_msg, INDEX_INIT_MSG_SIZE, "%s", msg.c_str());
}

// Gives nothing when there is no subname, so the message reads on without empty brackets; fmt must
// take exactly one string.
std::string subname_part(const char *subname, const char *fmt)
{
    return subname && *subname ? cmopars_fmt(fmt, subname) : std::string();
}

/* The look-up itself; every return goes through cm_get_index_val2's
** closing check. */
class IndexLookup {
public:
    // One object serves one look-up: run() strips the lag in place and the history record is
    // cached, so a second run would start from changed state.
    IndexLookup(CMO *cmop, int indexno, const char *subname, const char *owner, BLOCK *blkp, int lag)
        : cmop_(cmop), top_(top_of(cmop)), indexno_(indexno), subname_(subname), owner_(owner), blkp_(blkp),
          lag_(lag)
    {
    }
    double run();
    // Meaningful after run(); the closing message turns it into a date.
    int period() const { return p_; }

private:
    double stage_history_or_forecast();
    double stage_history_value();
    double forecast_cell();
    void missing_history_messages(int64_t m);
    void missing_value_messages(int64_t m, double v);
    double default_value() { return cm_get_default_index_val(cmop_, info(), indexno_, subname_); }
    // The record is fetched anew at each use, so the stages need not hold a pointer across calls
    // into other code.
    INDEX_INFO *info() { return cm_deal_index_info(cmop_, indexno_); }
    /* A combination whose chain of components comes back to this index has
    ** no value: its look-up would recurse without end. The walk follows the
    ** components that would be combined in turn, at most once per index. */
    void refuse_combination_of_itself(int comp)
    {
        // The step limit ends a loop that does not contain this index. If 3 leads to 5, 5 to 7 and
        // 7 back to 5, the walk from 3 runs out of steps, and the look-up of 5 then finds itself.
        for (int k = comp, steps = 0; k != CMO_INDEX_NONE && k >= 0 && steps <= cmop_->cmo_n_index_info; steps++) {
            if (k == indexno_) {
                cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr,
                          cmopars_fmt("CM_GET_INDEX_VAL: index %s is a combination of itself", index_name(cmop_, indexno_))
                              .c_str(),
                          "", "");
                return;
            }
            if (k >= cmop_->cmo_n_index_info) return;
            const INDEX_INFO *kp = cm_deal_index_info(cmop_, k);
            // A component with a real forecast vector is answered from it and not combined
            // further, so the chain ends there. This must match the test of stage 2.
            if (!kp || !kp->cmi_proxyp || (kp->cmi_vectp && !kp->cmi_vectp->ivect_placeholder)) return;
            k = kp->cmi_proxyp->proxy_indexno;
        }
    }
    // Looks the record up once and remembers a null result too, because each call of
    // cm_subname_to_cmihist may raise the required-index message again.
    INDEX_HIST *hist()
    {
        if (!hist_looked_) {
            histp_ = cm_subname_to_cmihist(cmop_, indexno_, subname_);
            hist_looked_ = true;
        }
        return histp_;
    }
    bool hist_has_values() { return hist() && hist()->cmih_max_nindexhist > 0; }
    // True when cell 0 holds the value for the present; it is not used in a first-period run,
    // whose look-ups take cell 1 instead.
    bool cell0() const
    {
        return (cmop_->cmo_use_vindex0 || own_cells_) && !cmop_->cmo_first_period_run;
    }
    bool has_cells() const { return n_ > 0; }
    int64_t period_month(int per) { return month01(cm_curper_to_deal_paydate(cmop_, per)); }

    CMO *cmop_;
    CMO *top_;
    int indexno_;
    const char *subname_;
    const char *owner_;
    BLOCK *blkp_;
    // Months of lag; on entry it may still carry CMO_INDEX_LAG_BASE, which stage 1 removes.
    int lag_;
    // The period the value is wanted for, lag already taken off; stage 5 may move it to a period
    // the history covers.
    int p_ = 0;
    // Periods from lead_base to p_; zero or less means the present or the past.
    int lead_ = 0;
    INDEX_VECT *vectp_ = nullptr;
    const INDEX_VSTATE *statep_ = nullptr;
    // The highest forecast cell filled so far, held in the index record or in the chosen forecast
    // record.
    int32_t *counterp_ = nullptr;
    // Number of cells that may be read from vectp_; 0 means no forecast.
    int n_ = 0;
    bool own_cells_ = false;
    // Stays empty when the index has no forecast list; the callback is then given no forecast
    // name.
    std::string fcast_name_;
    INDEX_HIST *histp_ = nullptr;
    bool hist_looked_ = false;
    // Last month for which stage 6 trusts the history; 0 when none is known.
    int64_t hist_end_month_ = 0;
};

double IndexLookup::run()
{
    /* Stage 1: period and lag. */
    INDEX_INFO *infop = info();
    if (!infop) {
        cm_index_errdieno(cmop_, indexno_);
        return kNotSet;
    }
    int lookup = cmop_->cmo_idx_lookup_curper;
    // A lag this large marks a reset look-up: taking off the base leaves the real months. The
    // period must then come from the reset's need date, so the deal's look-up period is set aside.
    if (lag_ >= CMO_INDEX_RESET_LAG_MIN) {
        lag_ -= CMO_INDEX_LAG_BASE;
        if (cmop_->cmo_reset_need_date > 0) {
            // Changes the deal itself for the length of this look-up; NeedDateKeeper puts the old
            // date back.
            cmop_->cmo_idx_need_date = cmop_->cmo_reset_need_date;
            lookup = CMO_INDEX_NONE;
        }
    }
    int per = lookup;
    if (lookup == CMO_INDEX_NONE) {
        // Without both dates no period can be worked out; after the message the current period
        // serves.
        if (cmop_->cmo_idx_need_date < 1 || cmop_->cmo_latest_idx_date < 1) {
            cmopars_graded_errdie(cmop_, CM_ERRLEVEL_SERIOUS, "CM_GET_INDEX_VAL: idx_need_date or latest_idx_date = 0 ");
            per = cmop_->cmo_curper;
        } else {
            per = cm_deal_paydate_to_curper(cmop_, cmop_->cmo_idx_need_date);
        }
    }
    // For period 10 and lag 2, p_ is 8; with a first forecast period of 8 the base is 7, so lead_
    // is 1.
    p_ = per - lag_;
    lead_ = p_ - lead_base(cmop_);

    /* Stage 2: index combination. */
    infop = info();
    // A real vector of the index's own takes precedence over the combination; a placeholder does
    // not.
    if (infop->cmi_proxyp && (!infop->cmi_vectp || infop->cmi_vectp->ivect_placeholder)) {
        const int comp = infop->cmi_proxyp->proxy_indexno;
        const double spread = infop->cmi_proxyp->proxy_spread;
        refuse_combination_of_itself(comp);
        // The component goes through the full look-up, closing check included, so a missing one
        // comes back as the default and not as the "not set" mark. A spread of 0.5 on a component
        // of 4.25 gives 4.75.
        const double v = comp == CMO_INDEX_NONE ? 0.0
                                                : cm_get_index_val2(cmop_, comp, CMO_SUBNAME_IAC, nullptr, blkp_, lag_);
        return spread + v;
    }

    /* Stage 3: forecast entry and cells. */
    infop = info();
    own_cells_ = infop->cmi_own_cells != 0;
    vectp_ = infop->cmi_vectp;
    statep_ = &infop->cmi_vstate;
    counterp_ = &infop->cmi_ncells;
    if (infop->cmi_fcastp) {
        // The forecast name is chosen in order: deal and owner under resolution 2, then the
        // subname, then the record flagged as default, or the first record when none is flagged.
        if (cmop_->cmo_index_forecast_resolution == 2 && owner_ && *owner_) {
            fcast_name_ = cmopars_fmt("%s:%s", deal_name(cmop_), owner_);
        } else if (subname_ && *subname_) {
            fcast_name_ = subname_;
        } else {
            const INDEX_FCAST *chosen = infop->cmi_fcastp;
            for (const INDEX_FCAST *fp = infop->cmi_fcastp; fp; fp = fp->fcast_next)
                if (fp->fcast_default) {
                    chosen = fp;
                    break;
                }
            fcast_name_ = chosen->fcast_name;
        }
        if (INDEX_FCAST *fp = cm_subname_to_cmifcast(cmop_, indexno_, fcast_name_.c_str())) {
            counterp_ = &fp->fcast_ncells;
            // A record without a vector leaves the index's own vector and state in use.
            if (fp->fcast_vectp) {
                vectp_ = fp->fcast_vectp;
                statep_ = &fp->fcast_state;
            }
        }
    }
    n_ = vector_cells(vectp_, statep_);
    // With no forecast to read, a far period is treated like the next one, which also keeps it out
    // of the lead test of stage 4.
    if (!has_cells() && lead_ > 1) lead_ = 1;

    /* Stage 4: initial phase or not. */
    const bool early = top_->cmo_idx_mode != 1 && cmop_->cmo_latest_idx_date &&
                       !(cmop_->cmo_idx_mode == 2 && blkp_ && blkp_->pb_coupon == 0.0);
    if (early) return stage_history_or_forecast();
    const bool parent = cmop_->cmo_parent_cmop != nullptr;
    // The deal whose initial values count: the top deal for a child when the top is in mode 1,
    // otherwise the deal itself.
    CMO *initd = parent && top_->cmo_idx_mode == 1 ? top_ : cmop_;
    INDEX_INFO *initp = initd == cmop_ ? info() : cm_deal_index_info(initd, indexno_);
    bool initial;
    // Two or more periods ahead, with both deals already paying from the start, the initial phase
    // is over and no dates need comparing.
    if (lead_ >= 2 && cmop_->cmo_firstpay_curper <= 1 && initd->cmo_firstpay_curper <= 1 &&
        initd->cmo_curper >= initd->cmo_firstpay_curper) {
        initial = false;
    } else if (!cmop_->cmo_latest_idx_date) {
        initial = true;
    } else {
        const int64_t d = initial_need_date(cmop_, blkp_, cmop_->cmo_idx_need_date);
        // The initial phase lasts while the whole months since the index date do not exceed the
        // lag. With an index date of 20240101 and a lag of 1, a need date of 20240215 is 1 month
        // on and initial; 20240301 is 2 months on and not.
        if (blkp_ && initp && initp->cmi_index_date > 0 && (!blkp_->pb_settle_date || parent))
            initial = whole_months(initp->cmi_index_date, d) <= lag_;
        else
            initial = d > 0 && whole_months(cm_curper_to_deal_paydate(initd, 0), d) <= lag_;
    }
    if (!initial && cmop_->cmo_latest_idx_date) return stage_history_or_forecast();
    infop = info();
    INDEX_INFO *usep = initp && initp->cmi_n_init_values >= 1 ? initp : nullptr;
    // A child may use its own initial value when the top deal has none set, but just when the
    // update months fit: the same month, or the child one month behind a top deal whose anchor
    // date lies in its update month.
    if (parent && initp != infop && (!initp || initp->cmi_init_value == kInitUnset) &&
        infop->cmi_init_value != kInitUnset) {
        const int64_t own = cmop_->cmo_latest_cdu_date, theirs = initd->cmo_latest_cdu_date;
        if ((own / 100 == theirs / 100) ||
            (own > 0 && addmo_yyyymmdd(own, 1) / 100 == theirs / 100 &&
             theirs / 100 == initd->cmo_curper_anchor_date / 100))
            usep = infop;
    }
    // Nothing initial to use: go to history or forecast when an index date is known, otherwise to
    // the default.
    if (!usep) return cmop_->cmo_latest_idx_date ? stage_history_or_forecast() : default_value();
    // When cell 0 stands for the present, the forecast's value there goes before the initial
    // value.
    if (cell0() && has_cells()) return vectp_->ivect_values[0];
    const double v = cm_get_init_index_val(cmop_, usep, subname_);
    return v == kInitUnset ? default_value() : v;
}

/* Stage 5: history or forecast. */
double IndexLookup::stage_history_or_forecast()
{
    INDEX_INFO *infop = info();
    hist_end_month_ = cmop_->cmo_idx_hist_end_month;
    bool history = false;
    // Periods beyond the reach of the history, and deals with an instrument kind, do not start
    // from the history; they can still fall back on it below when there are no cells.
    if (lead_ > cmop_->cmo_hist_reach_npers || cmop_->cmo_instrument_kind) {
        history = false;
    } else if (lead_ <= 0) {
        history = infop->cmi_has_history || hist_has_values();
    } else if (cmop_->cmo_hist_reach_npers == 0 || cell0()) {
        // A future period takes history while its month is within the record's end, and that end
        // then replaces the deal-wide one for stage 6.
        history = false;
    } else if (hist_end_month_ && hist_has_values() && period_month(p_) <= month01(hist()->cmih_end_date)) {
        history = true;
        hist_end_month_ = month01(hist()->cmih_end_date);
    }
    // Under cmo_treas_eval an available forecast goes before the history.
    if (history && !(cmop_->cmo_treas_eval && has_cells())) return stage_history_value();
    if (has_cells()) return forecast_cell();
    if (cmop_->cmo_idx_hist_source == 0) {
        if (infop->cmi_has_history) {
            // With neither cells nor a history source, the value wanted is the latest known one,
            // so the period is moved to the current one, or below to the period of the record's
            // last month.
            p_ = cmop_->cmo_curper;
            return stage_history_value();
        }
        if (hist_has_values()) {
            p_ = cm_deal_paydate_to_curper(cmop_, cm_cdu_date_to_deal_paydate(cmop_, month01(hist()->cmih_end_date)));
            return stage_history_value();
        }
        return default_value();
    }
    if (hist_has_values()) {
        const int64_t m = period_month(p_);
        // With a history source, the month must lie within the record; outside it the default is
        // used instead of a carried value.
        if (m >= month01(hist()->cmih_start_date) && m <= month01(hist()->cmih_end_date)) return stage_history_value();
    }
    return default_value();
}

/* A forecast cell by period, or the dated schedule's value. */
double IndexLookup::forecast_cell()
{
    // Periods past the end of the vector keep its last value: a lead of 400 on 360 cells reads
    // cell 359.
    int k = std::min(lead_, n_ - 1);
    if (vectp_->ivect_method != INDEX_VECT_DATED) {
        // For the present or the past the cell is fixed by convention: cell 1 normally, cell 0 for
        // deals that keep the present there, and cell 0 when it is the sole cell.
        if (k <= 0) {
            if (n_ <= 1)
                k = 0;
            else if (cmop_->cmo_use_vindex0 || own_cells_)
                k = cmop_->cmo_first_period_run ? 1 : 0;
            else
                k = 1;
        }
        // Cells are filled on demand up to k before the read; a cell at or below the counter is
        // already there.
        if (has_index_callback(cmop_) && k > *counterp_)
            cm_update_vindex_cell(cmop_, indexno_, vectp_->ivect_values, subname_,
                                  fcast_name_.empty() ? nullptr : fcast_name_.c_str(), k, counterp_);
        return vectp_->ivect_values[k];
    }
    int64_t date;
    if (k > 0) {
        date = cmop_->cmo_idx_need_date;
    } else if (n_ <= 1 || cell0()) {
        /* One day before the second date; a schedule of one date has no
        ** second date, and its only value is that of the first. */
        int y = 0, mo = 0, d = 0;
        date = n_ >= 2 && vectp_->ivect_dates ? add_yyyymmdd_standard(vectp_->ivect_dates[1], -1, 1, 1, &y, &mo, &d)
                                              : (vectp_->ivect_dates ? vectp_->ivect_dates[0] : 0);
    } else {
        // Matches cell 1 of the undated case: the pay date one period after the current one.
        date = cm_curper_to_deal_paydate(cmop_, cmop_->cmo_curper + 1);
    }
    // lead_ already contains the lag, but the dates chosen here do not, so it is taken off now.
    if (lag_) date = addmo_yyyymmdd_valid(date, -lag_);
    return cm_get_index_val_with_schedule(cmop_, info(), vectp_, statep_, date, indexno_, subname_);
}

/* Stage 6: history value. */
double IndexLookup::stage_history_value()
{
    INDEX_INFO *infop = info();
    // Cell 0 answers for the deals that keep the present there, and for an index whose kind has
    // bit 32 or 64.
    if (has_cells() && (cell0() || (infop->cmi_kind & 96))) return vectp_->ivect_values[0];
    if (!cmop_->cmo_curper_anchor_date) return default_value();
    const int64_t m = period_month(p_);
    // With an INSTRUCT function the initial values and messages are passed by, because
    // cmo_hist_idx_val asks the host first.
    if (!cmop_->cmo_instruct_index_fcn) {
        // Without a known end month, in deal mode 0 or for a new issue, an initial value goes
        // before the history; a child reads it from the top deal.
        if (!hist_end_month_ || top_->cmo_deal_mode == 0 || in_new_issue_window(top_)) {
            INDEX_INFO *ip = cmop_->cmo_parent_cmop ? cm_deal_index_info(top_, indexno_) : info();
            if (ip && ip->cmi_n_init_values >= 1) return ip->cmi_init_value;
        }
        infop = info();
        // A month before the history's start, for a period at or before 0, has no history to read,
        // so the initial value is used.
        if (m < cmop_->cmo_idx_hist_start_month && p_ <= 0 && cmop_->cmo_idx_hist_source && infop->cmi_n_init_values >= 1)
            return cm_get_init_index_val(cmop_, infop, subname_);
        const PARS_STATUS &ps = cmop_->cmo_pars_status;
        // The messages are left out outside deal evaluation, when the month is covered by the
        // history or cell 0 applies, in one-period information runs and below the moderate level.
        // This affects just the checks; the history is still read below.
        const bool skip = (ps.cmo_pars_state != CMO_PARS_EXPR && (!ps.cmo_pars_dealfp || ps.cmo_pars_state == CMO_PARS_LOADED)) ||
                          (m >= cmop_->cmo_idx_hist_start_month && (hist_end_month_ >= m || cell0())) ||
                          (cm_cmoenvp(cmop_) && cm_cmoenvp(cmop_)->cmoenv_one_period_info) ||
                          cmopars_errlevel(cmop_) < CM_ERRLEVEL_MODERATE;
        if (!skip) {
            const bool asset_formula = ps.cmo_pars_state == CMO_PARS_CDU && cmop_->cmo_cur_pip;
            if (!cm_idx_given_name(cmop_) && !cmop_->cmo_idx_hist_source && asset_formula) {
                infop = info();
                // A child with an initial value of its own uses it for the asset formula. A deal
                // without a parent, or a child with the value unset, gets the message, and the
                // look-up goes on if that returns.
                if (!cmop_->cmo_parent_cmop || infop->cmi_init_value == kInitUnset) {
                    const std::string msg =
                        cmopars_fmt("Deal %.200s asset %s, formula used index %.100s requires INIT value in CDU",
                                    deal_name(cmop_), cm_pip_name(static_cast<const POOL_INFO *>(cmop_->cmo_cur_pip)),
                                    index_name(cmop_, indexno_));
                    cmopars_graded_errdie(cmop_, CM_ERRLEVEL_MODERATE, msg.c_str());
                } else {
                    return cm_get_init_index_val(cmop_, infop, subname_);
                }
            } else {
                missing_history_messages(m);
            }
        }
    }
    double v = cmo_hist_idx_val(cmop_, indexno_, subname_, m, 0);
    // On a missing value the nearest end of the record is tried: a month after the start takes the
    // last month, an earlier one the first. For a record from 202001 to 202312, 202405 retries
    // with 202312. If that fails too, the default is used.
    if (v < kNoHistory) {
        missing_value_messages(m, v);
        INDEX_HIST *hp = hist();
        if (hp && hp->cmih_max_nindexhist > 0) {
            const int64_t first = month01(hp->cmih_start_date), last = month01(hp->cmih_end_date);
            v = cmo_hist_idx_val(cmop_, indexno_, subname_, m > first ? last : first, 0);
        }
        if (v < kNoHistory) v = default_value();
    }
    return v;
}

/* The INITIAL INDEX and IDX-file messages of stage 6 (values unchanged). */
void IndexLookup::missing_history_messages(int64_t m)
{
    // Three cases by the source of the history: neither a file name nor a source, a source but no
    // file name, and a named IDX file.
    const char *iname = index_name(cmop_, indexno_);
    INDEX_INFO *infop = info();
    if (!cm_idx_given_name(cmop_) && !cmop_->cmo_idx_hist_source) {
        const std::string msg =
            cmop_->cmo_parent_cmop
                ? cmopars_fmt("Deal %.200s requires INITIAL INDEX for %.100s in CDI file to support underlying deal %.200s",
                              deal_name(top_), iname, deal_name(cmop_))
                : cmopars_fmt("Deal %.200s requires INITIAL INDEX for %.100s in CDI file.", deal_name(cmop_), iname);
        // Kept rather than raised, since a value may still be found by the steps that follow.
        keep_init_msg(cmop_, indexno_, msg);
        infop = info();
        if (blkp_ && infop->cmi_init_value != kInitUnset) {
            const std::string m2 = cmopars_fmt("Deal %.200s cannot use INITIAL INDEX for %.100s, need AT keyword for block %.100s ",
                                               deal_name(cmop_), iname, dbgname_from_blockno(cmop_, blkp_->pb_blockno));
            cmopars_graded_errdie(cmop_, CM_ERRLEVEL_MODERATE, m2.c_str());
        }
        return;
    }
    if (!cm_idx_given_name(cmop_)) {
        // Internal history from a different update than the latest does not describe this deal's
        // current state, so no gap is reported from it.
        const bool internal_stale = cmop_->cmo_internal_idx_hist &&
                                    cmop_->cmo_internal_idx_cdu_date != cmop_->cmo_latest_cdu_date;
        if ((cmop_->cmo_idx_hist_source == 2 && !cmop_->cmo_idx_hist_start_month) || indexno_ == CMO_INDEX_UNKNOWN ||
            !cmop_->cmo_idx_hist_start_month || internal_stale)
            return;
        const CMO_INDEXREC *rp = index_rec(cmop_, indexno_);
        // A gap counts as an error just from the month in which the index itself began.
        if (rp && rp->indexrec_start_date >= 1 && m >= rp->indexrec_start_date) {
            const int64_t u = cmop_->cmo_internal_idx_cdu_date;
            const std::string msg =
                cmopars_fmt("For deal %.200s needed %.100s ", deal_name(cmop_), iname) +
                subname_part(subname_, "(\"%.200s\") ") +
                cmopars_fmt("for %ld. INTERNAL_IDX_INFO in CDU file for %04d is not filled properly ", (long)m,
                            (int)(u / 10000 % 100 * 100 + u / 100 % 100));
            cmopars_graded_errdie(cmop_, CM_ERRLEVEL_MODERATE, msg.c_str());
        }
        return;
    }
    // A child that is being parsed leaves a kept message on the top deal; other deals raise theirs
    // directly.
    const bool as_child = cmop_->cmo_parent_cmop && cmop_->cmo_pars_status.cmo_pars_state != CMO_PARS_NONE;
    if (!cmop_->cmo_parent_cmop || !as_child) {
        const std::string msg = cmopars_fmt("For deal %.200s needed %.100s", deal_name(cmop_), iname) +
                                subname_part(subname_, "(\"%.200s\")") +
                                cmopars_fmt(" for %ld. IDX file %.200s is not filled properly ", (long)m,
                                            cm_idx_given_name(cmop_));
        cmopars_graded_errdie(cmop_, CM_ERRLEVEL_MODERATE, msg.c_str());
    } else if (infop->cmi_used != 0 && infop->cmi_used != 3) {
        char *list = cm_missed_init_indexes_msg(cmop_);
        const std::string msg = cmopars_fmt("For deal %.200s not all needed indexes are filled in IDX file %.200s. %.1000s  ",
                                            deal_name(cmop_), cm_idx_given_name(cmop_), list ? list : "");
        // The list belongs to this method and is freed with its terminator counted. The message
        // must be built first, as it copies the text.
        if (list) norvasys_free(list, (int64_t)strlen(list) + 1, &cmop_->cmo_sys, nullptr);
        keep_init_msg(cmop_, indexno_, msg);
    }
}

/* The level-12 messages of a history value that is missing. */
void IndexLookup::missing_value_messages(int64_t m, double v)
{
    if (cmopars_errlevel(cmop_) < CM_ERRLEVEL_EXTENDED) return;
    if (cm_cmoenvp(cmop_) && cm_cmoenvp(cmop_)->cmoenv_one_period_info) return;
    if (cmop_->cmo_dbg_on) return; /* a deal debugged with $_DBG_ON runs on without them */
    const char *iname = index_name(cmop_, indexno_);
    const bool as_child = cmop_->cmo_parent_cmop && cmop_->cmo_pars_status.cmo_pars_state != CMO_PARS_NONE;
    std::string msg;
    // New-deal modes and children being parsed depend on initial values, so their message names
    // the topmost deal, where INITIAL INDEX has to be given.
    if (cmop_->cmo_deal_mode == 0 || cmop_->cmo_deal_mode == 5 || as_child) {
        msg = cmopars_fmt("Deal %.200s: for DEAL_NEW mode IDX file is not filled properly. Need INITIAL INDEX %.100s "
                          "in topmost deal %.200s",
                          deal_name(cmop_), iname, deal_name(top_));
    } else if (cmop_->cmo_idx_hist_source) {
        const bool matching = !cmop_->cmo_internal_idx_hist ||
                              cmop_->cmo_internal_idx_cdu_date == cmop_->cmo_latest_cdu_date;
        const CMO_INDEXREC *rp = index_rec(cmop_, indexno_);
        // When one of these conditions fails, the message stays empty and nothing is raised; the
        // caller still replaces the missing value.
        if (cmop_->cmo_idx_hist_start_month && matching && rp && rp->indexrec_start_date >= 1 &&
            m >= rp->indexrec_start_date && cmop_->cmo_latest_cdu_date >= 20080201) {
            const int64_t u = cmop_->cmo_latest_cdu_date;
            msg = cmopars_fmt(" No value of %.100s", iname) + subname_part(subname_, "(\"%.200s\")") +
                  cmopars_fmt(" provided in INTERNAL_IDX_INFO in %4.4d CDU file for deal %.200s for %ld",
                              (int)(u / 10000 % 100 * 100 + u / 100 % 100), deal_name(cmop_), (long)m);
        }
    } else {
        msg = cmopars_fmt(" Bad value of %.100s read from IDX file: %f for deal %.200s for %ld ", iname, v,
                          deal_name(cmop_), (long)m);
    }
    if (!msg.empty()) cmopars_graded_errdie(cmop_, CM_ERRLEVEL_EXTENDED, msg.c_str());
}

/* Puts the deal's idx_need_date back when the look-up ends. */
class NeedDateKeeper {
public:
    explicit NeedDateKeeper(CMO *cmop) : cmop_(cmop), saved_(cmop->cmo_idx_need_date) {}
    ~NeedDateKeeper() { cmop_->cmo_idx_need_date = saved_; }
    // Not copyable: a second keeper would write the saved date back a second time, at another
    // moment.
    NeedDateKeeper(const NeedDateKeeper &) = delete;
    NeedDateKeeper &operator=(const NeedDateKeeper &) = delete;

private:
    CMO *cmop_;
    int64_t saved_;
};

} // namespace

double cm_get_index_val2(CMO *cmop, int indexno, const char *subname, const char *owner, BLOCK *blkp, int lag)
{
    // Lives outside the block below because the closing message still asks it for the period.
    IndexLookup lookup(cmop, indexno, subname, owner, blkp, lag);
    double v;
    {
        NeedDateKeeper keep(cmop); /* restored on every way out, a raise included */
        v = lookup.run();
    }
    /* Stage 7: closing check. */
    if (v != kNotSet) return v;
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
        // By now the need date is restored; the message takes its date from the look-up's period,
        // not from the deal.
        const std::string msg = cmopars_fmt("CM_GET_INDEX_VAL: For deal %.200s needed %.100s for %ld, but value not set.",
                                            deal_name(cmop), index_name(cmop, indexno),
                                            (long)cm_curper_to_deal_paydate(cmop, lookup.period()));
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str());
    }
    return kDefault;
}

// The subname's own initial value goes before the index's. The result may be CMO_INDEX_INIT_UNSET,
// which callers must test for; cm_get_default_index_val does so and always gives a usable number.
double cm_get_init_index_val(CMO *, const INDEX_INFO *infop, const char *subname)
{
    if (!infop) return kInitUnset;
    if (const INDEX_HIST *hp = find_subname(infop, subname))
        if (hp->cmih_init_val != kInitUnset) return hp->cmih_init_val;
    return infop->cmi_init_value;
}

double cm_get_default_index_val(CMO *cmop, const INDEX_INFO *infop, int indexno, const char *subname)
{
    CMO *topp = top_of(cmop);
    // For a child the top deal's initial value goes before its own; an unset one falls through to
    // the child's record and then to the fixed default.
    if (cmop->cmo_parent_cmop && topp != cmop) {
        if (const INDEX_INFO *tip = cm_deal_index_info(topp, indexno)) {
            const double v = cm_get_init_index_val(topp, tip, subname);
            if (v != kInitUnset) return v;
        }
    }
    const double v = cm_get_init_index_val(cmop, infop, subname);
    return v == kInitUnset ? kDefault : v;
}

BUSINESSDAY *cm_set_default_index_determination_bd_offset(CMO *cmop)
{
    // A missing or empty centre is replaced by NYC and stored on the deal, so later calls find it.
    // An empty string still occupies one byte, which is freed first.
    if (!cmop->cmo_deal_bdcenter || !*cmop->cmo_deal_bdcenter) {
        if (cmop->cmo_deal_bdcenter)
            norvasys_free(cmop->cmo_deal_bdcenter, (int64_t)strlen(cmop->cmo_deal_bdcenter) + 1, &cmop->cmo_sys, nullptr);
        cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", &cmop->cmo_sys, nullptr);
    }
    BDCENTER *centrep = cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, SETUP_BDCENTER_ALLOW_NEW);
    auto *bdp = (BUSINESSDAY *)norvasys_sizemalloc_exact(sizeof(BUSINESSDAY), &cmop->cmo_sys, nullptr);
    bdp->bday_method = BDAY_OFFSET;
    // The offset points two business days back, counted in the centre set up above.
    bdp->bday_ndays = -2;
    bdp->bday_bdcp = centrep;
    // The record is allocated from the deal's memory; cm_get_index_val_with_schedule keeps it in
    // the history record, so it is made once per history there.
    return bdp;
}

double cm_get_index_val_with_schedule(CMO *cmop, INDEX_INFO *infop, INDEX_VECT *vectp, const INDEX_VSTATE *statep,
                                      int64_t date, int, const char *subname)
{
    /* Determination-day adjustment. */
    INDEX_HIST *hp = (!vectp->ivect_determ || cmop->cmo_uses_index_subnames) ? find_subname(infop, subname) : nullptr;
    if (hp) {
        if (hp->cmih_determ_flag) {
            // A known determination day replaces the day of the date: 20240310 with day 25 becomes
            // 20240325.
            if (hp->cmih_determ_day) {
                date = date / 100 * 100 + hp->cmih_determ_day;
            } else {
                // The first look-up fixes the day for later ones: if it asks for 20240315, day 15
                // is stored and later dates in any month are moved to it.
                hp->cmih_determ_day = (uint8_t)(date % 100);
                if (!vectp->ivect_determ && !cmop->cmo_cur_pip && !hp->cmih_determ_bdp)
                    hp->cmih_determ_bdp = cm_set_default_index_determination_bd_offset(cmop);
            }
        }
        if (!vectp->ivect_determ) {
            // The look-back goes before the determination offset; as both move by business days,
            // the order can change the resulting date.
            if (hp->cmih_lookback_bdp) date = cmo_adjust_bday(cmop, date, hp->cmih_lookback_bdp, nullptr, nullptr, nullptr);
            // The default offset is made just when the history defines no determination rule at
            // all and no asset is current.
            if (!hp->cmih_determ_bdp && !cmop->cmo_cur_pip && !hp->cmih_determ_flag && !hp->cmih_determ_defined)
                hp->cmih_determ_bdp = cm_set_default_index_determination_bd_offset(cmop);
            if (hp->cmih_determ_bdp) date = cmo_adjust_bday(cmop, date, hp->cmih_determ_bdp, nullptr, nullptr, nullptr);
        }
    }
    /* Look-up from the remembered position: never past the cells the
    ** vector holds, whatever the override or the remembered position say. */
    const int n = vector_cells(vectp, statep);
    // Must come before the clamp, which needs a highest cell of at least 0; the closing check
    // turns this answer into the default.
    if (n < 1 || !vectp->ivect_dates) return kNotSet;
    int32_t &slot = position_of(cmop, statep);
    int pos = std::clamp((int)slot, 0, n - 1);
    const int64_t *dates = vectp->ivect_dates;
    // Finds the last date not after the one asked, walking from the remembered cell. For dates
    // 20240101, 20240401 and 20240701, 20240515 gives cell 1. The dates must be in ascending
    // order.
    if (date < dates[pos]) {
        int q = pos;
        while (q > 0 && dates[q] > date) q--;
        if (dates[q] <= date) pos = q;
    } else {
        while (pos + 1 < n && dates[pos + 1] <= date) pos++;
    }
    // Saves the cell for this deal and schedule, so look-ups with rising dates go on from here.
    slot = pos;
    return vectp->ivect_values[pos];
}

void cm_update_vindex_cell(CMO *cmop, int indexno, double *values, const char *subname, const char *fcast_name,
                           int cell, int32_t *counterp)
{
    QELM *qp = call_block(cmop);
    if (!qp || !qp->qelm_index_fcn) return;
    // The host's callback may not be called from a cash-flow thread, so the cells must be filled
    // before such a run.
    if (in_cashflow_thread(cmop)) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_UPDATE_VINDEX_CELL: while RUNNING_CF_IN_THREAD", "", "");
        return;
    }
    CMO *topp = top_of(cmop);
    INDEX_INFO *tip = cm_deal_index_info(topp, indexno);
    // For an index the top deal does not use, the counter moves on without asking the host, so the
    // same cell is not requested again.
    if (!tip || tip->cmi_used == 0) {
        *counterp = cell;
        return;
    }
    // Filling works on the top deal's counter, which its child deals share; a cell already fetched
    // for one deal is not asked for again.
    int32_t *ctrp = &tip->cmi_ncells;
    double *cells = values;
    INDEX_VECT *vp = tip->cmi_vectp;
    int limit = cell; /* the highest cell the target holds */
    INDEX_FCAST *fp = nullptr;
    bool fill = true;
    if (tip->cmi_fcastp) {
        // The callback receives just the index and cell numbers, so the host learns the forecast
        // name from the call block; it must be set before the loop.
        snprintf(qp->qelm_index_current_subname, sizeof qp->qelm_index_current_subname, "%s",
                 fcast_name ? fcast_name : "");
        fp = cm_subname_to_cmifcast(topp, indexno, fcast_name ? fcast_name : "");
        if (!fp || !fp->fcast_vectp) {
            tip->cmi_ncells = cell;
            fill = false;
        } else {
            ctrp = &fp->fcast_ncells;
            vp = fp->fcast_vectp;
            cells = vp->ivect_values;
            // The target may be a shorter vector than the caller's, so filling stops at its last
            // cell.
            limit = std::min(cell, (int)vp->ivect_count - 1);
        }
    } else {
        snprintf(qp->qelm_index_current_subname, sizeof qp->qelm_index_current_subname, "%s",
                 subname && *subname ? subname : CMO_SUBNAME_NONAME);
    }
    const CMO_INDEXREC *rp = index_rec(cmop, indexno);
    // Each cell between the counter and the limit is fetched in turn: a counter of 3 and a limit
    // of 6 ask for cells 4, 5 and 6, so no gap is left behind the counter.
    while (fill && *ctrp < limit) {
        const int k = ++*ctrp;
        {
            CmoCallbackFrame frame(cmop);
            cells[k] = qp->qelm_index_fcn(qp, indexno, k);
            frame.done(); /* re-raises an error the host flagged (99) */
        }
        // Must come before the floor, because a comparison with a NaN is false and would let it
        // through.
        cm_refuse_nonfinite(cmop, "QELM_PAY_1PERIOD", "the index callback's value", cells[k]);
        // Passes on the host's word that the vector is a placeholder; stage 2 of the look-up then
        // prefers the index's combination.
        if (qp->qelm_index_fcastp && vp) vp->ivect_placeholder = qp->qelm_index_fcastp->qifc_placeholder;
        if (!cmop->cmo_no_index_floor && rp && cells[k] < rp->indexrec_floor) cells[k] = rp->indexrec_floor;
    }
    // The cells went into the top deal's vector, so a child with its own forecast list gets a
    // copy. It starts after the child's counter, which may be behind the top deal's.
    if (fill && fp && cmop->cmo_parent_cmop && cells != values) {
        const INDEX_INFO *own = cm_deal_index_info(cmop, indexno);
        if (own && own->cmi_fcastp)
            for (int k = *counterp + 1; k <= limit; k++) values[k] = cells[k];
    }
    *counterp = cell;
}

void cm_free_idx_positions(CMO *cmop)
{
    // The size freed is the capacity, not the number of slots in use, to match the allocation in
    // position_of.
    if (cmop->cmo_idx_positions)
        norvasys_free(cmop->cmo_idx_positions, (int64_t)cmop->cmo_idx_positions_cap * (int64_t)sizeof(IDX_POSITION),
                      &cmop->cmo_sys, nullptr);
    // Cleared so that a later look-up starts a new array and a second call frees nothing.
    cmop->cmo_idx_positions = nullptr;
    cmop->cmo_n_idx_positions = cmop->cmo_idx_positions_cap = 0;
}
