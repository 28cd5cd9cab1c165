// Tranches and expenses a host adds to a loaded deal through the
// additional-information request (code 236, 301 a tranche, 302 an expense,
// 100 the removal of everything added), on tests/data/addl/: two bonds A
// and B under SENIOR, SUB and ROOT, and the two manager fees SEN_MGT and
// SUB_MGT paid by the rules, each in a PAY part of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/workers/cmoisubs_addl.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"

namespace {

// The fixture opened at issue with the collateral and expense pseudo
// tranches (an added group then gets its collateral tranche too),
// room for two added tranches, two added expenses and one added group.
void room_for_additions(QELMMISC *m)
{
    m->qelmmisc_make_collat_tranche = 1;
    m->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] = 2;
    m->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] = 2;
    m->qelmmisc_alteruse.altu_max_n_addl_groups = 1;
}

struct AddlDeal : testsupport::FixtureDeal {
    explicit AddlDeal(const char *deal = "TEST1")
        : FixtureDeal("addl", deal, 0, 20200130, nullptr, nullptr, room_for_additions)
    {
    }
    // Code 236 with the number and the name; the request's own result.
    int ask(int addl_info_no, const char *name = nullptr)
    {
        QELM_ADDL_INFO &b = *h->qelm_addl_infop;
        testsupport::fresh_addl_block(b);
        b.inpval_str = const_cast<char *>(name);
        return qelm_addl_info(h, QELMADDLINFO_SET_ADDL_ENTITY, addl_info_no);
    }
    int retval() const { return h->qelm_addl_infop->retval_int; }
    std::string retstr() const
    {
        const char *s = h->qelm_addl_infop->retval_str;
        std::string m = s ? s : "";
        const size_t at = m.find(", (at time ");
        return at == std::string::npos ? m : m.substr(0, at);
    }
    TRANCHE *tranche(const char *name) const { return get_tranche_trp_choice(c, name); }
    CLASS *klass(const char *name) const { return get_class_classp_choice(c, name); }
    EXPENSE *expense(const char *name) const
    {
        for (EXPENSE *e = c->cmo_first_expp; e; e = e->exp_next)
            if (strcmp(cm_longname(e->exp_name), name) == 0) return e;
        return nullptr;
    }
    // Each PAY part of the deal's rules: its method, and for a hook the
    // kind of its entry and the entry's item name.
    std::vector<std::string> pay_parts() const
    {
        std::vector<std::string> v;
        cm_for_each_payrule(c, [&](PAY_RULE *rp) {
            for (PAY_RULE_PART *pp = rp->pr_pay; pp; pp = pp->prp_next) {
                std::string s = std::to_string(pp->prp_kind);
                if (pp->prp_kind == CMO_PAY_XDRF_ADDLX) {
                    auto *ep = static_cast<CMO_ADDLX *>(pp->prp_segs[0]->prap_item);
                    s += ep->cmoaddlx_kind == CMO_ADDLX_TRANCHE
                             ? std::string(" tranche ") + static_cast<TRANCHE *>(ep->cmoaddlx_entity)->t_name
                             : std::string(" expense ") + static_cast<EXPENSE *>(ep->cmoaddlx_entity)->exp_name;
                }
                v.push_back(s);
            }
            return true;
        });
        return v;
    }
    int entries() const
    {
        int n = 0;
        for (CMO_ADDLX *ep = c->cmo_addlx_list; ep; ep = ep->cmoaddlx_next) n++;
        return n;
    }
};

// The deal's PAY parts as read: the principal, then the two fees (EXPENSE,
// 21) in a rule of their own.
std::vector<std::string> parsed_parts(const AddlDeal &d) { return d.pay_parts(); }

TEST(AddedItemsOnADeal, ATrancheIsMadeUnderRootHookedAfterSenMgtAndRemoved)
{
    AddlDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    const int ntr = c->cmo_ntranches, nbl = c->cmo_nblocks, ncl = c->cmo_nclasses;
    ASSERT_EQ(ntr, c->cmo_ntranches_as_parsed);
    CLASS *root = c->cmo_root_classp;
    ASSERT_NE(root, nullptr);
    const int root_subs = root->class_n_subclasses, root_blocks = root->class_nblocks;
    const std::vector<std::string> before = parsed_parts(d);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(before[0], "2");
    ASSERT_EQ(before[1], "21");
    ASSERT_EQ(before[2], "21");

    // A check call answers 1 and makes nothing.
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE), 0) << d.msg();
    EXPECT_EQ(d.retval(), 1);
    EXPECT_EQ(c->cmo_ntranches, ntr);

    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, "SSX"), 0) << d.msg();
    EXPECT_EQ(d.retval(), ntr + 1) << d.retstr();
    TRANCHE *trp = d.tranche("SSX");
    ASSERT_NE(trp, nullptr);
    EXPECT_EQ(trp->t_trancheno, ntr + 1);
    EXPECT_EQ(c->cmo_ntranches, ntr + 1);
    EXPECT_EQ(c->cmo_nblocks, nbl + 1);
    EXPECT_EQ(c->cmo_nclasses, ncl + 1);
    EXPECT_EQ(c->cmo_n_addl_tranches, 1);
    // One block of no balance; the tranche by number in the deal's vector.
    ASSERT_NE(trp->t_block_list, nullptr);
    EXPECT_EQ(trp->t_block_list->trblk_next, nullptr);
    const BLOCK *blkp = cmo_blockno_p(c, trp->t_block_list->trblk_blockno);
    ASSERT_NE(blkp, nullptr);
    EXPECT_EQ(blkp->pb_origbal, 0.0);
    EXPECT_EQ(c->cmo_vtranches[ntr + 1], trp);
    // The pseudo class of the same name, the last sub-class of ROOT.
    CLASS *cp = d.klass("SSX");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->class_parentp, root);
    ASSERT_EQ(root->class_n_subclasses, root_subs + 1);
    EXPECT_EQ(root->class_vsubp[root_subs], cp);
    EXPECT_EQ(c->cmo_root_classp, root);
    // The handle sees the new tranche.
    EXPECT_EQ(d.h->qelm_ntranches, ntr + 1);
    ASSERT_GE(d.h->qelm_vtr_n, ntr + 2);
    EXPECT_STREQ(d.h->qelm_vtr_name[ntr + 1], "SSX");
    EXPECT_STREQ(d.h->qelm_vtr_name[1], "A");
    // Hooked after SEN_MGT's part, before SUB_MGT's.
    std::vector<std::string> want = before;
    want.insert(want.begin() + 2, "24 tranche SSX");
    EXPECT_EQ(d.pay_parts(), want);
    // The entry's own rules: interest, shortfall and balance of the class,
    // the balance held to the entry's schedule; no source lines.
    ASSERT_EQ(d.entries(), 1);
    CMO_ADDLX *ep = c->cmo_addlx_list;
    EXPECT_EQ(ep->cmoaddlx_entity, trp);
    ASSERT_NE(ep->cmoaddlx_rules, nullptr);
    int parts = 0, sched_args = 0;
    for (PAY_RULE *rp = ep->cmoaddlx_rules; rp; rp = rp->pr_next)
        for (PAY_RULE_PART *pp = rp->pr_pay; pp; pp = pp->prp_next) {
            parts++;
            EXPECT_EQ(pp->prp_line, -1);
            for (int s = 0; s < pp->prp_nsegs; s++)
                for (PAY_RULE_ARG *ap = pp->prp_segs[s]; ap; ap = ap->prap_next)
                    if (ap->prap_code == PRAP_ARGKEY_BASE + 32) {
                        sched_args++;
                        EXPECT_EQ(ap->prap_item, ep);
                    }
        }
    EXPECT_EQ(parts, 3);
    EXPECT_EQ(sched_args, 1);

    // A taken name is refused with the adder's message; the request succeeds.
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, "A"), 0) << d.msg();
    EXPECT_EQ(d.retval(), 0);
    EXPECT_EQ(d.retstr(), "failed to create addl tranche \"A\" - name already used");
    EXPECT_EQ(c->cmo_n_addl_tranches, 1);

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "second removal" : "removal");
        ASSERT_EQ(d.ask(SET_ADDL_ENTITY_REMOVE), 0) << d.msg();
        EXPECT_EQ(c->cmo_ntranches, ntr);
        EXPECT_EQ(c->cmo_nblocks, nbl);
        EXPECT_EQ(c->cmo_nclasses, ncl);
        EXPECT_EQ(c->cmo_n_addl_tranches, 0);
        EXPECT_EQ(d.tranche("SSX"), nullptr);
        EXPECT_EQ(d.klass("SSX"), nullptr);
        EXPECT_EQ(root->class_n_subclasses, root_subs);
        EXPECT_EQ(root->class_nblocks, root_blocks);
        EXPECT_EQ(d.pay_parts(), before);
        EXPECT_EQ(d.entries(), 0);
        EXPECT_EQ(d.h->qelm_ntranches, ntr);
    }
    // The number is given again.
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, "SSY"), 0) << d.msg();
    EXPECT_EQ(d.retval(), ntr + 1) << d.retstr();
}

TEST(AddedItemsOnADeal, AnExpenseIsHookedAfterSubMgtAndRemoved)
{
    AddlDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    const int nexp = c->cmo_nexpenses, ntr = c->cmo_ntranches;
    ASSERT_EQ(nexp, 2);
    const std::vector<std::string> before = parsed_parts(d);

    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_EXPENSE, "DRF_FEE"), 0) << d.msg();
    EXPECT_EQ(d.retval(), 3) << d.retstr();
    EXPENSE *expp = d.expense("DRF_FEE");
    ASSERT_NE(expp, nullptr);
    EXPECT_EQ(expp->exp_no, 3);
    EXPECT_EQ(c->cmo_nexpenses, 3);
    EXPECT_EQ(c->cmo_n_addl_expenses, 1);
    // The expense keeps its pseudo tranche, which the handle sees.
    TRANCHE *trp = d.tranche("DRF_FEE");
    ASSERT_NE(trp, nullptr);
    EXPECT_EQ(trp->t_expensep, expp);
    EXPECT_EQ(c->cmo_ntranches, ntr + 1);
    EXPECT_EQ(d.h->qelm_ntranches, ntr + 1);
    EXPECT_STREQ(d.h->qelm_vtr_name[trp->t_trancheno], "DRF_FEE");
    // The handle's expense list ends with it.
    ASSERT_EQ(d.h->qelm_n_expense_ptrs, nexp + 1);
    EXPECT_EQ(d.h->qelm_vexpensep[nexp], expp);
    EXPECT_EQ(d.h->qelm_nexpenses, nexp + 1);
    std::vector<std::string> want = before;
    want.insert(want.begin() + 3, "24 expense DRF_FEE");
    EXPECT_EQ(d.pay_parts(), want);
    ASSERT_EQ(d.entries(), 1);
    PAY_RULE *rp = c->cmo_addlx_list->cmoaddlx_rules;
    ASSERT_NE(rp, nullptr);
    ASSERT_NE(rp->pr_pay, nullptr);
    EXPECT_EQ(rp->pr_pay->prp_kind, 21);
    EXPECT_EQ(rp->pr_pay->prp_line, -1);
    EXPECT_EQ(rp->pr_pay->prp_segs[0]->prap_item, expp);

    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_EXPENSE, "SUB_MGT"), 0) << d.msg();
    EXPECT_EQ(d.retval(), 0);
    EXPECT_EQ(d.retstr(), "failed to create addl expense \"SUB_MGT\" - name already used");

    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_REMOVE), 0) << d.msg();
    EXPECT_EQ(c->cmo_nexpenses, nexp);
    EXPECT_EQ(d.expense("DRF_FEE"), nullptr);
    EXPECT_NE(d.expense("SUB_MGT"), nullptr);
    EXPECT_EQ(d.tranche("DRF_FEE"), nullptr);
    EXPECT_EQ(c->cmo_ntranches, ntr);
    EXPECT_EQ(d.pay_parts(), before);
    EXPECT_EQ(c->cmo_n_addl_expenses, 0);
    EXPECT_EQ(d.h->qelm_n_expense_ptrs, nexp);
    EXPECT_EQ(d.h->qelm_nexpenses, nexp);
    // Numbered on from the parsed ones again.
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_EXPENSE, "DRF_FEE2"), 0) << d.msg();
    EXPECT_EQ(d.retval(), 3) << d.retstr();
}

TEST(AddedItemsOnADeal, TheHostsLimitCountsNamedAdditionsOnly)
{
    AddlDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.c->cmo_qelmmiscp->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] = 1;
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE), 0);
    EXPECT_EQ(d.retval(), 1);
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, "T1"), 0) << d.msg();
    EXPECT_GT(d.retval(), 0) << d.retstr();
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, "T2"), 0) << d.msg();
    EXPECT_EQ(d.retval(), 0);
    EXPECT_EQ(d.retstr(), "altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] exceeded");
    EXPECT_EQ(d.tranche("T2"), nullptr);
}

// Added items pay nothing until a reset forecast in force modifies them:
// a run with them, and one after their removal, pays the bonds as the
// deal does without them.
TEST(AddedItemsOnADeal, ARunWithAddedItemsPaysTheBondsAsWithout)
{
    AddlDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    auto flows = [&](int t) {
        std::vector<double> v;
        for (int k = 0; k < 360; k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            for (int f : {0, 1, 3}) v.push_back(c->cmo_dskiot[f]);
        }
        return v;
    };
    const int ta = d.tranche("A")->t_trancheno, tb = d.tranche("B")->t_trancheno;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const std::vector<double> a = flows(ta), b = flows(tb);
    ASSERT_GT(a[0] + a[1], 0.0);

    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, "SSX"), 0) << d.msg();
    ASSERT_GT(d.retval(), 0) << d.retstr();
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_EXPENSE, "DRF_FEE"), 0) << d.msg();
    ASSERT_GT(d.retval(), 0) << d.retstr();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(flows(ta), a);
    EXPECT_EQ(flows(tb), b);
    ASSERT_EQ(qelm_stats(d.h, d.tranche("SSX")->t_trancheno, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();

    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_REMOVE), 0) << d.msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(flows(ta), a);
    EXPECT_EQ(flows(tb), b);
}

} // namespace

namespace {

// A deal that makes collateral pseudo tranches gives an added group one
// too: the handle sees it, and the removal of everything added takes it
// out with the group.
TEST(AddedItemsOnADeal, AnAddedGroupGetsItsCollateralTrancheUntilRemoved)
{
    AddlDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_TRUE(c->cmo_make_collat_tranche);
    const int ntr = c->cmo_ntranches, nbl = c->cmo_nblocks;
    ASSERT_NE(d.tranche("COLLAT"), nullptr); // group 0's, made at loading
    POOL_INFO *none[] = {nullptr}; // an empty pool list
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    testsupport::fresh_addl_block(b);
    b.inpval_str = const_cast<char *>("host");
    b.inpval_ptr = none;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_ADDL_ENTITY, SET_ADDL_ENTITY_GROUP_NEW), 0) << d.msg();
    const int g = b.retval_int;
    EXPECT_EQ(g, c->cmo_max_groupno_as_parsed + 1);
    TRANCHE *trp = d.tranche("COLLAT_HOST");
    ASSERT_NE(trp, nullptr);
    EXPECT_EQ(trp->t_trancheno, ntr + 1);
    EXPECT_EQ(trp->t_py_set, 1);
    EXPECT_EQ(c->cmo_ntranches, ntr + 1);
    EXPECT_EQ(d.h->qelm_ntranches, ntr + 1);
    ASSERT_GE(d.h->qelm_vtr_n, ntr + 2);
    EXPECT_STREQ(d.h->qelm_vtr_name[ntr + 1], "COLLAT_HOST");

    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_REMOVE), 0) << d.msg();
    EXPECT_EQ(c->cmo_max_groupno, c->cmo_max_groupno_as_parsed);
    EXPECT_EQ(d.tranche("COLLAT_HOST"), nullptr);
    EXPECT_EQ(c->cmo_ntranches, ntr);
    EXPECT_EQ(c->cmo_nblocks, nbl);
    EXPECT_EQ(d.h->qelm_ntranches, ntr);
}

// TEST2 pays SEN_MGT in two parts of one rule (after SUB_MGT) and again
// in a second rule's one part beside SUB_MGT: each rule gets one hook of
// each item, after its first part that pays the item's anchor, and an
// item added later is hooked directly after that part.
TEST(AddedItemsOnADeal, EachRuleGetsOneHookAfterItsFirstAnchorPart)
{
    AddlDeal d("TEST2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const std::vector<std::string> before = d.pay_parts();
    ASSERT_EQ(before, (std::vector<std::string>{"2", "21", "21", "21", "21"}));
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, "SSX"), 0) << d.msg();
    ASSERT_GT(d.retval(), 0) << d.retstr();
    EXPECT_EQ(d.pay_parts(), (std::vector<std::string>{"2", "21", "21", "24 tranche SSX", "21", "21", "24 tranche SSX"}));
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_EXPENSE, "FEE"), 0) << d.msg();
    ASSERT_GT(d.retval(), 0) << d.retstr();
    EXPECT_EQ(d.pay_parts(), (std::vector<std::string>{"2", "21", "24 expense FEE", "21", "24 tranche SSX", "21", "21",
                                                       "24 expense FEE", "24 tranche SSX"}));
    EXPECT_EQ(d.entries(), 2);
    ASSERT_EQ(d.ask(SET_ADDL_ENTITY_REMOVE), 0) << d.msg();
    EXPECT_EQ(d.pay_parts(), before);
}

} // namespace

namespace {

// A long name is kept whole as the tranche's and the class's long name, and
// the generated rules name the tranche by it (600 characters are longer
// than any fixed line buffer of the generated text).
TEST(AddedItemsOnADeal, ALongNameIsAddedWhole)
{
    AddlDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int ntr = d.c->cmo_ntranches;
    for (size_t n : {21u, 600u}) {
        SCOPED_TRACE(n);
        const std::string name(n, 'X');
        ASSERT_EQ(d.ask(SET_ADDL_ENTITY_TRANCHE, name.c_str()), 0) << d.msg();
        EXPECT_EQ(d.retval(), ntr + 1) << d.retstr();
        const TRANCHE *trp = d.tranche(name.c_str());
        ASSERT_NE(trp, nullptr);
        EXPECT_EQ(cm_longname(trp->t_name), name);
        EXPECT_NE(d.klass(name.c_str()), nullptr);
        ASSERT_EQ(d.entries(), 1);
        EXPECT_NE(d.c->cmo_addlx_list->cmoaddlx_rules, nullptr);
        ASSERT_EQ(d.ask(SET_ADDL_ENTITY_REMOVE), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_ntranches, ntr);
    }
}

} // namespace
