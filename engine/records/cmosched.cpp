/*
** SCHEDULE records: the base-file record declares a dated series of values
** (header, keyword lines, value lines); the update-file record switches a
** declared schedule's TRIGGER mark and sets its shortfall amount.
**
** Values are gathered in two work vectors of CMO_SCHED_WORK_SIZE entries and
** copied into vectors of exactly the schedule's length. Every value, those
** REPEAT adds included, counts against CMO_MAX_SCHED_VALUES, so the work
** vectors are never overrun. A DITTO schedule shares the vectors of the
** schedule before it (sched_is_ditto) and never frees them.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/load/cmowrmem.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "sys/cmodates.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

// Callers carry on as though this does not return: Work::add(), for one, writes to the vectors
// right after its limit check.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// The position in this list is the case number in cm_pars_sched(): TRIGGER is 2, SPAN is 7. A new
// word therefore goes before the nullptr, or the cases must be renumbered.
const char *const schedhead_list[] = {"PACGEN", "JUMPZGEN", "TRIGGER", "SHORTFALL", "VALUES", "DECLARE",
                                      "DITTO",  "SPAN",     "SHIFTINT", "SHIFTR",   nullptr};
const char *const shortfall_list[] = {"ON", "ACCRUE", "OFF", nullptr};
const char *const valtest_list[] = {"TEST", "OK", "UPDOWN", nullptr};

enum { RULE_SHIFT = 9160, RULE_SHIFTR = 9161 };

/* The two work vectors of one schedule, in deal memory, released on every way out. */
struct Work {
    /* Made through the plain constructor, so that a raise on the second
    ** request still runs the destructor for the first. */
    explicit Work(CMO *cmop) : Work(cmop, 0)
    {
        /* Both are asked for without a raise, then checked: a raise out of
        ** the constructor runs no destructor. */
        NORVASYS quiet = cmop->cmo_sys;
        // Only the local copy loses its error function; the deal's own handler stays in place for
        // later requests.
        quiet.norvasys_errfcn = nullptr;
        dates = (long *)norvasys_sizemalloc_exact(CMO_SCHED_WORK_SIZE * (int64_t)sizeof(long), &quiet, nullptr);
        vals = (double *)norvasys_sizemalloc_exact(CMO_SCHED_WORK_SIZE * (int64_t)sizeof(double), &quiet, nullptr);
        if (!dates || !vals) {
            // Frees whichever vector did arrive. Both pointers are null afterwards, so a
            // destructor run that follows finds nothing left to free.
            release();
            fatal(cmop, "Out of memory for the schedule work vectors");
        }
    }
    void release()
    {
        if (dates) norvasys_free(dates, 0, &cmop_->cmo_sys, nullptr);
        if (vals) norvasys_free(vals, 0, &cmop_->cmo_sys, nullptr);
        dates = nullptr;
        vals = nullptr;
    }
    ~Work() { release(); }
    // A copy would hold the same two pointers, and both destructors would free them.
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
    /* One more value; the limit holds for every way a value is added. */
    void add(long date, double value)
    {
        // The check comes before the writes, so the highest index used is CMO_MAX_SCHED_VALUES -
        // 1.
        if (n >= CMO_MAX_SCHED_VALUES) fatal(cmop_, "Schedule length exceeds maximum allowed.");
        dates[n] = date;
        vals[n] = value;
        n++;
    }
    long *dates = nullptr;
    double *vals = nullptr;
    // Count of values and index of the next free entry at once; the latest date is dates[n - 1],
    // which exists only when n is above 0.
    int n = 0;

private:
    Work(CMO *cmop, int) : cmop_(cmop) {}
    CMO *cmop_;
};

// A '!' as the first character after blanks starts the next record. Nothing further is read here,
// so that line is still the current one for whoever parses the next record.
bool record_line(CMO *cmop)
{
    const char *p = cmopars_skip_space(cmop);
    return *p == '!';
}

/* Reads the next line; the end of the file inside a schedule is fatal. */
void next_line(CMO *cmop)
{
    if (cm_rdrec_v3(cmop, 1, 3, nullptr)) fatal(cmop, "End of CDI file while reading a schedule");
}

// Both a number outside 0 to cmo_max_groupno and an empty table entry count as a missing group.
// Callers use the result without testing it.
GROUP *group_or_die(CMO *cmop, int g)
{
    GROUP *gp = (cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno) ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) cm_group_errdieno(cmop, g);
    return gp;
}

/* SHIFTINT / SHIFTR: the group names this schedule. */
void shift_keyword(CMO *cmop, SCHED *sp, bool reduction)
{
    sp->sched_ruletype = reduction ? RULE_SHIFTR : RULE_SHIFT;
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = group_or_die(cmop, g);
    // The reference picks the group field once, so the tests and the store below serve both
    // keywords. Zero in the field means that no schedule has claimed the group yet.
    int32_t &slot = reduction ? gp->group_shiftr_schedno : gp->group_shift_schedno;
    // Naming the same group twice within one schedule is harmless and passes without a report.
    if (slot == sp->sched_no) return;
    if (slot != 0 && cmopars_errlevel(cmop) >= 1)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt(reduction ? "Can't have two SHIFTR schedule for group %d"
                                                    : "Can't have two SHIFTINT schedule for group %d",
                                          g)
                                  .c_str());
    slot = sp->sched_no;
}

/* The payment day of the deal for a date (0 not known yet). */
int pay_day(CMO *cmop) { return cmop->cmo_deal_pay_dd; }

/* Skips the value list of a schedule that is not read. */
void skip_schedule(CMO *cmop)
{
    bool span = false;
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return;
        if (record_line(cmop)) return;
        const char *p = cmopars_skip_space(cmop);
        if (!strncmp(p, "SPAN", 4)) span = true;
        // In an explicit list a line starts with its date, so a leading 999 can close the list.
        // Under SPAN a line holds just a value, and 999500.00 would match as well, so there only
        // the next record or the end of the file stops the skip. read_values() follows the same
        // rule.
        if (!span && !strncmp(p, "999", 3)) return;
    }
}

// Filled by the SPAN keyword line. Dates are yyyymmdd, step is in months, and repeat is how many
// values back the REPEAT fill copies from, with 0 for no fill.
struct Span {
    bool on = false;
    long start = 0, end = 0;
    int step = 0;
    int repeat = 0;
};

/* One date of an explicit value line, snapped to the deal's payment day. */
long value_date(CMO *cmop, const Work &w)
{
    const int kind = pars_typint(cmop, 0);
    const int freq = cmop->cmo_dealclock.dealclock_payfreq > 0 ? cmop->cmo_dealclock.dealclock_payfreq : 1;
    long date;
    if (kind != PARS_TYP_DATE && kind != PARS_TYP_DOUBLE && kind != PARS_TYP_EXPR) {
        if (kind < 0 || kind > CMO_MAX_SCHED_VALUES) fatal(cmop, "Bad schedule date.");
        // A plain integer is a month count in which the payment frequency itself stands for the
        // first payment date. With a first payment of 20240115 and a frequency of 3, 3 gives
        // 20240115 and 6 gives 20240415. These dates skip the payment day test below.
        date = (long)addmo_yyyymmdd(cmop->cmo_dealclock.dealclock_firstpay_date, kind - freq);
        (void)w;
        return date;
    }
    date = (long)pars_date_chk_errlevel(cmop, 0);
    const int dd = (int)(date % 100);
    const int pdd = pay_day(cmop);
    // A later day is pulled back to the payment day: 20240325 with payment day 15 becomes
    // 20240315. A payment day still at 0 also lands here, since every real day exceeds it, and is
    // reported instead.
    if (dd > pdd) {
        if (pdd == 0) cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Schedules must appear after payment rules.");
        else date = date - dd + pdd;
    } else if (dd < pdd) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Schedule DD must not be before pay DD.");
    }
    return date;
}

/* Values from the first non-keyword line to the end of the list. */
void read_values(CMO *cmop, SCHED *sp, Work &w, const Span &span)
{
    // Gap that the dates must keep, counted as 30 per month; the second date sets it.
    int ref_gap = 0;
    for (;;) {
        if (record_line(cmop)) break;
        const char *p = cmopars_skip_space(cmop);
        if (!span.on && !strncmp(p, "999", 3)) break;
        if (*p) {
            long date;
            if (span.on) {
                date = w.n == 0 ? span.start : (long)addmo_yyyymmdd(w.dates[w.n - 1], span.step);
            } else {
                date = value_date(cmop, w);
                if (w.n >= 1) {
                    const int gap = modiff_yyyymmdd(date, w.dates[w.n - 1]) * 30;
                    if (w.n == 1) {
                        ref_gap = gap;
                    } else if (w.n == 2 && ref_gap == 60 && gap == 30) {
                        // A first gap of two months followed by one of one month is accepted as a
                        // monthly series, as in 20240115, 20240315, 20240415. The first date is
                        // moved on by 30 days and the expected gap becomes 30.
                        w.dates[0] = (long)add_yyyymmdd_valid(w.dates[0], 30);
                        ref_gap = 30;
                    } else if (gap != ref_gap) {
                        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Schedule dates must be exactly periodic.");
                        // Taking over the new gap keeps a single change of rhythm from being
                        // reported again on every later line.
                        ref_gap = gap;
                    }
                }
            }
            if (w.n >= 1 && date <= w.dates[w.n - 1])
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Schedule dates must always ascend");
            // Must follow the date handling: on an explicit line value_date() has already consumed
            // the date, and the value comes next.
            const double value = pars_dbl(cmop);
            if (span.on && pars_data_remains(cmop)) fatal(cmop, "Bad data follows SPAN schedule value");
            w.add(date, value);
            if (value > 0) sp->sched_last_pos_date = date;
        }
        next_line(cmop);
    }
    if (!span.on) return;
    if (span.repeat > 0) {
        // Fills up to the SPAN end from values already stored, copies included. With REPEAT 3 and
        // the values 10 and 20, the third is 0 because fewer than three exist, and the series goes
        // on 10, 20, 0. Without a first value there is nothing to extend.
        while (w.n > 0 && w.dates[w.n - 1] < span.end) {
            const long date = (long)addmo_yyyymmdd(w.dates[w.n - 1], span.step);
            const double value = w.n >= span.repeat ? w.vals[w.n - span.repeat] : 0.0;
            w.add(date, value);
            if (value > 0) sp->sched_last_pos_date = date;
        }
    }
    // Catches both too few values and a step that jumps past the end. An empty list passes and is
    // dealt with in finish().
    if (w.n > 0 && w.dates[w.n - 1] != span.end)
        fatal(cmop, cmopars_fmt("Schedule disagrees with SPAN.  Schedule \"%s\" values end on %ld, but SPAN said %ld",
                                cm_longname(sp->sched_name), w.dates[w.n - 1], span.end));
}

void finish(CMO *cmop, SCHED *sp, Work &w)
{
    if (w.n == 0) {
        if (cmopars_errlevel(cmop) > 9)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("Schedule \"%s\" is declared with no values", cm_longname(sp->sched_name)).c_str());
        // One dummy entry keeps the length at 1 or more, so the w.n - 1 indexes below are valid.
        w.add(0, 0.0);
    }
    int nonpos = 0;
    for (int i = 0; i < w.n; i++)
        if (!(w.vals[i] > 0)) nonpos++;
    // A single non-positive value in last place is taken as the normal close and does not count.
    // 100, 50, 0 leaves the mark off; 100, 0, 50 and 100, 0, 0 set it.
    sp->sched_has_zero = nonpos >= 2 || (nonpos == 1 && w.vals[w.n - 1] > 0);
    sp->sched_nvals = w.n;
    sp->sched_vdates = (long *)norvasys_sizemalloc_exact(w.n * (int64_t)sizeof(long), &cmop->cmo_sys, nullptr);
    sp->sched_vvals = (double *)norvasys_sizemalloc_exact(w.n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    if (!sp->sched_vdates || !sp->sched_vvals) fatal(cmop, "Out of memory for a schedule");
    memcpy(sp->sched_vdates, w.dates, w.n * sizeof(long));
    memcpy(sp->sched_vvals, w.vals, w.n * sizeof(double));
    // Later than any real yyyymmdd date, so the last value stays open-ended. The shortfall end
    // date is taken after this and gets the same open end.
    if (sp->sched_ruletype == RULE_SHIFT || sp->sched_ruletype == RULE_SHIFTR) sp->sched_vdates[w.n - 1] = 99999999;
    if (sp->sched_shortfall_mode != 0) sp->sched_shortfall_enddate = sp->sched_vdates[w.n - 1];
}

SCHED *new_schedule(CMO *cmop, long number)
{
    SCHED *sp = cmopars_zalloc<SCHED>(cmop);
    // Walking the link fields themselves lets the first schedule and later ones be appended by the
    // same store.
    SCHED **tailp = &cmop->cmo_vsched;
    while (*tailp) tailp = &(*tailp)->sched_next;
    *tailp = sp;
    sp->sched_no = ++cmop->cmo_nschedules;
    // A schedule given by number must be exactly the next one: after four schedules only 5 is
    // accepted. A new name is handed that number by the caller.
    if (number != sp->sched_no) fatal(cmop, "Schedule # is out of sequence");
    return sp;
}

} // namespace

// Clearing the pointers and the count makes a second call harmless. Once an owner's vectors are
// freed, a DITTO schedule sharing them holds stale pointers until it has been passed through here
// too.
void cm_free_sched_vectors(CMO *cmop, SCHED *sp)
{
    if (!sp->sched_is_ditto) {
        if (sp->sched_vdates) norvasys_free(sp->sched_vdates, 0, &cmop->cmo_sys, nullptr);
        if (sp->sched_vvals) norvasys_free(sp->sched_vvals, 0, &cmop->cmo_sys, nullptr);
    }
    sp->sched_vdates = nullptr;
    sp->sched_vvals = nullptr;
    sp->sched_nvals = 0;
}

SCHED *cm_pars_sched(CMO *cmop, SCHED *prevp)
{
    /* Schedules handed over by the host: each is read in place of the
    ** placeholder, which is met again after it until none is left. */
    if (cm_wrmem_reads_instruct_schedules(cmop) && cm_wrmem_schedule_record(cmop)) {
        skip_schedule(cmop);
        return nullptr;
    }
    /* Identify. */
    char *name = pars_maybe_string(cmop);
    // The name is needed for messages and comparisons until late in the function, so it is freed
    // by scope on each of the returns. It is null for a schedule given by number.
    struct NameGuard {
        CMO *cmop;
        char *p;
        ~NameGuard()
        {
            if (p) norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
        }
    } name_guard{cmop, name};
    long number;
    SCHED *sp = nullptr;
    if (name) {
        const int found = get_sched_int_choice(cmop, name);
        number = found > 0 ? found : cmop->cmo_nschedules + 1;
        if (found > 0) sp = cmo_schedno_p(cmop, found);
    } else {
        number = (long)pars_longint(cmop);
    }
    /* Skip by qualifier. */
    const bool pricing = pars_maybe_word(cmop, "PRICING");
    const bool seasoned = !pricing && (pars_maybe_word(cmop, "SEASONED") || pars_maybe_word(cmop, "CLOSING"));
    const int mode = cmop->cmo_deal_mode;
    if (mode < 0 || mode > 7) fatal(cmop, "Bad S mode");
    // Mode 0 leaves out SEASONED and CLOSING schedules, modes 1 to 7 leave out PRICING ones, and
    // an unqualified schedule is read in all modes. This is decided before new_schedule(), so a
    // skipped schedule uses up no number. Returning prevp keeps the last schedule read available
    // for a later DITTO.
    if ((mode == 0 && seasoned) || (mode >= 1 && pricing)) {
        skip_schedule(cmop);
        return prevp;
    }
    // State 'c' marks an entry that exists but still awaits its declaration, and this call fills
    // it in. Any other state means a repeat, which, if the report returns, becomes a new schedule
    // under the next number.
    if (sp && sp->sched_decl_state != 'c') {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("Schedule \"%s\" defined more than once", name).c_str());
        sp = nullptr;
        number = cmop->cmo_nschedules + 1;
    }
    if (!sp) {
        sp = new_schedule(cmop, number);
        if (name) cm_glue_itemname(cmop, sp->sched_name, CMO_NAME_MAX_LEN, 1, name, "");
    }
    // Drops the 'c' state, so another declaration of the same name is caught above.
    sp->sched_decl_state = 0;
    sp->sched_valtest = 0;
    const std::string nm = name ? name : "";
    if (nm == "SHIFT%" || nm == "PREPAY%") {
        sp->sched_ruletype = RULE_SHIFT;
        group_or_die(cmop, 0)->group_shift_schedno = sp->sched_no;
        if (sp->sched_no != 1) fatal(cmop, "Shifting interest schedule SHIFT% must be first schedule in CDI.");
    } else if (nm == "SHIFTR%") {
        sp->sched_ruletype = RULE_SHIFTR;
        group_or_die(cmop, 0)->group_shiftr_schedno = sp->sched_no;
        if (sp->sched_no != 2)
            fatal(cmop, "Shifting interest reduction schedule SHIFTR% must be second schedule in CDI.");
    }
    sp->sched_groupno = cm_pars_maybe_group(cmop);
    /* Keyword lines. */
    Span span;
    for (;;) {
        next_line(cmop);
        if (record_line(cmop)) break;
        cmopars_skip_space(cmop);
        const int kw = pars_ith_name_from_list2(cmop, schedhead_list, 0, 0, 0, -1);
        // The line that matched no keyword stays current, and read_values() starts on it without
        // reading another.
        if (kw < 0) break;
        switch (kw) {
        case 2: sp->sched_trigger = 1; break;
        case 3: sp->sched_shortfall_mode = pars_ith_name_from_list2(cmop, shortfall_list, 0, 1, 0, 0); break;
        case 4: sp->sched_valtest = (unsigned char)pars_ith_name_from_list2(cmop, valtest_list, 0, 1, 0, 0); break;
        case 5: sp->sched_declare = 1; break;
        case 6:
            if (!prevp) fatal(cmop, "Can't DITTO 1st schedule");
            // The pointers are shared, not copied. Settings taken from prevp override keywords
            // given earlier in this record, while TRIGGER, the rule type and the group remain this
            // schedule's own. The return skips the work vectors and finish() altogether.
            sp->sched_nvals = prevp->sched_nvals;
            sp->sched_vdates = prevp->sched_vdates;
            sp->sched_vvals = prevp->sched_vvals;
            sp->sched_last_pos_date = prevp->sched_last_pos_date;
            sp->sched_valtest = prevp->sched_valtest;
            sp->sched_declare = prevp->sched_declare;
            sp->sched_shortfall_mode = prevp->sched_shortfall_mode;
            sp->sched_shortfall_enddate = prevp->sched_shortfall_enddate;
            sp->sched_is_ditto = 1;
            return sp;
        case 7:
            span.on = true;
            span.start = (long)pars_date_chk_errlevel(cmop, 0);
            span.end = (long)pars_date_chk_errlevel(cmop, 0);
            span.step = cmop->cmo_dealclock.dealclock_payfreq > 0 ? cmop->cmo_dealclock.dealclock_payfreq : 1;
            if (pars_maybe_word(cmop, "STEP")) span.step = (int)pars_longint(cmop);
            if (pars_maybe_word(cmop, "REPEAT")) span.repeat = (int)pars_longint(cmop);
            // A step below 1 would keep the dates from moving forward, and the REPEAT fill could
            // never reach the SPAN end.
            if (span.step < 1) fatal(cmop, "Bad data follows SPAN schedule value");
            break;
        case 8: shift_keyword(cmop, sp, false); break;
        case 9: shift_keyword(cmop, sp, true); break;
        default: break; /* PACGEN, JUMPZGEN */
        }
    }
    Work w(cmop);
    read_values(cmop, sp, w, span);
    finish(cmop, sp, w);
    return sp;
}

// Both lines are optional, but TRIGGER must come before SHORTFALL. After each match the next line
// is read, so the following test, or the caller, sees a fresh line. The end of the file is no
// error here.
void cm_cdu_pars_sched(CMO *cmop)
{
    const long n = (long)pars_longint(cmop);
    if (n < 1 || n > cmop->cmo_nschedules) cm_sched_errdieno(cmop, (int)n);
    SCHED *sp = cmo_schedno_p(cmop, (int)n);
    if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return;
    if (pars_maybe_word(cmop, "TRIGGER")) {
        sp->sched_trigger = 1;
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return;
    }
    if (pars_maybe_word(cmop, "SHORTFALL")) {
        sp->sched_shortfall_amt = pars_dbl(cmop);
        cm_rdrec_v3(cmop, 1, 3, nullptr);
    }
}
