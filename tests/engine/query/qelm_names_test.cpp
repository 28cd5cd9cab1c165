// Names and loan data of the call interface: stored long names and the
// language switch, one value for a period (forecasts clamped), the look-up
// by field name with the text merge, and the map-legend translation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/query/qelm_names.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "support/thin_open.h"
#include "sys/commutil_mem.h"

namespace {

// A stored long name: "@", the key, a zero byte, "@" and the address.
void store_long(char *field, const char *key, const char *full)
{
    const size_t k = strlen(key);
    field[0] = '@';
    memcpy(field + 1, key, k + 1);
    field[k + 2] = '@';
    memcpy(field + k + 3, &full, sizeof full);
}

TEST(QelmNames, StoredLongNamesAndTheLanguageSwitch)
{
    static const char full[] = "A_VERY_LONG_LOAN_DATA_FIELD_NAME_OF_MORE_THAN_FORTY_CHARS";
    char field[48] = {};
    EXPECT_EQ(qelm_get_name(nullptr, nullptr), nullptr);
    store_long(field, "1A2B3C4D", full);
    EXPECT_EQ(qelm_get_name(nullptr, field), full);
    store_long(field, "", full); // an empty key
    EXPECT_EQ(qelm_get_name(nullptr, field), full);
    // No second "@" after the zero: an ordinary text.
    store_long(field, "KEY", full);
    field[5] = 'x';
    EXPECT_EQ(qelm_get_name(nullptr, field), field);
    // A zero address: the stored text itself.
    store_long(field, "KEY", nullptr);
    EXPECT_EQ(qelm_get_name(nullptr, field), field);
    const char plain[] = "LTV";
    EXPECT_EQ(qelm_get_name(nullptr, plain), plain);

    auto *cmop = static_cast<CMO *>(calloc(1, sizeof(CMO)));
    QELM q{};
    q.qelm_cmop = cmop;
    const char cn[] = "SET:LANG=LANG_CN";
    EXPECT_EQ(qelm_get_name(&q, cn), cn);
    EXPECT_EQ(cmop->cmo_cs_lang_type, 1);
    EXPECT_EQ(qelm_get_name(&q, "SET:LANG=FRENCH"), std::string("SET:LANG=FRENCH"));
    EXPECT_EQ(cmop->cmo_cs_lang_type, -1);
    cmop->cmo_cs_lang_type = 1;
    const char lower[] = "set:lang=LANG_CN"; // not the control text
    EXPECT_EQ(qelm_get_name(&q, lower), lower);
    EXPECT_EQ(cmop->cmo_cs_lang_type, 1);
    free(cmop);
}

// A record outside any pool, with a name field of full size.
struct Record {
    LOANDATA *ldp;
    explicit Record(const char *name)
    {
        ldp = static_cast<LOANDATA *>(calloc(1, sizeof(LOANDATA) + LD_FULL_NAME_SIZE));
        snprintf(ldp->ld_name, LD_FULL_NAME_SIZE, "%s", name);
    }
    ~Record() { free(ldp); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

TEST(QelmNames, LoanDataValuesByPeriod)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    CMO *cmop = h->qelm_cmop;

    Record r("APPRAISAL");
    r.ldp->ld_value = 250000.0;
    r.ldp->ld_isnum = 1;
    r.ldp->ld_text = "NOW";
    double v = -1;
    char *text = nullptr;
    // Without a forecast: the current value; period -1 gives the length 0.
    EXPECT_EQ(qelm_get_loandata_val(h, r.ldp, 5, &v, &text), 1);
    EXPECT_EQ(v, 250000.0);
    EXPECT_STREQ(text, "NOW");
    v = -1;
    text = nullptr;
    EXPECT_EQ(qelm_get_loandata_val(h, r.ldp, -1, &v, &text), 0);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(qelm_get_loandata_val(h, nullptr, 3, &v, &text), 0);

    // A forecast of periods 0 .. 12: the period is clamped to that range.
    double vals[13];
    const char *texts[13];
    static const char *const kTexts[13] = {"P0", "P1", "P2", "P3", "P4", "P5", "P6",
                                           "P7", "P8", "P9", "P10", "P11", "P12"};
    for (int i = 0; i <= 12; i++) {
        vals[i] = 1000.0 + i;
        texts[i] = kTexts[i];
    }
    LOANDATA_FCAST fc{12, vals, texts, nullptr};
    r.ldp->ld_forecast = &fc;
    EXPECT_EQ(qelm_get_loandata_val(h, r.ldp, -1, nullptr, nullptr), 12);
    const struct {
        int per;
        double v;
        const char *text;
    } rows[] = {{20, 1012.0, "P12"}, {-3, 1000.0, "P0"}, {7, 1007.0, "P7"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.per);
        EXPECT_EQ(qelm_get_loandata_val(h, r.ldp, row.per, &v, &text), 1);
        EXPECT_EQ(v, row.v);
        EXPECT_STREQ(text, row.text);
    }
    // A found value with no value address still gives 1.
    EXPECT_EQ(cm_get_loandata_val(cmop, r.ldp, 3, nullptr, nullptr), 1);
    // Texts only, on a record without a value: 0, the period's text.
    fc.ldf_vals = nullptr;
    r.ldp->ld_isnum = 0;
    v = -1;
    EXPECT_EQ(qelm_get_loandata_val(h, r.ldp, 4, &v, &text), 0);
    EXPECT_EQ(v, -1);
    EXPECT_STREQ(text, "P4");
    // No value vector but a current value: that value.
    r.ldp->ld_isnum = 1;
    EXPECT_EQ(qelm_get_loandata_val(h, r.ldp, 4, &v, &text), 1);
    EXPECT_EQ(v, 250000.0);
    r.ldp->ld_forecast = nullptr;
}

TEST(QelmNames, LookUpByNameMergesTexts)
{
    Record a("STATE"), b("STATE"), other("UNITS");
    static const char full[] = "PROPERTY_TYPE_DESCRIPTION_OF_THE_MORTGAGED_BUILDING";
    Record longrec("");
    store_long(longrec.ldp->ld_name, "K1", full);
    a.ldp->ld_text = "CA";
    b.ldp->ld_text = "CA";
    other.ldp->ld_value = 4;
    other.ldp->ld_isnum = 1;
    a.ldp->ld_next = other.ldp;
    other.ldp->ld_next = longrec.ldp;
    longrec.ldp->ld_text = "RETAIL";

    // find_loandata walks the list; long names resolved.
    LOANDATA *head = a.ldp;
    EXPECT_EQ(find_loandata("UNITS", nullptr, &head), other.ldp);
    EXPECT_EQ(find_loandata(full, nullptr, &head), longrec.ldp);
    EXPECT_EQ(find_loandata("NONE", nullptr, &head), nullptr);
    // A pool without a deal handle: no request, no record.
    auto *pool = static_cast<POOL_INFO *>(calloc(1, sizeof(POOL_INFO)));
    EXPECT_EQ(find_loandata("STATE", pool, nullptr), nullptr);
    free(pool);

    // Two property records with equal texts keep the text ...
    double v = -1;
    const char *text = nullptr;
    EXPECT_EQ(cmo_get_pi_loandata(nullptr, nullptr, -1, "STATE", a.ldp, 0, &v, &text), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_STREQ(text, "CA");
    EXPECT_EQ(cmo_get_pi_loandata(nullptr, nullptr, -1, "STATE", b.ldp, 0, &v, &text), 0);
    EXPECT_STREQ(text, "CA");
    // ... a differing text empties it, and it stays empty.
    b.ldp->ld_text = "NY";
    EXPECT_EQ(cmo_get_pi_loandata(nullptr, nullptr, -1, "STATE", b.ldp, 0, &v, &text), 0);
    EXPECT_STREQ(text, "");
    b.ldp->ld_text = "CA";
    EXPECT_EQ(cmo_get_pi_loandata(nullptr, nullptr, -1, "STATE", b.ldp, 0, &v, &text), 0);
    EXPECT_STREQ(text, "");
    // A number without a text: the value, the text emptied.
    text = nullptr;
    EXPECT_EQ(cmo_get_pi_loandata(nullptr, nullptr, -1, "UNITS", a.ldp, 0, &v, &text), 0);
    EXPECT_EQ(v, 4.0);
    EXPECT_STREQ(text, "");
    // No record of the name: value 0, empty text, result 1.
    v = -1;
    text = nullptr;
    EXPECT_EQ(cmo_get_pi_loandata(nullptr, nullptr, -1, "NONE", a.ldp, 0, &v, &text), 1);
    EXPECT_EQ(v, 0.0);
    EXPECT_STREQ(text, "");
    // Neither number nor text: 1.
    a.ldp->ld_text = nullptr;
    text = nullptr;
    EXPECT_EQ(cmo_get_pi_loandata(nullptr, nullptr, -1, "STATE", a.ldp, 0, &v, &text), 1);
}

TEST(QelmNames, LoanDataOfAPoolAndItsTranslation)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    CMO *cmop = h->qelm_cmop;
    // A pool built here, joined to the deal's pool list so that the deal frees it.
    auto *pip = static_cast<POOL_INFO *>(norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr));
    pip->pi_qelmp = h;
    POOL_INFO **tailp = &cmop->cmo_mpip;
    while (*tailp) tailp = &(*tailp)->pi_nextp;
    *tailp = pip;
    LOANDATA *occ = cmo_addto_pi_loandata_ext_list(cmop, pip, "OCCUPANCY");
    occ->ld_value = 3;
    occ->ld_isnum = 1;
    LOANDATA *state = cmo_addto_pi_loandata_ext_list(cmop, pip, "STATE");
    state->ld_text = "ca";

    double v = -1;
    const char *text = nullptr;
    EXPECT_EQ(cmo_get_pi_loandata(cmop, pip, -1, "OCCUPANCY", nullptr, 0, &v, &text), 0);
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(cmo_get_pi_loandata(cmop, pip, -1, "STATE", nullptr, 0, &v, &text), 0);
    EXPECT_EQ(v, 0.0);

    // The map legend: rows 2 .. 4 (from 1) belong to OCCUPANCY, row 5 to STATE.
    MAPLEGND_IDL rows[5] = {
        {(char *)"OTHER", (char *)"3", (char *)"L", (char *)"wrong field"},
        {(char *)"OCCUPANCY", (char *)"1", (char *)"L", (char *)"Owner"},
        {(char *)"OCCUPANCY", (char *)"3", (char *)"L", (char *)"Investor"},
        {(char *)"OCCUPANCY", (char *)"33", (char *)"L", (char *)"not this"},
        {(char *)"STATE", (char *)"CA", (char *)"L", (char *)"California"},
    };
    CMOENV *envp = cm_cmoenvp(cmop);
    ASSERT_NE(envp, nullptr);
    void *saved_rows = envp->cmoenv_maplegndp;
    const int16_t saved_n = envp->cmoenv_n_maplegnd;
    envp->cmoenv_maplegndp = rows;
    envp->cmoenv_n_maplegnd = 5;
    const int io = cmo_loandata_index(cmop, "OCCUPANCY", 9), is = cmo_loandata_index(cmop, "STATE", 5);
    ASSERT_GE(io, 0);
    ASSERT_GE(is, 0);
    cmop->cmo_v_loandata_names[io].ldn_legend_first = 2;
    cmop->cmo_v_loandata_names[io].ldn_legend_end = 4;
    cmop->cmo_v_loandata_names[is].ldn_legend_first = 5;
    cmop->cmo_v_loandata_names[is].ldn_legend_end = 5;

    // Not marked for the legend: nothing.
    EXPECT_EQ(qelm_get_loandata_translation(h, pip, occ), nullptr);
    occ->ld_flags |= 2;
    state->ld_flags |= 2;
    EXPECT_STREQ(qelm_get_loandata_translation(h, pip, occ), "Investor"); // "%.0f" of 3
    EXPECT_STREQ(qelm_get_loandata_translation(h, pip, state), "California"); // upper-cased
    occ->ld_value = 7;
    EXPECT_EQ(qelm_get_loandata_translation(h, pip, occ), nullptr);
    cmop->cmo_v_loandata_names[io].ldn_legend_first = -1; // no rows
    occ->ld_value = 3;
    EXPECT_EQ(qelm_get_loandata_translation(h, pip, occ), nullptr);

    envp->cmoenv_maplegndp = saved_rows;
    envp->cmoenv_n_maplegnd = saved_n;
}

} // namespace
