// The rate file: index series and yield curves written by qelm_write_crf and
// read back by qelm_read_crf against the floating-rate thin deal
// (tests/data/thinflt/, which uses LIBOR_1MO).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelmcrf.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/runtime/cmo.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

// The tests assert d.h is non-null before anything else, as every Request makes its structs
// through that handle. d.c is the deal behind it, used for index names and for the parent link.
struct Flt : testsupport::FixtureDeal {
    Flt() : FixtureDeal("thinflt", "TEST1", 0, 20200130) {}
};

// Host-side entries made through the library, freed with the request.
struct Request {
    // The handle is borrowed from the fixture and must outlive the Request, since the destructor
    // frees through it. In each test the fixture is declared first, so it is destroyed last.
    QELM *h;
    CRF_REQUEST *r;
    std::string path;
    explicit Request(QELM *hp, const std::string &p) : h(hp), path(p)
    {
        const char *err = nullptr;
        // The number picks the struct to make: 19 is the request, 20 an index series and 21 a
        // yield curve. The same number has to be given again when the struct is freed.
        r = static_cast<CRF_REQUEST *>(qelm_make_struct(h, 19, nullptr, &err));
        // The request points into path rather than holding its own copy, so path must keep its
        // text unchanged for as long as the request is in use.
        r->crfreq_fname = path.data();
    }
    ~Request()
    {
        void *p = r;
        qelm_free_struct(h, 19, &p);
    }
    // vals includes slot 0, which the writer leaves out and the reader fills again with the first
    // value of the row. To compare equal after a round trip a series must therefore start with the
    // same number twice: {5.0, 5.0, 5.25} goes out as two values and comes back as three.
    CRF_RATE *add_index(const char *key, std::initializer_list<double> vals, long anchor, long lastupd)
    {
        const char *err = nullptr;
        auto *rp = static_cast<CRF_RATE *>(qelm_make_struct(h, 20, nullptr, &err));
        rp->crfrate_key = copy(key);
        rp->crfrate_anchordate = anchor;
        rp->crfrate_lastupdate = lastupd;
        rp->crfrate_nvals = (int)vals.size();
        // The extra slot keeps the allocation non-empty for an empty list. The array comes from
        // calloc because WriteRefusals releases it with free to put in a longer one.
        rp->crfrate_vvals = static_cast<double *>(calloc(vals.size() + 1, sizeof(double)));
        int i = 0;
        for (double v : vals) rp->crfrate_vvals[i++] = v;
        // Walking the address of the link covers the empty list and the append with the same code.
        // New entries go at the end, and the tests rely on that order when they look at the first,
        // second and third series.
        CRF_RATE **tail = &r->crfreq_indexes;
        while (*tail) tail = &(*tail)->crfrate_next;
        *tail = rp;
        return rp;
    }
    // Both arrays of a curve are used from slot 0, unlike those of an index. The one count is
    // taken from rates, so the caller has to pass as many nodes as rates.
    CRF_YLDCRV *add_curve(const char *key, const char *fullname, std::initializer_list<double> rates,
                          std::initializer_list<int> nodes, long lastupd)
    {
        const char *err = nullptr;
        auto *cp = static_cast<CRF_YLDCRV *>(qelm_make_struct(h, 21, nullptr, &err));
        cp->crfyc_key = copy(key);
        cp->crfyc_fullname = copy(fullname);
        cp->crfyc_lastupdate = lastupd;
        cp->crfyc_n = (int)rates.size();
        cp->crfyc_vvals = static_cast<double *>(calloc(rates.size() + 1, sizeof(double)));
        cp->crfyc_vnodes = static_cast<int32_t *>(calloc(nodes.size() + 1, sizeof(int32_t)));
        int i = 0;
        for (double v : rates) cp->crfyc_vvals[i++] = v;
        i = 0;
        for (int n : nodes) cp->crfyc_vnodes[i++] = n;
        CRF_YLDCRV **tail = &r->crfreq_yldcrvs;
        while (*tail) tail = &(*tail)->crfyc_next;
        *tail = cp;
        return cp;
    }
    static char *copy(const char *s)
    {
        // A null string stays null, so a curve can be made without a full name.
        if (!s) return nullptr;
        char *p = static_cast<char *>(malloc(strlen(s) + 1));
        strcpy(p, s);
        return p;
    }
    void clear_lists()
    {
        void *p = r->crfreq_indexes;
        qelm_free_struct(h, 20, &p);
        // Freeing through the local p does not change the request's own list heads. Both are set
        // to null afterwards, or the destructor would pass on pointers to memory already freed.
        p = r->crfreq_yldcrvs;
        qelm_free_struct(h, 21, &p);
        r->crfreq_indexes = nullptr;
        r->crfreq_yldcrvs = nullptr;
    }
    int count_indexes() const
    {
        int n = 0;
        for (CRF_RATE *rp = r->crfreq_indexes; rp; rp = rp->crfrate_next) n++;
        return n;
    }
};

// Turns a missing message into an empty string, because building a std::string from a null pointer
// is undefined.
std::string msg_of(const CRF_REQUEST *r) { return r->crfreq_errmsg ? r->crfreq_errmsg : ""; }

// Two indexes (LIBOR_1MO, which the deal uses, and one it does not), a
// curve of three nodes, LASTUPDATE 9901.
void fill_sample(Request &q)
{
    // The field works in both directions: on a write its value goes into the file header, on a
    // read it first selects what to load and is then overwritten with the header's value.
    q.r->crfreq_lastupdate = CRF_LASTUPDATE_READ_ALL;
    // The lower-case key is deliberate: the writer keeps it as given, while the reader hands it
    // back as LIBOR_1MO.
    q.add_index("libor_1mo", {5.0, 5.0, 5.25}, 20200601, 1600000000);
    q.add_index("HOST_RATE", {1.5, 1.5, 1.6}, 0, 1600000002);
    q.add_curve("ust", "Treasury curve", {1.0, 1.5, 2.0}, {12, 60, 120}, 1600000001);
}

TEST(RateFile, WritesTheRowsOfEachKind)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    Request q(d.h, tmp / "rates.crf");
    fill_sample(q);
    ASSERT_EQ(qelm_write_crf(d.h, q.r), 0) << msg_of(q.r);
    const std::string text = testsupport::slurp(q.path);
    // Slot 0 of an index series is not written; a curve's node row repeats
    // its LASTUPDATE.
    EXPECT_NE(text.find("\nlibor_1mo=1==20200601=1600000000=5.000000000|5.250000000|=\n"), std::string::npos) << text;
    // The fields are key, row kind, full name, anchor date, last update and values. An index has
    // no full name and this one has anchor date 0, which is written as an empty field, hence the
    // three equal signs after the kind.
    EXPECT_NE(text.find("\nHOST_RATE=1===1600000002=1.500000000|1.600000000|=\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ust=2=Treasury curve==1600000001=1.000000000|1.500000000|2.000000000|"), std::string::npos)
        << text;
    // One curve takes two rows, kind 2 for the rates and kind 3 for the nodes. The full name is
    // only on the rates row, and nodes are written as whole numbers where rates have nine
    // decimals.
    EXPECT_NE(text.find("ust=3===1600000001=12|60|120|"), std::string::npos) << text;
    EXPECT_NE(text.find("=ENV LASTUPDATE 9901"), std::string::npos);
}

TEST(RateFile, RoundTrip)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    Request w(d.h, tmp / "rates.crf");
    fill_sample(w);
    ASSERT_EQ(qelm_write_crf(d.h, w.r), 0) << msg_of(w.r);

    struct Case {
        const char *name;
        long lastupdate;
        const char *key; // requested keyword, or null
        int n_indexes;
    } cases[] = {
        {"read all", CRF_LASTUPDATE_READ_ALL, nullptr, 2},
        {"deal's indexes only", 0, nullptr, 1},
        {"a requested keyword in lower case", 0, "host_rate", 2},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        Request q(d.h, w.path);
        q.r->crfreq_lastupdate = cs.lastupdate;
        char key[32] = {0};
        // The list of requested keywords ends with a null pointer. It is attached only when the
        // case names a key; otherwise the request keeps no list.
        char *keys[2] = {key, nullptr};
        if (cs.key) {
            snprintf(key, sizeof key, "%s", cs.key);
            q.r->crfreq_keys = keys;
        }
        ASSERT_EQ(qelm_read_crf(d.h, q.r), 0) << msg_of(q.r);
        // keys lives on the stack and is declared after q, so it is gone before q's destructor
        // runs. Detaching it keeps the library's free from being given that pointer.
        q.r->crfreq_keys = nullptr;
        EXPECT_EQ(q.r->crfreq_lastupdate, CRF_LASTUPDATE_READ_ALL); // from the file
        ASSERT_EQ(q.count_indexes(), cs.n_indexes);
        CRF_RATE *lib = q.r->crfreq_indexes;
        EXPECT_STREQ(lib->crfrate_key, "LIBOR_1MO");
        // A series the deal uses comes back with the deal's own index number, checked here by
        // turning it back into a name. HOST_RATE is not in the deal and gets -1.
        ASSERT_GE(lib->crfrate_indexno, 0);
        EXPECT_STREQ(cmoi_index_name(d.c, lib->crfrate_indexno, 0), "LIBOR_1MO");
        EXPECT_EQ(lib->crfrate_anchordate, 20200601);
        EXPECT_EQ(lib->crfrate_lastupdate, 1600000000);
        ASSERT_EQ(lib->crfrate_nvals, 3);
        // Slot 0 was never in the file; the reader repeats the first value, 5.0, to fill it.
        EXPECT_DOUBLE_EQ(lib->crfrate_vvals[0], 5.0);
        EXPECT_DOUBLE_EQ(lib->crfrate_vvals[1], 5.0);
        EXPECT_DOUBLE_EQ(lib->crfrate_vvals[2], 5.25);
        if (cs.n_indexes == 2) {
            CRF_RATE *host = lib->crfrate_next;
            EXPECT_STREQ(host->crfrate_key, "HOST_RATE");
            EXPECT_EQ(host->crfrate_indexno, -1);
            EXPECT_EQ(host->crfrate_anchordate, 0);
            ASSERT_EQ(host->crfrate_nvals, 3);
            EXPECT_DOUBLE_EQ(host->crfrate_vvals[0], 1.5);
            EXPECT_DOUBLE_EQ(host->crfrate_vvals[2], 1.6);
        }
        // The curve is expected in all three cases, even when neither everything nor UST was asked
        // for. The selection narrows only the index series.
        CRF_YLDCRV *cp = q.r->crfreq_yldcrvs;
        ASSERT_NE(cp, nullptr);
        EXPECT_EQ(cp->crfyc_next, nullptr); // the two rows make one curve
        EXPECT_STREQ(cp->crfyc_key, "UST");
        EXPECT_STREQ(cp->crfyc_fullname, "Treasury curve");
        EXPECT_EQ(cp->crfyc_lastupdate, 1600000001);
        ASSERT_EQ(cp->crfyc_n, 3);
        EXPECT_DOUBLE_EQ(cp->crfyc_vvals[0], 1.0);
        EXPECT_DOUBLE_EQ(cp->crfyc_vvals[2], 2.0);
        EXPECT_EQ(cp->crfyc_vnodes[0], 12);
        EXPECT_EQ(cp->crfyc_vnodes[1], 60);
        EXPECT_EQ(cp->crfyc_vnodes[2], 120);
    }

    // A second file read into the same request appends its index rows and
    // merges the curve of the same keyword.
    Request q(d.h, w.path);
    q.r->crfreq_lastupdate = CRF_LASTUPDATE_READ_ALL;
    ASSERT_EQ(qelm_read_crf(d.h, q.r), 0) << msg_of(q.r);
    // Set again because the first read replaced it with the value from the file. The sample was
    // written with the same value, so here the two agree.
    q.r->crfreq_lastupdate = CRF_LASTUPDATE_READ_ALL;
    ASSERT_EQ(qelm_read_crf(d.h, q.r), 0) << msg_of(q.r);
    // Index rows are not merged by key: two from each read make four, with both keys present
    // twice.
    EXPECT_EQ(q.count_indexes(), 4);
    ASSERT_NE(q.r->crfreq_yldcrvs, nullptr);
    EXPECT_EQ(q.r->crfreq_yldcrvs->crfyc_next, nullptr);
}

// A curve's full name is a record field, not a formula of the header: the
// writer keeps every name without "=" or a line break, and the reader gives
// it back as written: quotes, the formula language's marks and a name of
// 5000 characters included.
TEST(RateFile, CurveNamesComeBackAsWritten)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    const std::string names[] = {
        "say \"hi\" to \"the\" curve",
        "it's 50% of {#VAR} \\ ! | ; <x>",
        std::string(5000, 'n'),
    };
    for (const std::string &name : names) {
        // The trace is cut to 30 characters so that the name of 5000 does not flood a failure
        // report.
        SCOPED_TRACE(name.substr(0, 30));
        Request w(d.h, tmp / "names.crf");
        w.r->crfreq_lastupdate = 1600000003;
        w.add_curve("UST", name.c_str(), {1.25, 2.5}, {12, 60}, 1600000004);
        ASSERT_EQ(qelm_write_crf(d.h, w.r), 0) << msg_of(w.r);
        // The selection field is left as the library made it, and the curve is still expected. The
        // check below then shows that 1600000003 came from the file.
        Request q(d.h, w.path);
        ASSERT_EQ(qelm_read_crf(d.h, q.r), 0) << msg_of(q.r);
        EXPECT_EQ(q.r->crfreq_lastupdate, 1600000003);
        ASSERT_NE(q.r->crfreq_yldcrvs, nullptr);
        EXPECT_EQ(std::string(q.r->crfreq_yldcrvs->crfyc_fullname), name);
        EXPECT_EQ(q.r->crfreq_yldcrvs->crfyc_lastupdate, 1600000004);
        ASSERT_EQ(q.r->crfreq_yldcrvs->crfyc_n, 2);
        EXPECT_EQ(q.r->crfreq_yldcrvs->crfyc_vnodes[1], 60);
    }
}

TEST(RateFile, RowOrderAndEmptyValues)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    Request w(d.h, tmp / "rates.crf");
    fill_sample(w);
    w.add_index("EMPTY", {}, 0, 0); // no values: an empty DATAVAL
    ASSERT_EQ(qelm_write_crf(d.h, w.r), 0) << msg_of(w.r);
    // The node row of the curve put before its rates row reads the same.
    std::string text = testsupport::slurp(w.path);
    const std::string vals = "ust=2=Treasury curve==1600000001=1.000000000|1.500000000|2.000000000|=\n";
    const std::string nodes = "ust=3===1600000001=12|60|120|=\n";
    // Searching for the two rows joined together also proves that they are adjacent, which the
    // swap below needs.
    const size_t at = text.find(vals + nodes);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, vals.size() + nodes.size(), nodes + vals);
    tmp.write("swapped.crf", text);

    Request q(d.h, tmp / "swapped.crf");
    q.r->crfreq_lastupdate = CRF_LASTUPDATE_READ_ALL;
    ASSERT_EQ(qelm_read_crf(d.h, q.r), 0) << msg_of(q.r);
    ASSERT_EQ(q.count_indexes(), 3);
    // Series come back in file order, LIBOR_1MO, HOST_RATE, EMPTY, so two steps reach the last
    // one.
    CRF_RATE *empty = q.r->crfreq_indexes->crfrate_next->crfrate_next;
    EXPECT_STREQ(empty->crfrate_key, "EMPTY");
    // With no values there is no slot 0 either: the count is 0, not 1.
    EXPECT_EQ(empty->crfrate_nvals, 0);
    CRF_YLDCRV *cp = q.r->crfreq_yldcrvs;
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->crfyc_next, nullptr);
    ASSERT_EQ(cp->crfyc_n, 3);
    EXPECT_STREQ(cp->crfyc_fullname, "Treasury curve");
    EXPECT_DOUBLE_EQ(cp->crfyc_vvals[1], 1.5);
    EXPECT_EQ(cp->crfyc_vnodes[2], 120);
}

TEST(RateFile, ReadFailures)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    Request w(d.h, tmp / "rates.crf");
    fill_sample(w);
    ASSERT_EQ(qelm_write_crf(d.h, w.r), 0) << msg_of(w.r);
    const std::string good = testsupport::slurp(w.path);

    // Gives a copy of the good file with the first match replaced. A pattern that is not found
    // fails the test, so a change of the written format cannot quietly leave a case reading the
    // good file. EXPECT is used because ASSERT cannot return from a lambda that yields a value.
    auto edited = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char *name;
        std::string text;
        std::string message;
    } cases[] = {
        {"a node row with one node more", edited("=12|60|120|", "=12|60|120|240|"),
         "File " + tmp.path() + "/bad.crf: UST has different # of rates and nodes ( 3 <> 4 ) "},
        {"a node row of NULL", edited("=12|60|120|", "=NULL"),
         "File " + tmp.path() + "/bad.crf: UST has different # of rates and nodes ( 3 <> 0 ) "},
        {"no DATAVAL field", edited(" DATAVAL    :", " DATAXAL    :"), "DATAVAL"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        tmp.write("bad.crf", cs.text);
        std::string path = tmp / "bad.crf";
        Request q(d.h, path);
        q.r->crfreq_lastupdate = CRF_LASTUPDATE_READ_ALL;
        q.add_index("HELD_BEFORE", {1.0, 1.0}, 0, 0); // freed with the rest on a failure
        ASSERT_EQ(qelm_read_crf(d.h, q.r), 2);
        // For this case the message is only searched for the field name; the others must match in
        // full, with the rate count first and the node count second.
        if (cs.message == "DATAVAL") {
            EXPECT_NE(msg_of(q.r).find("DATAVAL"), std::string::npos) << msg_of(q.r);
        } else {
            EXPECT_EQ(msg_of(q.r), cs.message);
        }
        // A failed read leaves both lists empty, including the series added before the call, so a
        // caller must not keep pointers to its entries across a read.
        EXPECT_EQ(q.r->crfreq_indexes, nullptr);
        EXPECT_EQ(q.r->crfreq_yldcrvs, nullptr);
    }

    // The handle of a child deal is refused (the parent link is set for the
    // call and put back).
    {
        Request q(d.h, w.path);
        q.r->crfreq_lastupdate = CRF_LASTUPDATE_READ_ALL;
        d.c->cmo_parent_cmop = d.c;
        const int rc = qelm_read_crf(d.h, q.r);
        // Restored straight after the call and before any check, so the fixture is torn down with
        // the link it had.
        d.c->cmo_parent_cmop = nullptr;
        EXPECT_EQ(rc, 2);
        EXPECT_EQ(msg_of(q.r), "QELM_READ_CRF: attempt to use \"rump\" qelm for TEST1;  may only use topmost deal qelm.");
        EXPECT_EQ(q.r->crfreq_indexes, nullptr);
    }

    // No request, no file: 1 without a message; no handle: 2.
    EXPECT_EQ(qelm_read_crf(d.h, nullptr), 1);
    Request missing(d.h, tmp / "none.crf");
    EXPECT_EQ(qelm_read_crf(d.h, missing.r), 1);
    EXPECT_EQ(missing.r->crfreq_errmsg, nullptr);
    // The request itself is made with a real handle, which it needs to allocate and free. Only the
    // call gets null, and the message still arrives in the request.
    Request nohandle(d.h, w.path);
    EXPECT_EQ(qelm_read_crf(nullptr, nohandle.r), 2);
    EXPECT_EQ(msg_of(nohandle.r), "QELM_READ_CRF: Null QELM pointer ");
}

TEST(RateFile, WriteRefusals)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    struct Case {
        const char *name;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*fill)(Request &);
    } cases[] = {
        {"a key with =", [](Request &q) { q.add_index("A=B", {1.0, 1.0}, 0, 0); }},
        {"a key with a line break", [](Request &q) { q.add_index("A\nB", {1.0, 1.0}, 0, 0); }},
        {"a curve name with a line break",
         [](Request &q) { q.add_curve("UST", "line\r\n=ENCRYKEY x", {1.0}, {12}, 0); }},
        {"a row longer than a reader takes",
         [](Request &q) {
             CRF_RATE *rp = q.add_index("LONG", {0.0}, 0, 0);
             // The one-slot array is swapped for a larger one, and the count has to be changed
             // with it. Together with the case after the loop this fixes the boundary: 1202 slots
             // are refused and 1201 are written.
             free(rp->crfrate_vvals);
             rp->crfrate_nvals = 1202; // 1201 values after slot 0
             rp->crfrate_vvals = static_cast<double *>(calloc(1202, sizeof(double)));
         }},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        Request q(d.h, tmp / "out.crf");
        cs.fill(q);
        EXPECT_EQ(qelm_write_crf(d.h, q.r), 2);
        // A file that opens but whose content is refused gives this message; a path that cannot be
        // opened gives a different one, checked at the end of the test.
        EXPECT_EQ(msg_of(q.r), "Unable to write into file " + q.path + " ");
    }
    // 1200 values fit.
    Request ok(d.h, tmp / "ok.crf");
    CRF_RATE *rp = ok.add_index("LONG", {0.0}, 0, 0);
    free(rp->crfrate_vvals);
    rp->crfrate_nvals = 1201;
    rp->crfrate_vvals = static_cast<double *>(calloc(1201, sizeof(double)));
    // 1200 values of 12 characters each fit the 15000 of the field.
    for (int i = 0; i < 1201; i++) rp->crfrate_vvals[i] = 1.0;
    EXPECT_EQ(qelm_write_crf(d.h, ok.r), 0) << msg_of(ok.r);
    // A read appends to the lists already held, so without this the first entry would be the
    // series just written and the count below would prove nothing.
    ok.clear_lists();
    // LONG is neither an index of the deal nor a requested key, so it is loaded only when
    // everything is read.
    ok.r->crfreq_lastupdate = CRF_LASTUPDATE_READ_ALL;
    ASSERT_EQ(qelm_read_crf(d.h, ok.r), 0) << msg_of(ok.r);
    ASSERT_NE(ok.r->crfreq_indexes, nullptr);
    // The 1200 values in the file plus the refilled slot 0.
    EXPECT_EQ(ok.r->crfreq_indexes->crfrate_nvals, 1201);

    // A null request is an error of 2 for the writer, while the reader returns 1 for it.
    EXPECT_EQ(qelm_write_crf(d.h, nullptr), 2);
    Request nohandle(d.h, tmp / "x.crf");
    EXPECT_EQ(qelm_write_crf(nullptr, nohandle.r), 2);
    EXPECT_EQ(msg_of(nohandle.r), "QELM_WRITE_CRF: Null QELM pointer ");
    tmp.write("plain", "x");
    Request badpath(d.h, tmp / "plain/x.crf"); // a directory that is a file
    EXPECT_EQ(qelm_write_crf(d.h, badpath.r), 2);
    EXPECT_EQ(msg_of(badpath.r), "Unable to open file " + badpath.path + " for writing ");
}

TEST(RateFile, StringToVector)
{
    // Starts at -1 so that the 0 expected below shows the call has set it.
    int n = -1;
    EXPECT_EQ(cmo_conv_string_to_vector(nullptr, "NULL", 1, &n), nullptr);
    EXPECT_EQ(n, 0);
    // With 1 as the third argument slot 0 is added and repeats the first value. Blanks are ignored
    // and the empty piece between the two bars is skipped, so 1.5 and 1.6 give three entries: 1.5,
    // 1.5, 1.6.
    double *v = cmo_conv_string_to_vector(nullptr, " 1.5 || 1.6|", 1, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(v[0], 1.5);
    EXPECT_DOUBLE_EQ(v[1], 1.5);
    EXPECT_DOUBLE_EQ(v[2], 1.6);
    EXPECT_DOUBLE_EQ(v[3], 0.0); // spare slots are zero
    free(v);
    // With 0 nothing is put in front: two values give two entries, and the first is 2.0 itself.
    v = cmo_conv_string_to_vector(nullptr, "2|3", 0, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_DOUBLE_EQ(v[0], 2.0);
    free(v);
}

} // namespace
