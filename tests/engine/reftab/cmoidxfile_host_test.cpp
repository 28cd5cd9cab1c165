// The IDX file a deal reads: the floating deal of tests/data/thinflt/
// declares DEFINE IDXFILE "DEALIDX" and is opened from an update of
// January 2020; beside the update lie DEALIDX.IDX (LIBOR_1MO 2.0) and
// HOSTIDX.IDX (LIBOR_1MO 3.0). A host that names HOSTIDX in its options
// block gets the host's file and its history, the deal's own name staying
// its DEFINE IDXFILE name; without the host's name the deal reads its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/reftab/cmoidx_ref.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "support/deal_trap.h"
#include "support/fileio.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"
#include "support/wcdu_sections_double.h"

namespace {

std::string idx_file(double libor)
{
    char row[3][32];
    for (int i = 0; i < 3; i++) snprintf(row[i], sizeof row[i], "%ld  %.2f\n", (long)(i == 2 ? 20200101 : 20191101 + 100 * i), libor);
    return std::string("DATE      LIBOR_1MO\nSUBNAME   NONAME\nSUBTYPE   S\n") + row[0] + row[1] + row[2];
}

// The LIBOR_1MO value the deal's history holds for January 2020.
double january_libor(const CMO *c)
{
    for (const INDEX_HIST *hp = c->cmo_v_index_info[0].cmi_subnamep; hp; hp = hp->cmih_next) {
        const int i = modiff_yyyymmdd(20200101, hp->cmih_start_date);
        if (hp->cmih_vindexhist && i >= 0 && i < hp->cmih_max_nindexhist) return hp->cmih_vindexhist[i];
    }
    return -1.0;
}

std::string file_part(const char *path)
{
    std::string s = path ? path : "";
    const size_t at = s.rfind('/');
    s = at == std::string::npos ? s : s.substr(at + 1);
    for (char &ch : s) ch = (char)toupper((unsigned char)ch);
    return s;
}

TEST(IdxFileName, TheHostsFileWinsOverDefineIdxfile)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    const std::string cdi = testsupport::with_line(testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinflt/cdi/test1.cdi"),
                                                   "! SETTLEMENT DATE: 20200130\n",
                                                   "! SETTLEMENT DATE: 20200130\nDEFINE IDXFILE \"DEALIDX\"\n");
    dir.write("cdi/test1.cdi", cdi);
    {
        // The update of January 2020, written from the deal at issue.
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        QELM *h = qelm_deal(&misc, (dir / "cdi").c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        testsupport::WcduSections sections;
        sections.real_sections = true;
        EXPECT_EQ(run_trapped(h->qelm_cmop, [&] { qelm_write_cdu(h, nullptr, (dir / "cdu").c_str(), nullptr, nullptr, nullptr); }), 0);
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    dir.write("cdu/dealidx.idx", idx_file(2.0));
    dir.write("cdu/hostidx.idx", idx_file(3.0));

    const struct Row {
        const char *host;
        const char *reads;
        double libor;
    } rows[] = {{"HOSTIDX", "HOSTIDX.IDX", 3.0}, {nullptr, "DEALIDX.IDX", 2.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.host ? r.host : "no host name");
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_idx_filename = r.host ? norvasys_cpymalloc(r.host, nullptr, nullptr) : nullptr;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200130, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        h->qelm_return_if_error = 1;
        CMO *c = h->qelm_cmop;
        EXPECT_EQ(c->cmo_latest_cdu_date, 20200101);
        // The file read (code 42, 0) and the deal's DEFINE IDXFILE name (42, 2).
        const QELM_ADDL_INFO &b = *h->qelm_addl_infop;
        ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_IDX_FILE_NAME, 0), 0);
        EXPECT_EQ(file_part(b.retval_str), r.reads);
        ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_IDX_FILE_NAME, 2), 0);
        EXPECT_EQ(file_part(b.retval_str), "DEALIDX.IDX");
        EXPECT_DOUBLE_EQ(january_libor(c), r.libor);
        qelm_free(&h);
        if (misc.qelmmisc_idx_filename) norvasys_free(misc.qelmmisc_idx_filename, 0, nullptr, nullptr);
        misc.qelmmisc_idx_filename = nullptr;
        testsupport::release_misc_texts(misc);
    }
}

} // namespace
