// Child deals made from their parent's record, opened through the
// interface: the texts a child keeps from its parent's byte copy are its
// own, so that what the child's deal text sets is released by the child
// alone.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodealref.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// tests/data/parse/treeidx: copies of the PARENT / CHILD1 pair of
// tests/data/parse/tree with DEFINE IDXFILE records. PARENT names
// PARENT.IDX and CHILD1 names CHILD1.IDX; HOST is PARENT without its record;
// PARENT2 names PARENT.IDX over CHILD2, which names none.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/parse/treeidx/ " + TEST_DATA_DIR + "/parse/treeidx/";

struct TreeOpen {
    QELMMISC misc{};
    QELM *h = nullptr;
    TreeOpen(const char *deal, const char *host_idx)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_idx_filename = host_idx ? norvasys_cpymalloc(host_idx, nullptr, nullptr) : nullptr;
        h = qelm_deal(&misc, kDirs.c_str(), deal, 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~TreeOpen()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
        if (misc.qelmmisc_idx_filename) norvasys_free(misc.qelmmisc_idx_filename, 0, nullptr, nullptr);
    }
    std::string open_msg() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : ""; }
};

const char *text_or_empty(const char *p) { return p ? p : ""; }

// The index-file names of the top deal and of its child: the child's DEFINE
// IDXFILE replaces only its own, and a child that declares none sees its
// parent's name through a copy of its own. The IDX file a deal reads is
// the host's when the host names one (for the whole tree), else its DEFINE
// IDXFILE's, and a host's name is no DEFINE IDXFILE of the deal. The
// release of the handle then releases each name once.
TEST(ChildRecord, IndexFileNameIsTheChildsOwn)
{
    const struct Row {
        const char *deal, *host_idx, *top_idx, *child, *child_idx, *top_reads, *child_reads;
    } rows[] = {
        {"PARENT", nullptr, "PARENT.IDX", "CHILD1", "CHILD1.IDX", "PARENT.IDX", "CHILD1.IDX"},
        {"HOST", "HOST.IDX", "", "CHILD1", "CHILD1.IDX", "HOST.IDX", "HOST.IDX"},
        {"PARENT2", nullptr, "PARENT.IDX", "CHILD2", "PARENT.IDX", "PARENT.IDX", "PARENT.IDX"},
        {"PARENT2", "HOST.IDX", "PARENT.IDX", "CHILD2", "PARENT.IDX", "HOST.IDX", "HOST.IDX"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.deal) + " host " + text_or_empty(r.host_idx));
        TreeOpen d(r.deal, r.host_idx);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *top = d.h->qelm_cmop;
        ASSERT_NE(top->cmo_dealrefp, nullptr);
        CMO *child = top->cmo_dealrefp->dr_child;
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(child->cmo_dealname, r.child);
        EXPECT_STREQ(text_or_empty(top->cmo_idx_filename), r.top_idx);
        EXPECT_STREQ(text_or_empty(child->cmo_idx_filename), r.child_idx);
        if (top->cmo_idx_filename) {
            EXPECT_NE(child->cmo_idx_filename, top->cmo_idx_filename);
        }
        EXPECT_STREQ(text_or_empty(cm_idx_given_name(top)), r.top_reads);
        EXPECT_STREQ(text_or_empty(cm_idx_given_name(child)), r.child_reads);
    }
}

} // namespace
