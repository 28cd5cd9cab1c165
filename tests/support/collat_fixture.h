// A deal for the collateral tests: the dispatcher's deal with every record
// parser of a later subsystem behind the recording double, and the
// collateral services of later work behind a double that records their
// names; the section is read from deal text in memory.
#ifndef TESTS_ENGINE_PARSE_COLLAT_FIXTURE_H
#define TESTS_ENGINE_PARSE_COLLAT_FIXTURE_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/records/cmotolerance.h"
#include "tests/support/dispatch_fixture.h"

namespace collattest {

inline std::string fixture_text(const std::string &name)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/collat/" + name, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The services share the dispatcher's call log, so that the order of both
// shows.
inline void record_service(CMO *, const char *name, POOL_INFO *) { dispatchtest::calls().push_back(name); }

class CollatDeal : public dispatchtest::DispatchDeal {
public:
    CollatDeal() : svc_hook_(record_service)
    {
        cm_set_tolerance_defaults(cmop); // as the loading driver does before the first record
    }

    // A trapped run whose outcome stays in last (message in last.msg):
    // 1 when it raised.
    readertest::Raised last;
    template <class F>
    int run(F fn)
    {
        last = trapped(fn);
        return last.raised ? 1 : 0;
    }
    std::string msg() const { return last.msg; }

    // Installs the host's pool hook in the deal's own collateral options
    // (released with the deal).
    QELMMISC_ALTERCOLLAT *set_pool_hook(void *(*fn)(void *, long, void *, int, int, double, void *),
                                        void *userp = nullptr)
    {
        if (!cmop->cmo_altercollatp)
            cmop->cmo_altercollatp = (QELMMISC_ALTERCOLLAT *)norvasys_sizemalloc_exact(
                sizeof(QELMMISC_ALTERCOLLAT), &cmop->cmo_sys, nullptr);
        cmop->cmo_altercollatp->altc_pool_userdata_fcn = fn;
        cmop->cmo_altercollatp->altc_pool_userdata_userp = userp;
        return cmop->cmo_altercollatp;
    }

    // Reads text as the collateral section of a base file (is_cdi 1) or of
    // an update under REAL_COLLAT (is_cdi 0).
    readertest::Raised section(const std::string &text, int is_cdi = 1)
    {
        start_text(text);
        ps()->cmo_pars_state = is_cdi ? CMO_PARS_CDI : CMO_PARS_CDU;
        return trapped([&] { cm_pars_collat(cmop, is_cdi); });
    }
    // The master line first, then the section.
    readertest::Raised master_and_section(const std::string &text)
    {
        start_text(text);
        ps()->cmo_pars_state = CMO_PARS_CDI;
        return trapped([&] {
            cm_pars_master_collat(cmop);
            cm_pars_collat(cmop, 1);
        });
    }
    // One collateral line into a fresh pool of the list.
    readertest::Raised line(const std::string &text)
    {
        return section(text + "\n");
    }
    POOL_INFO *pool(int n) const
    {
        POOL_INFO *p = cmop->cmo_mpip;
        while (p && n-- > 0) p = p->pi_nextp;
        return p;
    }
    int npools() const
    {
        int n = 0;
        for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) n++;
        return n;
    }

    // From now on every raise is recorded (message and level) and returns.
    void collect()
    {
        cmop->cmo_errdie_trap_fcn = [](CMO *, void *ctx, int level, const char *msg) {
            auto *d = static_cast<CollatDeal *>(ctx);
            d->messages.push_back(msg ? msg : "");
            d->levels.push_back(level);
            return 1;
        };
        cmop->cmo_errdie_trap_ctx = this;
    }
    std::vector<std::string> messages;
    std::vector<int> levels;

private:
    testsupport::NestedHook<CMO_COLLAT_SVC_FCN, cm_collat_svc_double> svc_hook_;
};

} // namespace collattest

#endif
