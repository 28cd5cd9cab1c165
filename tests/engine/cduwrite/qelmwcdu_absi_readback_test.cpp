// ABS summary information blocks written from the two-group fixture
// tests/data/twogroup/ and read back: the body of each written record (its
// continuation lines joined) goes through the update-file ABS_SUMMARY_INFO
// record reader of a deal record, and the items come back with the values
// written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/group_table.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

ABS_SUMMARY_INFO item(const char *name, int type, double value)
{
    ABS_SUMMARY_INFO a;
    memset(&a, 0, sizeof a);
    // The item keeps the pointer, not a copy, so the name must outlive it; the callers pass
    // literals.
    a.absi_name = name;
    a.absi_type = type;
    a.absi_value.d = value;
    a.absi_entity = -1;
    a.absi_footnote_method = -1;
    a.absi_has_value = 1;
    return a;
}

// The bodies of the ABS_SUMMARY_INFO records of a written text, the " _"
// continuations joined.
std::vector<std::string> record_bodies(const std::string &text)
{
    std::vector<std::string> out;
    const std::string key = "ABS_SUMMARY_INFO";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        // The body starts after the keyword, so an IFDEF guard in front of it on the same line is
        // dropped.
        const size_t from = at + key.size();
        size_t end = text.find("\n!", from);
        // This finds a following record without a guard; a guarded one is preceded by a "!" line,
        // which the search above already stops at.
        const size_t next = text.find("\n" + key, from);
        if (next != std::string::npos && next < end) end = next;
        // If neither end is found, end is npos and substr clamps the length to the rest of the
        // text.
        std::string body = text.substr(from, end - from);
        for (size_t p; (p = body.find(" _\n")) != std::string::npos;) body.replace(p, 3, " ");
        out.push_back(body);
    }
    return out;
}

TEST(WcduAbsiReadBack, ItemsComeBackWithTheirValues)
{
    std::string text;
    {
        // The fixture deal closes with this block; only the text is carried over to the reading
        // deal.
        testsupport::FixtureDeal d("twogroup", "TEST2G");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        std::vector<char> buf(WCDU_LINE_SIZE, '\0');
        WCDU_STATE ws;
        memset(&ws, 0, sizeof ws);
        ws.ws_qelmp = d.h;
        ws.ws_cmop = d.c;
        ws.ws_textp = &text;
        ws.ws_line = buf.data();
        ABS_SUMMARY_INFO items[3] = {item("1MO_CPR", 34, 12.5), item("3MO_NET_LOSS_RATE", 208, 0.5),
                                     item("1MO_CDR", 33, 3.25)};
        items[0].absi_next = &items[1];
        items[1].absi_next = &items[2];
        ABS_SUMMARY_INFO *saved = d.c->cmo_abs_summary_info;
        d.c->cmo_abs_summary_info = items;
        const int code = run_trapped(d.c, [&] { qelm_write_cdu_abs_summary_info(&ws, 0, 0); });
        // The items are local, so the deal's own list goes back before the assertion below, which
        // returns on failure and would leave the deal closing with pointers into the stack.
        d.c->cmo_abs_summary_info = saved;
        ASSERT_EQ(code, 0) << d.msg();
    }
    const std::vector<std::string> bodies = record_bodies(text);
    // Three items make two records: types 34 and 33 share the base block, and 208 goes into a
    // guarded block of its own.
    ASSERT_EQ(bodies.size(), 2u) << text;

    testsupport::OneRecordDeal deal("", 0);
    CMO *c = deal.cmop;
    // Groups 0 to 2 are made by hand, because this deal does not come from the fixture;
    // free_group_table releases them at the end.
    for (int g = 0; g <= 2; g++) cm_setup_group(c, g);
    c->cmo_latest_cdu_date = 20240101;
    c->cmo_base_cdu_date = 20231201;
    cm_alloc_v_absi_refs(c);
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    c->cmo_pars_cdu_date = 20240101;
    for (const std::string &body : bodies) {
        SCOPED_TRACE(body);
        deal.set_record(body);
        ASSERT_EQ(deal.trapped([&] { cm_pars_abs_summary_info(c); }), 0) << deal.msg();
    }
    struct Row {
        int type;
        double value;
    };
    for (const Row &r : {Row{34, 12.5}, Row{208, 0.5}, Row{33, 3.25}}) {
        SCOPED_TRACE(r.type);
        const ABS_SUMMARY_INFO *ap = cm_find_abs_summary_info(c, nullptr, r.type, -1, 1);
        ASSERT_NE(ap, nullptr) << text;
        // Exact equality is sound because 12.5, 0.5 and 3.25 are exact in binary and short in
        // decimal, so writing and reading lose nothing.
        EXPECT_EQ(ap->absi_value.d, r.value);
    }
    cmo_v_absi_refs_free(c);
    testsupport::free_group_table(c);
}

} // namespace
