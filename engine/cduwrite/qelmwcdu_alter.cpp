/*
** Altered update files: qelm_alter_cdu copies the update file in effect
** record by record to a file of the same name under the caller's
** directory, replacing its collateral section by the handle's current
** collateral (the host may have added, removed or edited pools).
**
** The rewrite holds one of the deal's parser slots while it reads; the
** slot, the new file and the two file names are released on every way
** out. A failure after the new file was opened leaves what was written.
** A directory that names the active file itself is refused: the new file
** would truncate the file being read.
*/
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm_wrapper.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

constexpr int kRecDealUserstr = 55;
constexpr int kParserRecLen = 16384;

/* The texts the rewrite returns; constants of the library. */
const char kNoCdu[] = "No CDU is in effect";
const char kOldCdu[] = "CDU is not current; set qelmmisc_use_hist to 0";
const char kMissingFactors[] = "CDU is not current, missing latest month's factors";
const char kNoSlot[] = "Failed to read active CDU: open file limit exceeded";
const char kUnreadable[] = "Active CDU cannot be re-read";
const char kBadCdu[] = "Bad original CDU file";
const char kMultiCollat[] = "Multi collateral section not valid for alter CDU";
const char kSameFile[] = "Altered CDU would replace the active CDU";

/* A file name built by the name builder from a private copy of the
** directory (the builder may replace the directory text). */
class MadeName {
public:
    MadeName(CMO *cmop, const char *dir, const char *name, int yymm) : sysp_(&cmop->cmo_sys)
    {
        dir_ = norvasys_cpymalloc(dir ? dir : "", sysp_, nullptr);
        if (!dir_) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        path_ = norvasys_make_filename(&dir_, name, "CDU", nullptr, 1, yymm, sysp_);
        if (!path_) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_ALTER_CDU: bad directory for the update file", "", "");
    }
    ~MadeName()
    {
        if (path_) norvasys_free(path_, 0, sysp_, nullptr);
        if (dir_) norvasys_free(dir_, 0, sysp_, nullptr);
    }
    MadeName(const MadeName &) = delete;
    MadeName &operator=(const MadeName &) = delete;
    const char *path() const { return path_; }

private:
    NORVASYS *sysp_;
    char *dir_ = nullptr;
    char *path_ = nullptr;
};

/* The parser slot of the active file, closed on every way out. */
struct ParserSlot {
    QELM *qelmp;
    int slot = -1;
    ~ParserSlot()
    {
        if (slot >= 0) qelm_parser_close(qelmp, slot);
    }
};

/* The next record of the slot: false at the end of the file; else its
** text and kind. */
bool next_record(QELM *qelmp, CMO *cmop, int slot, std::string *textp, int *kindp)
{
    const int32_t *endp = (const int32_t *)qelm_parser(qelmp, slot, nullptr, "NEXT");
    if (cm_cmoerrp(cmop)->cmoerr_errflag) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cm_cmoerrp(cmop)->cmoerr_msgbuf, "", "");
    if (!endp || *endp) return false;
    PFILE *pfp = &cmop->cmo_pars_status.cmo_pars_pfiles[slot];
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    cm_restore_pars_status(cmop, pfp, 0);
    auto give_back = [&] {
        cm_save_pars_status(cmop, pfp);
        ps->cmo_pars_fname = ps->cmo_pars_prepared_fname = nullptr;
        ps->cmo_pars_dealfp = nullptr;
    };
    try {
        *textp = ps->cmo_pars_recbuf ? ps->cmo_pars_recbuf : "";
        ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
        *kindp = cm_test_rectype(cmop);
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
    return true;
}

bool in_collat_section(CMO *cmop, int kind) { return cmo_test_end_of_collat(cmop, kind) == 0; }

const char *rewrite(QELM *qelmp, CMO *cmop, const char *dir)
{
    MadeName active(cmop, cmop->cmo_cdu_dir, qelmp->qelm_dealname, qelmp->qelm_cdu_yymm);
    MadeName altered(cmop, dir, qelmp->qelm_dealname, qelmp->qelm_cdu_yymm);
    if (wcdu_opened_path(active.path()) == wcdu_opened_path(altered.path())) return kSameFile;
    ParserSlot ps{qelmp};
    ps.slot = qelm_parser_open(qelmp, active.path(), kParserRecLen, qelm_alter_cdu_parser_err);
    if (ps.slot == -1) return kNoSlot;
    if (ps.slot < 0) return kUnreadable;
    /* The altered file replaces one already there only once it is whole. */
    WcduOwnFile own(cmop);
    struct {
        FILE *fp;
    } out{own.open(altered.path(), false,
                   std::string("Unable to open file ") + altered.path() + " for Cannot create new altered CDU file")};
    std::string buffer(WCDU_LINE_SIZE, '\0');
    std::string rec;
    int kind = 0;
    bool replaced = false;
    auto put = [&](const std::string &text) {
        norvasys_fm_printf(out.fp, nullptr, text.c_str(), &cmop->cmo_sys, nullptr);
    };
    while (next_record(qelmp, cmop, ps.slot, &rec, &kind)) {
        if (kind == RECTYPE_COLLATERAL) {
            if (replaced) return kMultiCollat;
            qelm_prt_deal_userstr(qelmp, out.fp, nullptr, buffer.data());
            qelm_alter_cdu_prt_new_collat(qelmp, out.fp, nullptr, buffer.data());
            bool more;
            while ((more = next_record(qelmp, cmop, ps.slot, &rec, &kind)) && in_collat_section(cmop, kind)) {}
            if (!more) return kBadCdu;
            put("\n!\n" + rec + "\n");
            replaced = true;
            continue;
        }
        if (kind == kRecDealUserstr) continue;
        put(rec + "\n");
    }
    if (!replaced) return kBadCdu;
    own.commit();
    return nullptr;
}

} // namespace

void qelm_alter_cdu_parser_err(QELM *qelmp, int lineno, int col, const char *fname, const char *msg1, const char *msg2,
                               const char *msg3)
{
    (void)lineno, (void)col, (void)fname;
    CMO *cmop = qelmp->qelm_cmop;
    CMOERR *ep = cm_cmoerrp(cmop);
    /* The parse error's parts become the deal's message, which the
    ** rewrite returns; the parser passes the error on to the rewrite's trap
    ** itself. */
    const std::string msg = std::string(msg1 ? msg1 : "") + (msg2 ? msg2 : "") + (msg3 ? msg3 : "");
    snprintf(ep->cmoerr_msgbuf, sizeof ep->cmoerr_msgbuf, "%s", msg.c_str());
}

int qelm_alter_cdu_prt_new_collat(QELM *qelmp, FILE *fp, std::string *textp, char *buffer)
{
    CMO *cmop = qelmp->qelm_cmop;
    const long date = (long)norvasys_date_convert(qelmp->qelm_cdu_yymm, 5, 2);
    std::string scratch;
    qelm_write_header_for_generic_version_control_ifdef(qelmp, fp, nullptr, &scratch, 1);
    qelm_write_cdu_collat_header(qelmp, fp, textp, date, 0, buffer);
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_agency == PI_AGENCY_CASH) continue;
        /* The fees the deal adds to the pool's servicing fee come back
        ** when the new file is read: the deal's own fee records are copied
        ** as read and the pool's master servicing fee is written with the
        ** line. The pool's own trustee fee has no keyword on the line, so
        ** it stays in the servicing fee written, or it would be lost. */
        const double fee = cm_addl_serv_fee(cmop, pip) - (pip->pi_servp ? pip->pi_servp->cmpiserv_trustee : 0.0);
        const bool prefund = pip->pi_servp && pip->pi_servp->cmpiserv_prefund_nmos > 0;
        /* The fee moved into the rate fields and the prefunding shift are
        ** taken back however the pool's line ends. */
        int applied = 0;
        try {
            cm_pars_adjust_pi_addonfee(cmop, pip, 1, fee);
            applied = 1;
            if (prefund) cm_adjust_pi_for_prefund(cmop, pip, 1);
            applied = 2;
            qelm_write_cdu_1pool(qelmp, fp, textp, pip, pip->pi_armp, nullptr, 1, 0, nullptr);
        } catch (...) {
            try {
                if (applied >= 2 && prefund) cm_adjust_pi_for_prefund(cmop, pip, 0);
                if (applied >= 1) cm_pars_adjust_pi_addonfee(cmop, pip, 0, fee);
            } catch (...) {
            }
            throw;
        }
        cm_pars_adjust_pi_addonfee(cmop, pip, 0, fee);
        if (prefund) cm_adjust_pi_for_prefund(cmop, pip, 0);
    }
    return 0;
}

const char *cmo_alter_cdu(QELM *qelmp, CMO *cmop, const char *dir)
{
    if (qelmp->qelm_settle_mode == 0 || cmop->cmo_latest_cdu_date <= 0) return kNoCdu;
    if (cmop->cmo_use_hist > 0) return kOldCdu;
    if (cmop->cmo_use_hist_negative) return kMissingFactors;
    CmoTrap trap(cmop);
    const char *r = nullptr;
    try {
        r = rewrite(qelmp, cmop, dir);
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        return cm_cmoerrp(cmop)->cmoerr_msgbuf;
    }
    return r;
}

const char *qelm_alter_cdu(QELM *qelmp, const char *dir, void *unused)
{
    (void)unused;
    return qelm_blind_call<const char *>(qelmp, "QELM_ALTER_CDU", "qelm_alter_cdu", nullptr,
                                         [&](CMO *cmop) { return cmo_alter_cdu(qelmp, cmop, dir); });
}
