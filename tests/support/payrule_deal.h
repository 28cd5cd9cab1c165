// Tranches built by hand for the payment-rule tests: each tranche's blocks
// numbered on from the last, linked into the deal's tranche and block lists.
#ifndef TESTS_ENGINE_PARSE_PAYRULE_DEAL_H
#define TESTS_ENGINE_PARSE_PAYRULE_DEAL_H

#include <cstdio>
#include <cstring>
#include <deque>

#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/cmoexpense.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"

namespace payruletest {

struct TrancheSet {
    std::deque<TRANCHE> trs;
    std::deque<BLOCK> blocks;
    std::deque<BLOCK_REF> entries;
    // Adds a tranche of nblocks blocks in the group; sets the deal's counts.
    void add(CMO *cmop, const char *name, int nblocks, int group)
    {
        TRANCHE &t = trs.emplace_back();
        memset(&t, 0, sizeof t);
        snprintf(t.t_name, sizeof t.t_name, "%s", name);
        t.t_trancheno = (int16_t)trs.size();
        t.t_nblocks = nblocks;
        BLOCK_REF **linkp = &t.t_block_list;
        for (int i = 0; i < nblocks; i++) {
            BLOCK &b = blocks.emplace_back();
            memset(&b, 0, sizeof b);
            b.pb_blockno = (int)blocks.size();
            b.pb_trp = &t;
            b.pb_groupno = (int16_t)group;
            if (blocks.size() > 1) blocks[blocks.size() - 2].pb_next = &b;
            BLOCK_REF &e = entries.emplace_back();
            memset(&e, 0, sizeof e);
            e.trblk_blockno = b.pb_blockno;
            e.trblk_blkp = &b;
            *linkp = &e;
            linkp = &e.trblk_next;
        }
        if (trs.size() > 1) trs[trs.size() - 2].t_next = &t;
        cmop->cmo_first_trp = &trs[0];
        cmop->cmo_first_blkp = &blocks[0];
        cmop->cmo_ntranches = (int32_t)trs.size();
        cmop->cmo_nblocks = (int)blocks.size();
    }
    // Takes the tranches out of the deal before it is freed.
    static void detach(CMO *cmop)
    {
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
    }
};

// Gives the deal its own environment and symbols, as rules need.
inline void setup_rules_env(CMO *c)
{
    cmo_free_cmoenvp(c, &c->cmo_cmoenvp);
    c->cmo_cmoenvp = cmo_alloc_cmoenvp(c, nullptr, 0);
    c->cmo_cmoenvp->cmoenv_refcount = 1;
    c->cmo_no_optimize = 1;
    cm_init_cmosymbl(c);
}

// A deal of the rule-section tests: its own environment and symbols, the
// tranches A (one block) and B (two blocks) in group 1 and the classes
// ROOT, SENIOR and SUB in the deal's class list.
inline void setup_rules_deal(CMO *c, TrancheSet &set, std::deque<CLASS> &classes)
{
    setup_rules_env(c);
    set.add(c, "A", 1, 1);
    set.add(c, "B", 2, 1);
    for (const char *name : {"ROOT", "SENIOR", "SUB"}) {
        CLASS &k = classes.emplace_back();
        memset(&k, 0, sizeof k);
        snprintf(k.class_name, sizeof k.class_name, "%s", name);
        k.class_no = (int32_t)classes.size() - 1;
        if (classes.size() > 1) classes[classes.size() - 2].class_nextp = &k;
    }
    c->cmo_first_classp = &classes[0];
}

// Hangs SENIOR and SUB under ROOT (subclasses holds room for two) and makes
// ROOT the deal's root class.
inline void link_root_tree(CMO *c, std::deque<CLASS> &classes, CLASS **subclasses)
{
    classes[1].class_parentp = classes[2].class_parentp = &classes[0];
    subclasses[0] = &classes[1];
    subclasses[1] = &classes[2];
    classes[0].class_vsubp = subclasses;
    classes[0].class_n_subclasses = 2;
    c->cmo_root_classp = &classes[0];
}

// The further items rules name: the hedge SWAP with the legs PAYS (paid by
// the deal) and RECEIVES, the credit enhancements CE1 (with the claim
// bucket BKT) and CE2 and the expense FEE paid by the rules. add() runs
// under the caller's trap; detach() before the deal is freed.
struct RuleItems {
    CREDIT_ENHANCEMENT credits[2] = {};
    CREDIT_ENHANCEMENT *vcred[2] = {&credits[0], &credits[1]};
    void add(CMO *c)
    {
        HEDGE *hp = cm_add_new_hedge(c, "SWAP");
        HEDGE_LEG **tailp = &hp->hedge_legs;
        for (int who : {1, 2}) {
            auto *legp = (HEDGE_LEG *)norvasys_sizemalloc_exact(sizeof(HEDGE_LEG), &c->cmo_sys, nullptr);
            legp->hleg_name = norvasys_cpymalloc(who == 1 ? "PAYS" : "RECEIVES", &c->cmo_sys, nullptr);
            legp->hleg_no = hp->hedge_nlegs++;
            legp->hleg_whopay = who;
            *tailp = legp;
            tailp = &legp->hleg_next;
        }
        if (auto *expp = (EXPENSE *)cm_name_expp(c, "FEE", 1)) expp->exp_declared = 1;
        snprintf(credits[0].cred_name, sizeof credits[0].cred_name, "CE1");
        snprintf(credits[1].cred_name, sizeof credits[1].cred_name, "CE2");
        credits[1].cred_no = 1;
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = 2;
        if (CLAIM_BUCKET *cbp = cm_get_cred_cbtp(c, &credits[0], "BKT", 1))
            cbp->cbt_name = norvasys_cpymalloc("BKT", &c->cmo_sys, nullptr);
    }
    void detach(CMO *c)
    {
        for (CREDIT_ENHANCEMENT &k : credits) {
            auto *b = (CLAIM_BUCKET *)k.cred_claim_buckets;
            while (b) {
                CLAIM_BUCKET *n = b->cbt_next;
                norvasys_free(b->cbt_name, 0, &c->cmo_sys, nullptr);
                norvasys_free(b, 0, &c->cmo_sys, nullptr);
                b = n;
            }
            k.cred_claim_buckets = nullptr;
        }
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = 0;
    }
};

} // namespace payruletest

#endif
