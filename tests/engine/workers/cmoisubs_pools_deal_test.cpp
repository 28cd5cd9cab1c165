// The pool information getters on a deal read from its file
// (tests/data/pools/cdi/pools1.cdi): POOL1 and ARM1 in group 1 (USD, the
// deal's currency), POOL2 in group 2 (EUR, from the folder's currency
// file), and NOCHILD, a child-deal line read with only the top deal parsed,
// which stands as a placeholder pool of group 2. ARM1 carries PREMOD_TERM
// and PREMOD_ARMINDEX loan data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs_pipinfo.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"

namespace {

struct PoolsDeal {
  QELMMISC misc{};
  QELM *h = nullptr;
  PoolsDeal() {
    const std::string dirs = std::string(TEST_DATA_DIR) + "/pools/cdi";
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_accept_currency = 1;
    misc.qelmmisc_alteruse.altu_pars_topdeal_only = 1;
    h = qelm_deal(&misc, dirs.c_str(), "POOLS1", 0, 20200130, 0, 0, nullptr,
                  nullptr);
    if (h)
      h->qelm_return_if_error = 1;
  }
  ~PoolsDeal() {
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
  }
  PoolsDeal(const PoolsDeal &) = delete;
  PoolsDeal &operator=(const PoolsDeal &) = delete;
  CMO *c() const { return h->qelm_cmop; }
  std::string msg() const {
    if (h && h->qelm_cmop)
      return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
  }
  POOL_INFO *pool(const char *id) const {
    for (POOL_INFO *p = c()->cmo_mpip; p; p = p->pi_nextp)
      if (std::string(p->pi_pnum) == id)
        return p;
    return nullptr;
  }
};

// The mode-0 product code: index, term T, balloon B, interest-only I and
// first reset R in years, HELOC and negative amortisation, packed as
// ((((((index x 64 + T) x 64 + B) x 32 + I) x 32 + R) x 2 + HELOC) x 2 +
// negam).
int64_t packed(int64_t index, int t, int b, int i, int r, int heloc,
               int negam) {
  return (((((index * 64 + t) * 64 + b) * 32 + i) * 32 + r) * 2 + heloc) * 2 +
         negam;
}

TEST(PoolsDeal, GroupsCurrenciesAndProductTypes) {
  PoolsDeal d;
  ASSERT_NE(d.h, nullptr) << d.msg();
  struct Row {
    const char *id;
    int group;
    const char *currency;
    const char *text;
    int64_t code;
  } rows[] = {
      {"POOL1", 1, "USD", "30 YR Fixed", packed(0, 30, 0, 0, 0, 0, 0)},
      {"POOL2", 2, "EUR", "20 YR Fixed", packed(0, 20, 0, 0, 0, 0, 0)},
      // PREMOD_TERM 180 months replaces the 360; PREMOD_ARMINDEX CMT_1YR
      // (the sixth index of the list) replaces LIBOR_1MO; the ARM's limit
      // of 125 marks negative amortisation; the first reset of 3 months
      // is below 0.75 years and gives no R.
      {"ARM1", 1, "USD", "15 YR CMT_1YR NEGAM", packed(6, 15, 0, 0, 0, 0, 1)},
      // The placeholder has no term of its own.
      {"NOCHILD", 2, "EUR", "OTHER", 0},
  };
  int n = 0;
  for (POOL_INFO *p = d.c()->cmo_mpip; p; p = p->pi_nextp)
    n++;
  EXPECT_EQ(n, 4);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    POOL_INFO *p = d.pool(r.id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pi_groupno, r.group);
    CURRENCY *cur = cm_get_pip_currency(d.c(), p);
    ASSERT_NE(cur, nullptr);
    EXPECT_STREQ(cur->currency_code, r.currency);
    char text[200] = "";
    int64_t code = -1;
    EXPECT_EQ(cm_calc_loan_product_type(d.c(), p, 0, text, sizeof text, &code),
              1);
    EXPECT_STREQ(text, r.text);
    EXPECT_EQ(code, r.code);
    ASSERT_EQ(cm_cmoerrp(d.c())->cmoerr_errflag, 0) << d.msg();
  }
  EXPECT_EQ(d.pool("ARM1")->pi_armp != nullptr, true);
}

// A child-deal line read with only the top deal parsed links no child: the
// pool's link is its own identifier, and it keeps its face.
TEST(PoolsDeal, ChildLineStandsAsAPlaceholder) {
  PoolsDeal d;
  ASSERT_NE(d.h, nullptr) << d.msg();
  POOL_INFO *p = d.pool("NOCHILD");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((const void *)p->pi_cmop, (const void *)p->pi_pnum);
  EXPECT_DOUBLE_EQ(p->pi_origbal, 1000000.0);
  for (const char *id : {"POOL1", "POOL2", "ARM1"})
    EXPECT_EQ(d.pool(id)->pi_cmop, nullptr) << id;
}

} // namespace

// A note pool carries its loan's identity: the unique id of note N1 of
// tests/data/thinpnote is the id of the loan POOL1 it is a note of, "LN",
// the deal name, "-" and the loan's identifier, whichever id form is asked.
TEST(PoolsDeal, NotePoolTakesItsLoansUniqueId)
{
    testsupport::FixtureDeal d("thinpnote", "TEST1", 0, 20200130);
    ASSERT_NE(d.c, nullptr);
    POOL_INFO *loan = d.c->cmo_mpip;
    ASSERT_NE(loan, nullptr);
    ASSERT_STREQ(loan->pi_pnum, "POOL1");
    ASSERT_NE(loan->pi_loanattrp, nullptr);
    ASSERT_NE(loan->pi_loanattrp->loanattr_pnotes, nullptr);
    POOL_INFO *note = loan->pi_loanattrp->loanattr_pnotes->pnote_pip;
    ASSERT_NE(note, nullptr);
    ASSERT_STREQ(note->pi_pnum, "N1");
    for (int cusip_first : {0, 1}) {
        char id[128];
        cm_gen_unique_pip_id(d.c, note, cusip_first, id, sizeof id);
        EXPECT_STREQ(id, "LNTEST1-POOL1") << cusip_first;
        cm_gen_unique_pip_id(d.c, loan, cusip_first, id, sizeof id);
        EXPECT_STREQ(id, "LNTEST1-POOL1") << cusip_first;
    }
}
