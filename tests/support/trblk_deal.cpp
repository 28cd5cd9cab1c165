/*
 * Builds by hand the linked records that the tranche and block functions read, and applies those
 * functions by name. The constructor gives the inherited cmop a new environment, fills zeroed
 * records that the fixture owns, links them by pointer and then hangs them on cmop. A test edits
 * the records in place and uses call(), which gets the number from fcn() and evaluates under the
 * trap.
 */
#include "support/trblk_deal.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace testsupport {

TrBlkDeal::TrBlkDeal(int errchk_level) : OneRecordDeal("", errchk_level)
{
    cmo_free_cmoenvp(cmop, &cmop->cmo_cmoenvp);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_no_optimize = 1;
    cm_init_cmosymbl(cmop);

    for (int t = 0; t < 2; t++) {
        // A deque keeps its elements in place as it grows at the end, so the addresses saved in
        // tr, blk and the links stay good; a vector could move them.
        TRANCHE &x = trs_.emplace_back();
        memset(&x, 0, sizeof x);
        snprintf(x.t_name, sizeof x.t_name, "%s", t == 0 ? "A" : "B");
        x.t_trancheno = (int16_t)(t + 1);
        tr[t] = &x;
        if (t) tr[0]->t_next = &x;
    }
    const double bal[3] = {600, 300, 100}, orig[3] = {1000, 500, 200}, cpn[3] = {5, 7, 4}, prev[3] = {100, 300, 150};
    for (int k = 0; k < 3; k++) {
        BLOCK &b = blocks_.emplace_back();
        memset(&b, 0, sizeof b);
        b.pb_blockno = k + 1;
        // The blocks of A thus sum to 600 of an original 1000, those of B to 300 + 100 = 400 of
        // 700.
        b.pb_trp = k == 0 ? tr[0] : tr[1];
        b.pb_balance = bal[k];
        b.pb_origbal = orig[k];
        b.pb_coupon = b.pb_cur_coupon = cpn[k];
        b.pb_start_bal = prev[k];
        b.pb_counts_for_support = TRANCHE_DECL_RECORD;
        b.pb_stage.stage_indexno = -1;
        b.pb_stage.stage_first_pay_per = 1;
        b.pb_stage.stage_freq_mos = 1;
        b.pb_firstpay_curper = 1;
        b.pb_ndays_accrue_int = 30 + k;
        blk[k] = &b;
        if (k) blk[k - 1]->pb_next = &b;
        BLOCK_REF &e = entries_.emplace_back();
        memset(&e, 0, sizeof e);
        e.trblk_blockno = b.pb_blockno;
        e.trblk_blkp = &b;
        e.trblk_prin_share = e.trblk_int_share = 1.0;
        if (k == 0) {
            tr[0]->t_block_list = &e;
        } else if (k == 1) {
            tr[1]->t_block_list = &e;
        } else {
            entries_[1].trblk_next = &e;
        }
    }
    tr[0]->t_nblocks = 1;
    tr[1]->t_nblocks = 2;
    // Block 3 floats on its own margin 1.25; its second stage, in force, on 1.5.
    blk[2]->pb_is_floater = 1;
    blk[2]->pb_stage.stage_margin.exprdbl_value = 1.25;
    // Copied while stage_nextp is still null, so the second stage ends the chain; copied after the
    // link below, it would point to itself.
    stage2 = blk[2]->pb_stage;
    stage2.stage_margin.exprdbl_value = 1.5;
    blk[2]->pb_stage.stage_nextp = &stage2;
    blk[2]->pb_curstagep = &stage2;

    for (int c = 0; c < 2; c++) {
        CLASS &x = classes_.emplace_back();
        memset(&x, 0, sizeof x);
        snprintf(x.class_name, sizeof x.class_name, "%s", c == 0 ? "ROOT" : "JUN");
        x.class_no = c + 1;
        if (c) classes_[0].class_nextp = &x;
    }
    root = &classes_[0];
    jun = &classes_[1];
    root_blocks_ = {blk[0], blk[1], blk[2]};
    jun_blocks_ = {blk[2]};
    root_subs_ = {jun};
    fractions[0] = 1.0, fractions[1] = 0.5, fractions[2] = 1.0;
    // The classes point into these vectors and into fractions: the vectors must not grow from here
    // on, and a test's change to fractions shows in ROOT at once.
    root->class_vblkp = root_blocks_.data();
    root->class_nblocks = 3;
    root->class_vmember_pct = fractions;
    root->class_vsubp = root_subs_.data();
    root->class_n_subclasses = 1;
    jun->class_vblkp = jun_blocks_.data();
    jun->class_nblocks = 1;
    jun->class_parentp = root;
    for (int k = 0; k < 2; k++) blk[k]->pb_classp = root;
    // Block 3 is in the lists of both classes, but its own class pointer names JUN.
    blk[2]->pb_classp = jun;

    cmop->cmo_first_trp = tr[0];
    cmop->cmo_ntranches = 2;
    cmop->cmo_first_blkp = blk[0];
    cmop->cmo_nblocks = 3;
    cmop->cmo_first_classp = root;
    cmop->cmo_nclasses = 2;
    cmop->cmo_root_classp = root;
    cmop->cmo_curper = 3;
    cmop->cmo_run_first_period = 1;
    cmop->cmo_curdate = 20240325;
}

TrBlkDeal::~TrBlkDeal()
{
    // The records are the test's.
    root->class_vmember_pct = nullptr;
    // Members are destroyed before the base destructor runs, so pointers left on cmop would by
    // then lead to dead records.
    cmop->cmo_first_trp = nullptr;
    cmop->cmo_first_blkp = nullptr;
    cmop->cmo_first_classp = nullptr;
    cmop->cmo_root_classp = nullptr;
    cmop->cmo_ntranches = cmop->cmo_nblocks = 0;
    cmop->cmo_nclasses = 0;
}

int TrBlkDeal::fcn(const std::string &name) const
{
    for (int f = cmop->cmo_fcn_start[CMO_FAMILY_TR]; f < cmop->cmo_fcn_start[CMO_FAMILY_GRP]; f++)
        if (name == cmop->cmo_fcnnames[f]) return f;
    return -1;
}

double TrBlkDeal::call(const std::string &name, std::vector<double> args)
{
    const int f = fcn(name);
    double v = std::numeric_limits<double>::quiet_NaN();
    EXPR e = nullptr;
    jump = trapped([&] {
        if (f < cmop->cmo_fcn_start[CMO_FAMILY_BLK]) {
            // The tr evaluator also takes an expression, here the constant 1. e lives outside the
            // trapped code so that it can be freed after a raise too.
            e = cm_pars_expr_str(cmop, "1");
            v = cm_eval_fcn_tr(cmop, e, f, args.data(), (int)args.size());
        } else {
            v = cm_eval_fcn_blk(cmop, f, args.data(), (int)args.size());
        }
    });
    if (e) free_expr_unlink(e);
    if (jump) v = std::numeric_limits<double>::quiet_NaN();
    return v;
}

} // namespace testsupport
