/*
** Tranche queries of the call interface: a tranche's number by name, its
** class and its used CUSIP, its block description list (owned by the
** handle, remade by each call) and the original notional balance summed
** over that list.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/recording/qelmisr.h"
#include "engine/query/cmoi_blockinfo.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/blocks/cmopars2.h"

namespace {

// Each query hands a lambda to a call wrapper, which supplies the deal and takes a fallback
// result. Two queries also give a second lambda for an outsourced routine, which returns its
// answer through an out pointer. The notional balance is built on the block list query, so it
// remakes the handle's list as a side effect. Both of them use the same residual test before they
// accept tranche 0. The PIK test stands apart: it takes the deal and tranche directly and goes
// through no wrapper.
void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

// Tranche 0 counts as a residual only when slot 0 is filled and has at least one block entry. The
// vector pointer and its count are tested before the slot is read, so a deal without tranches
// gives false.
bool has_residual(CMO *cmop)
{
    return cmop->cmo_vtranches && cmop->cmo_vtranches_n > 0 && cmop->cmo_vtranches[0] &&
           cmop->cmo_vtranches[0]->t_block_list;
}

/* No block entry of the tranche takes a share above 0.00001: the tranche
** holds its blocks whole. */
bool whole_blocks(const TRANCHE *trp)
{
    // One entry above the limit decides for the whole tranche: shares 0 and 0.5 give false, while
    // all zeros or an empty list give true. A stored share of 1.0 also gives false, and the caller
    // then multiplies by it.
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next)
        if (e->trblk_prin_share > 0.00001) return false;
    return true;
}

} // namespace

int qelm_tranchenum(QELM *qelmp, const char *name)
{
    using Slot = void (*)(QELM *, const char *, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_TRANCHENUM", "qelm_tranchenum", -1, OUTSRC_QELM_TRANCHENUM,
                                      [&](Slot fn) {
                                          // Preset so that -1 comes back if the routine leaves the
                                          // result unwritten.
                                          int r = -1;
                                          fn(qelmp, name, &r);
                                          return r;
                                      },
                                      [&](CMO *cmop) {
        // Held in a constant so that the start and end records stay paired, even if the state
        // changes during the look-up.
        const bool recording = qelmp->qelm_run_state > 0 && isr_recording_on(qelmp);
        if (recording) isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_TRANCHENUM, (void *)qelmp, name ? name : "NULL");
        int r;
        if (!name) {
            // A null name is passed on as null, since a std::string cannot be built from a null
            // pointer.
            r = get_tranche_int_choice(cmop, nullptr);
        } else {
            /* The look-up works on a copy: the caller's text is never changed. */
            std::string copy(name);
            r = get_tranche_int_choice(cmop, copy.data());
        }
        if (recording) isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_TRANCHENUM);
        return r;
    });
}

CLASS *qelm_tranche_deal_class(QELM *qelmp, int trancheno)
{
    /* Blind to outsourcing: the class is read from the handle's deal
    ** whatever the handle's switch says. */
    return qelm_blind_call(qelmp, "QELM_TRANCHE_DEAL_CLASS", "qelm_tranche_deal_class", (CLASS *)nullptr,
                           [&](CMO *cmop) -> CLASS * {
                               TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
                               // Class number 0 means the tranche has no class, so it ends here
                               // instead of being looked up.
                               if (!trp || trp->t_classno == 0) return nullptr;
                               return cmo_classno_p(cmop, trp->t_classno);
                           });
}

char *qelm_tr_used_cusip(QELM *qelmp, int trancheno)
{
    return qelm_standard_call(qelmp, "QELM_TR_USED_CUSIP", "qelm_tr_used_cusip", (char *)nullptr,
                              [&](CMO *cmop) -> char * {
                                  return cmoi_tr_used_cusip(cmop, trancheno);
                              });
}

void *qelm_tranche_blocks(QELM *qelmp, int trancheno)
{
    using Slot = void (*)(QELM *, int, void **);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_TRANCHE_BLOCKS", "qelm_tranche_blocks", (void *)nullptr,
                                      OUTSRC_QELM_TRANCHE_BLOCKS,
                                      [&](Slot fn) {
                                          void *r = nullptr;
                                          fn(qelmp, trancheno, &r);
                                          return r;
                                      },
                              [&](CMO *cmop) -> void * {
                                  // The upper bound is inclusive: with 5 tranches, 5 is accepted
                                  // and 6 is bad. Number 0 passes here and is judged by the
                                  // residual test below.
                                  const bool bad = trancheno < 0 || trancheno > qelmp->qelm_ntranches;
                                  const bool no_resid = trancheno == 0 && !has_residual(cmop);
                                  if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0) {
                                      if (bad) fatal(cmop, "QELM_TRANCHE_BLOCKS:  bad tranche#");
                                      if (no_resid)
                                          fatal(cmop, "QELM_TRANCHE_BLOCKS: can't get tranche # 0; deal has no residual");
                                  }
                                  /* Unchecked at a negative error-checking level: no list for a
                                  ** tranche that does not exist. */
                                  if (bad || no_resid) return nullptr;
                                  // The handle's own pointer is passed by address and replaced, so
                                  // a list obtained from an earlier call must not be kept across
                                  // this one.
                                  cmo_make_tranche_block_list(cmop, trancheno, 0, qelmp->qelm_tranche_blocks_opt,
                                                              &qelmp->qelm_tranche_blocksp);
                                  return qelmp->qelm_tranche_blocksp;
                              });
}

double qelm_get_orig_notional_bal(QELM *qelmp, int trancheno)
{
    return qelm_standard_call(qelmp, "QELM_GET_ORIG_NOTIONAL_BAL", "qelm_get_orig_notional_bal", 0.0,
                              [&](CMO *cmop) -> double {
                                  // If these raises come back, the sum still ends at 0.0: either
                                  // no tranche is found, or the block query refuses the same
                                  // number and gives no list to add up.
                                  if (trancheno < 0) fatal(cmop, "QELM_GET_ORIG_NOTIONAL_BAL:  tranche number < 0");
                                  if (trancheno == 0 && !has_residual(cmop))
                                      fatal(cmop, "QELM_GET_ORIG_NOTIONAL_BAL:  cannot get tranche number 0;  deal "
                                                  "has no residual");
                                  if (trancheno > qelmp->qelm_ntranches)
                                      fatal(cmop, "QELM_GET_ORIG_NOTIONAL_BAL:  tranche number > ntranches");
                                  TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
                                  if (!trp) return 0.0;
                                  const auto *bip = static_cast<const BLOCKINFO *>(qelm_tranche_blocks(qelmp, trancheno));
                                  double sum = 0.0;
                                  for (; bip; bip = bip->bi_nextp) {
                                      const BLOCK *blkp = cmo_blockno_p(cmop, bip->bi_blockno);
                                      if (!blkp) continue;
                                      const bool not_notional = blkp->pb_notional_kind == 0 && blkp->pb_coupon_bal_notional_kind == 0;
                                      // For a tranche paid on a notional balance, a block with
                                      // both notional kinds 0 adds nothing. On any other basis the
                                      // block's original notional balance counts whatever its
                                      // kinds are.
                                      double amount = trp->t_py_basis == PY_BASIS_NOTIONAL_BAL && not_notional ? 0.0 : blkp->pb_orig_notional_bal;
                                      // Scaling is decided per tranche, not per entry: once one
                                      // entry holds a share, all are multiplied. Balances of
                                      // 1,000,000 at 0.25 and 400,000 at 0.5 add 250,000 and
                                      // 200,000, giving 450,000.
                                      if (!whole_blocks(trp)) amount *= bip->bi_share[0];
                                      sum += amount;
                                  }
                                  // Written as a test for greater than zero, so a negative sum and
                                  // a NaN both come back as 0.0.
                                  return sum > 0.0 ? sum : 0.0;
                              });
}

int cm_tranche_can_pik(CMO *cmop, TRANCHE *trp)
{
    // Only the first block entry is consulted; later blocks with a different class do not affect
    // the answer. A tranche without blocks, or whose first block has no class, gives 0.
    const BLOCK_REF *first = trp->t_block_list;
    if (!first) return 0;
    const BLOCK *b = cmo_blockno_p(cmop, first->trblk_blockno);
    if (!b || !b->pb_classp) return 0;
    /* Interest kind 4: interest shortfalls earn interest AS_BALANCE. */
    return b->pb_classp->class_shortfalls_earn_int[1] == 4 ? 1 : 0;
}
