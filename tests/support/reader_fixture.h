// A deal record for the deal-text reading tests: made with its environment,
// its error messages hidden, an error-checking level of 0, and released with
// its reader; errors raised under trapped() come back as their message.
#ifndef TESTS_ENGINE_PARSE_READER_FIXTURE_H
#define TESTS_ENGINE_PARSE_READER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/clock/cmoshare.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_text.h"
#include "tests/support/deal_trap.h"

namespace readertest {

// The reader fixtures (tests/data/parse/reader/).
inline std::string fixture(const std::string &name) { return std::string(TEST_DATA_DIR) + "/parse/reader/" + name; }

// One record as the reader delivers it.
struct Rec {
    std::string text;   // the record from the cursor on
    std::string asread; // the as-read copy, or "-" when there is none
    int line;
    bool operator==(const Rec &o) const { return text == o.text && asread == o.asread && line == o.line; }
};

inline std::ostream &operator<<(std::ostream &os, const Rec &r)
{
    return os << "{\"" << r.text << "\", \"" << r.asread << "\", " << r.line << "}";
}

// An error caught by trapped(): its message and the line a file error names.
struct Raised {
    bool raised = false;
    std::string msg;
    int line = 0;
};

class Deal {
public:
    Deal()
    {
        cmop = cmo_allocate_cmop();
        if (!cmop) throw std::runtime_error("no deal record");
        cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
        cmop->cmo_cmoenvp->cmoenv_refcount = 1;
        cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
        set_level(0);
    }
    ~Deal()
    {
        cm_deal_close(cmop);
        cm_free_pi_cmop(nullptr, &cmop);
    }
    Deal(const Deal &) = delete;
    Deal &operator=(const Deal &) = delete;

    PARS_STATUS *ps() const { return &cmop->cmo_pars_status; }
    void set_level(int level) { cmop->cmo_cmoerrp->cmoerr_errchk_level = level; }

    // Runs fn under a trap of the deal.
    template <class F>
    Raised trapped(F &&fn)
    {
        Raised r;
        if (run_trapped(cmop, fn) != 0) {
            r.raised = true;
            r.msg = cmop->cmo_cmoerrp->cmoerr_msgbuf;
            // A file error names its line: ", (at line %d of file %s)".
            const size_t at = r.msg.find(", (at line ");
            if (at != std::string::npos) r.line = atoi(r.msg.c_str() + at + 11);
        }
        return r;
    }

    // Opens a file as the reader's source (the reader closes it).
    void start_file(const std::string &path, int pars_state = CMO_PARS_CDI)
    {
        fname_ = path;
        NORVAFILE *nfp = cmo_norvafile_fopen(cmop, fname_.data(), "rb");
        ASSERT_NE(nfp, nullptr) << path;
        cmo_pars_file_start(cmop, fname_.data(), nfp, pars_state, nullptr);
    }
    void start_text(const std::string &text) { testsupport::start_memory_text(cmop, text.data(), text.size()); }

    // The current record.
    Rec current() const
    {
        const PARS_STATUS *p = ps();
        return {p->cmo_pars_cursorp, p->cmo_pars_asreadp ? p->cmo_pars_asreadp : "-", p->cmo_pars_lineno};
    }
    // Every record up to the end of the input.
    std::vector<Rec> read_all()
    {
        std::vector<Rec> recs;
        while (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) recs.push_back(current());
        return recs;
    }

    // Puts a record in the reader with the cursor at offset off.
    void set_record(const std::string &text, size_t off)
    {
        PARS_STATUS *p = ps();
        if (!p->cmo_pars_recbuf) {
            p->cmo_pars_reccap = CMO_MAX_RECLEN;
            p->cmo_pars_recbuf = (char *)norvasys_sizemalloc_exact(CMO_MAX_RECLEN + 1, &cmop->cmo_sys, nullptr);
        }
        memcpy(p->cmo_pars_recbuf, text.c_str(), text.size() + 1);
        p->cmo_pars_cursorp = p->cmo_pars_recbuf + off;
        p->cmo_pars_asreadp = nullptr;
    }
    size_t cursor() const { return (size_t)(ps()->cmo_pars_cursorp - ps()->cmo_pars_recbuf); }

    CMO *cmop = nullptr;

private:
    std::string fname_;
};

} // namespace readertest

#endif
