/*
** INTERNAL: the standard entry wrapper of public calls that take a deal
** handle. In order: the handle check ("<ENTRY>: bad qelmp" on the no-deal
** fatal path, before any error block is touched), the drop of what the
** statistics keep (every entry but qelm_stats), the reset of the error
** flag and of the deal's last error column, a trap on the deal's error
** block, the outsourcing of the call (an outsourced entry hands the call to
** its slot of the handle's OUTSRC_FCNS; an entry closed to outsourcing is
** refused on an outsourced handle; a blind entry ignores the switch), the
** body.
**
** A caught error (qelm_entry_caught): the trap is restored; a quiet return
** (code 6) gives the failure value at once; the saved no-activity
** assumption settings are put back, the environment's transient flags
** cleared and the run state the call began with restored. Inside an outer
** trap the error is passed on unchanged; at a depth above 0 without one the
** user error callback is called with two arguments and the process ends;
** in the outermost call the error flag is set, the call's temporary buffers
** are given back, the user error callback is called with three arguments
** and the call returns its failure value when the handle asks for failure
** returns (qelm_return_if_error), else the process ends on the fatal path.
*/
#ifndef QELM_WRAPPER_H
#define QELM_WRAPPER_H

#include <cstdio>
#include <cstring>

#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "engine/recording/qelmisr.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

/* ---- The handle check ---- */

/* The handle's deal; a bad handle ends on the fatal path. */
inline CMO *qelm_wrapper_deal(QELM *qelmp, const char *entry)
{
    if (!qelmp || qelmp->qelm_magic != QELM_MAGIC || !qelmp->qelm_cmop) {
        char msg[96];
        snprintf(msg, sizeof msg, "%s: bad qelmp", entry);
        qelm_entry_fatal(msg);
    }
    return qelmp->qelm_cmop;
}

/* ---- One thread at a time (engine/api/qelm_errhooks.cpp) ---- */

/* A deal handle serves one thread at a time. An entry claims the top deal
** of the handle's tree for the calling thread until it returns; a nested
** entry of the same thread, and a worker thread of the tree's own run
** (which holds one of the tree's thread blocks), pass without a claim of
** their own. take() is false when another thread is inside a call: the
** deal is then not touched at all. */
class QelmHandleClaim {
public:
    QelmHandleClaim() = default;
    ~QelmHandleClaim() { release(); }
    QelmHandleClaim(const QelmHandleClaim &) = delete;
    QelmHandleClaim &operator=(const QelmHandleClaim &) = delete;
    bool take(CMO *cmop);
    /* Gives the claim back now (the deal is about to be freed). */
    void release();

private:
    CMO *topp_ = nullptr;
};

/* The refusal of an entry on a handle another thread is inside: the
** message "<ENTRY>: the deal handle is in use by another thread ..." goes
** to the user error callback, and the call returns (its failure value)
** when the handle asks for failure returns; otherwise it ends on the
** fatal path, as a bad handle does. Nothing of the deal is changed. */
void qelm_entry_busy(QELM *qelmp, CMO *cmop, const char *entry);

/* ---- Outsourcing (engine/api/qelm_errhooks.cpp) ---- */

/* An entry's outsourcing: a slot number (0 .. OUTSRC_N_FCNS - 1), or: */
enum { QELM_OUTSRC_CLOSED = -1, QELM_OUTSRC_BLIND = -2 };

/* The lower-case name of the slot's entry as messages spell it; NULL for
** a slot no entry uses. */
const char *qelm_outsrc_slot_name(int slot);
/* The handle's function of the slot; an empty slot (or table) raises
** "OUTSRC function is null in <entry>" on the deal. */
QELM_HOOK_FCN qelm_outsrc_fcn(QELM *qelmp, CMO *cmop, int slot);
/* A slot's function as the entry's own type (the table holds them all
** under one generic type). */
template <class Fn>
Fn qelm_outsrc_cast(QELM_HOOK_FCN fn)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(fn));
}
/* The refusal of an entry closed to outsourcing, raised on the deal. */
[[noreturn]] void qelm_outsrc_closed(CMO *cmop, const char *entry_lc);
/* Slot 12 (no null check) answers with an int: non-zero refuses the mode
** with "QELM_SET_PMT_TO_PMT_MODE not allowed for this type of deal". */
int qelm_outsrc_set_pmt_to_pmt_mode(QELM *qelmp, CMO *cmop, int mode);

/* ---- The call-start hook (engine/api/qelm_errhooks.cpp) ---- */

/* Calls the host's call-start hook for the step, raising on the deal an
** error the hook asked for (handle path); nothing without a hook. */
void qelm_call_start_hook(QELMMISC *miscp, QELM *qelmp, int code);

/* ---- The catch path (engine/api/qelm_errhooks.cpp) ---- */

/* After trap.restore(): returns when the call is to give its failure
** value; otherwise passes the jump on or ends on the fatal path. */
void qelm_entry_caught(QELM *qelmp, CMO *cmop, int run_state, int saved_depth, const norva::CmoJump &j);

/* ---- The frame ---- */

/* Runs the entry (upper case; entry_lc its own name) and returns its
** result, or failval as described above. outsrc is the entry's slot or one
** of QELM_OUTSRC_CLOSED and QELM_OUTSRC_BLIND; for a slot, outsourced(fn)
** calls the slot's function fn with the entry's arguments and gives the
** result. body(cmop) is the entry's own work. */
template <class R, class O, class F>
R qelm_entry_frame(QELM *qelmp, const char *entry, const char *entry_lc, R failval, int outsrc, O &&outsourced,
                   F &&body)
{
    return qelm_entry_guard(entry, [&]() -> R {
        CMO *cmop = qelm_wrapper_deal(qelmp, entry);
        QelmHandleClaim claim;
        if (!claim.take(cmop)) {
            qelm_entry_busy(qelmp, cmop, entry);
            return failval;
        }
        const int run_state = qelmp->qelm_run_state;
        /* What the statistics keep from one call to the next lasts only
        ** until the host calls anything else. */
        if (cmop->cmo_stats_cachep && std::strcmp(entry_lc, "qelm_stats") != 0) cm_stats_cache_results_changed(cmop);
        cm_cmoerrp(cmop)->cmoerr_errflag = 0;
        cmop->cmo_pars_errcol = 0;
        const int isr_level = isr_open_level(qelmp);
        CmoTrap trap(cmop);
        try {
            R r = [&]() -> R {
                if (outsrc != QELM_OUTSRC_BLIND && qelmp->qelm_use_outsrc) {
                    if (outsrc < 0) qelm_outsrc_closed(cmop, entry_lc);
                    return outsourced(qelm_outsrc_fcn(qelmp, cmop, outsrc));
                }
                return body(cmop);
            }();
            trap.end();
            return r;
        } catch (const norva::CmoJump &j) {
            trap.restore();
            /* The quiet return ends the call: its recorded levels close as
            ** a normal return would close them (an error closes them when
            ** it is recorded). */
            if (j.jmpcode == CMO_RETURN_LONGJMP) isr_close_levels(qelmp, isr_level);
            qelm_entry_caught(qelmp, cmop, run_state, trap.saved_depth(), j);
            return failval;
        }
    });
}

/* An entry closed to outsourcing. */
template <class R, class F>
R qelm_standard_call(QELM *qelmp, const char *entry, const char *entry_lc, R failval, F &&body)
{
    auto none = [](QELM_HOOK_FCN) -> R { return R(); };
    return qelm_entry_frame(qelmp, entry, entry_lc, failval, QELM_OUTSRC_CLOSED, none, body);
}

/* An entry blind to outsourcing. */
template <class R, class F>
R qelm_blind_call(QELM *qelmp, const char *entry, const char *entry_lc, R failval, F &&body)
{
    auto none = [](QELM_HOOK_FCN) -> R { return R(); };
    return qelm_entry_frame(qelmp, entry, entry_lc, failval, QELM_OUTSRC_BLIND, none, body);
}

/* An outsourced entry: slot's function cast to Fn and handed to call. */
template <class Fn, class R, class C, class F>
R qelm_outsourced_call(QELM *qelmp, const char *entry, const char *entry_lc, R failval, int slot, C &&call,
                       F &&body)
{
    auto outsourced = [&](QELM_HOOK_FCN fn) -> R { return call(qelm_outsrc_cast<Fn>(fn)); };
    return qelm_entry_frame(qelmp, entry, entry_lc, failval, slot, outsourced, body);
}

#endif
