/*
** The diversity score of a group's collateral: each issuer counts as its
** par relative to the average issuer's par (at most one unit), the units of
** an industry are added up, and the MODIVSC table turns each industry's
** aggregate units into that industry's score (the row with the greatest
** AGG_UNIT_SCORE not above the units). The group's score is the sum.
**
** The working lists are the function's own; an error that is raised and
** skipped under the deal's rules leaves them whole, so the assets gathered
** before it still count.
*/
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

#include "engine/cfrun/cmocdotest.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoerr_int.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

// One line of the group's score: the shared entry of an industry code, or a single country's own
// entry when tier2 is set, so several entries can carry the same code. The issuer count and the
// units stay 0 while assets are gathered and are filled in by score().
struct Industry {
    int code;
    std::string name;
    bool tier2;
    int n_issuers = 0;
    double units = 0.0;
};

// One obligor within one industry code. The same key under two codes makes two issuers, and for
// codes of 200 and above the key is the country text instead of the issuer code.
struct Issuer {
    std::string key;
    int code;
    double par;
    size_t industry; /* index into the industry list, as it stands when the issuer is made */
};

/* One row of the diversity table. */
struct ScoreRow {
    // The row's lower bound: it applies to aggregate units equal to or above this, up to the next
    // greater key in the table.
    double units;
    bool has_score;
    double score;
};

// Holds the working lists of a single evaluation. Its totals and lists are never reset, so a
// second call of score() on the same object would add the assets again.
class Diversity {
public:
    Diversity(CMO *cmop, char **msgpp) : cmop_(cmop), msgpp_(msgpp) {}

    /* The message goes to the error block and the message out; at the
    ** deal's check level it is raised. Returns when the raise is skipped. */
    void report(int level, const std::string &msg)
    {
        // Both copies of the text are made before the raise, because the raise need not come back.
        // A later problem replaces the text of an earlier one.
        CMOERR *errp = cm_cmoerrp(cmop_);
        cm_bounded_copy(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, msg.c_str());
        if (msgpp_) {
            norvasys_free(*msgpp_, 0, &cmop_->cmo_sys, nullptr);
            *msgpp_ = nullptr;
            *msgpp_ = norvasys_cpymalloc(msg.c_str(), &cmop_->cmo_sys, nullptr);
        }
        cmopars_graded_errdie(cmop_, level, msg.c_str());
    }

    int fieldno(const char *name) { return cmo_loandata_index(cmop_, name, (int)strlen(name)); }

    LOANDATA *value(POOL_INFO *pip, int idx, const char *name)
    {
        // A negative field number is not looked up and reads as a missing value, the same as an
        // asset without data.
        return idx >= 0 ? cmo_find_pi_loandatap(cmop_, pip, idx, name) : nullptr;
    }

    // An empty text counts as missing, so assets with a blank issuer code are reported instead of
    // being merged into one issuer with an empty name.
    static const char *text(const LOANDATA *ldp) { return ldp && ldp->ld_text && *ldp->ld_text ? ldp->ld_text : nullptr; }

    // Files one asset under its issuer and industry. An asset with missing data is reported and,
    // when the raise is skipped, leaves the totals and both lists unchanged.
    void add_asset(POOL_INFO *pip)
    {
        // Par is the original balance scaled by the first factor: 1,000,000 at 0.4 counts as
        // 400,000.
        const double par = pip->pi_origbal * pip->pi_factors[0];
        const LOANDATA *ind = value(pip, idx_industry_, "INDUSTRY_MOODY");
        const LOANDATA *issuer = value(pip, idx_issuer_, "ISSUER_CODE");
        const LOANDATA *country = value(pip, idx_country_, "COUNTRY");
        const LOANDATA *tier2 = value(pip, idx_tier2_, "TIER2FLAG");
        const LOANDATA *type = value(pip, idx_type_, "ASSET_TYPE");
        // Equity leaves before the data checks, so an equity asset without an industry or issuer
        // raises no message.
        if (text(type) && strcasecmp(text(type), "EQUITY") == 0) return;
        // The small addend keeps a code stored just below a whole number from dropping by one:
        // 7.9999995 becomes 8. Text that is not numeric gives 0 and is treated as missing.
        const int code = ind && ind->ld_isnum ? (int)(ind->ld_value + 0.000001) : 0;
        if (code == 0) {
            report(CM_ERRLEVEL_MODERATE, str_printf("failed to calc Moody's diversity score -- missing %s for loan (%s)",
                                             "INDUSTRY_MOODY", pip->pi_pnum));
            return;
        }
        const bool by_country = code >= 200;
        const char *key = text(by_country ? country : issuer);
        if (!key) {
            report(CM_ERRLEVEL_MODERATE, str_printf("failed to calc Moody's diversity score -- missing %s for loan (%s)",
                                             by_country ? "COUNTRY" : "ISSUER_CODE", pip->pi_pnum));
            return;
        }
        // The flag matters only for country codes, and only its first character is tested, in
        // upper case.
        const bool is_tier2 = by_country && text(tier2) && text(tier2)[0] == 'Y';
        // Added only after the checks have passed, so that this total stays equal to the sum of
        // the issuers' par, on which the average in score() depends.
        total_par_ += par;
        for (Issuer &e : issuers_)
            if (e.code == code && e.key == key) {
                // Par is pooled before units are worked out, so the cap of one unit applies to the
                // issuer as a whole: loans of 10 and 15 count as one par of 25.
                e.par += par;
                return;
            }
        /* a new issuer after the entries of lower or equal code */
        size_t at = 0;
        while (at < issuers_.size() && issuers_[at].code <= code) at++;
        size_t ind_at = 0;
        if (is_tier2) {
            while (ind_at < industries_.size() && industries_[ind_at].code < code) ind_at++;
            // A tier 2 country gets an entry of its own, placed ahead of those already there with
            // its code. The search in the other branch relies on this when it steps over the tier
            // 2 entries to reach the shared one.
            industries_.insert(industries_.begin() + (long)ind_at, Industry{code, key, true});
            // The references must move before the new issuer joins the list; its own index is
            // already right and would otherwise be shifted too.
            shift_industry_refs(ind_at);
        } else {
            while (ind_at < industries_.size() && industries_[ind_at].code < code) ind_at++;
            while (ind_at < industries_.size() && industries_[ind_at].code == code && industries_[ind_at].tier2) ind_at++;
            // Without a shared entry for the code one is made here; otherwise the new issuer joins
            // the existing one and no references move.
            if (ind_at == industries_.size() || industries_[ind_at].code != code) {
                while (ind_at < industries_.size() && industries_[ind_at].code <= code) ind_at++;
                industries_.insert(industries_.begin() + (long)ind_at, Industry{code, text(ind) ? text(ind) : "", false});
                shift_industry_refs(ind_at);
            }
        }
        issuers_.insert(issuers_.begin() + (long)at, Issuer{key, code, par, ind_at});
    }

    /* An industry entry inserted at i moves the entries from i on. */
    void shift_industry_refs(size_t i)
    {
        // With issuers referring to entries 0, 1 and 2, an insertion at 1 turns the references
        // into 0, 2 and 3. Without this, units would be added to the wrong industry.
        for (Issuer &e : issuers_)
            if (e.industry >= i) e.industry++;
    }

    /* Table problems: the score is 0 and nothing is handed over. */
    double table_failure(const std::string &msg)
    {
        report(CM_ERRLEVEL_SERIOUS, msg);
        // Reached only when the raise is skipped; callers can return this 0 directly as the score.
        return 0.0;
    }

    /* Reads the whole diversity table; false after a reported failure. */
    bool read_table(std::vector<ScoreRow> *rowsp)
    {
        const std::string path = cm_idl_table_path(cmop_, "MODIVSC");
        DATAPIPE *dpp = setup_idl_dpp(cmop_, path.c_str());
        if (!dpp) {
            table_failure(str_printf("failed to open moody's diversity score table (%s)", path.c_str()));
            return false;
        }
        const int keyno = dp_fldname_to_fldno(dpp, "AGG_UNIT_SCORE");
        if (keyno < 0) {
            table_failure(str_printf("bad Moody's diversity score table, missing field (%s)", "AGG_UNIT_SCORE"));
            return false;
        }
        const int scoreno = dp_fldname_to_fldno(dpp, "DIVERSITY_SCORE");
        if (scoreno < 0) {
            table_failure(str_printf("bad Moody's diversity score table, missing field (%s)", "DIVERSITY_SCORE"));
            return false;
        }
        dp_seek_datapipe(dpp, 0, 0);
        for (;;) {
            const int r = dp_read_datapipe(dpp);
            // Result 2 ends the table normally; another non-zero result is a read failure and
            // gives up the whole table.
            if (r == 2) break;
            if (r != 0) {
                table_failure("bad moody's diversity score table, failed to read");
                return false;
            }
            ScoreRow row{};
            if (dp_get_dblval(dpp, keyno, &row.units) != 0) continue; /* a row without a key is never found */
            // A row without a score is kept, so that units falling on it are reported as a missing
            // score instead of quietly taking the score of a lower row.
            row.has_score = dp_get_dblval(dpp, scoreno, &row.score) == 0;
            rowsp->push_back(row);
        }
        return true;
    }

    // Works in a fixed order: field numbers, assets, units, table, scores. Units have to wait
    // until the last asset is in, since the average issuer par depends on all of them.
    double score(int groupno, int include_np, CDOTEST_MODIV **detailpp)
    {
        idx_industry_ = fieldno("INDUSTRY_MOODY");
        idx_issuer_ = fieldno("ISSUER_CODE");
        idx_country_ = fieldno("COUNTRY");
        idx_tier2_ = fieldno("TIER2FLAG");
        idx_type_ = fieldno("ASSET_TYPE");
        for (POOL_INFO *pip = cmop_->cmo_mpip; pip; pip = pip->pi_nextp)
            if (!skip_asset_for_cdo_test(cmop_, pip, groupno, include_np)) add_asset(pip);
        // With no counting asset the score is 0, the table is not opened and *detailpp is not
        // written.
        if (issuers_.empty()) return 0.0;

        const double avg_par = total_par_ / (double)issuers_.size();
        std::vector<double> units(issuers_.size());
        for (size_t i = 0; i < issuers_.size(); i++) {
            // Issuers with par 10, 20 and 30 average 20 and get 0.5, 1 and 1 units: the ratio 1.5
            // of the largest is capped. An average that is not positive gives everyone 0 units and
            // avoids the division.
            double u = avg_par > 0.0 ? issuers_[i].par / avg_par : 0.0;
            if (u > 1.0) u = 1.0;
            if (u < 0.0) u = 0.0;
            units[i] = u;
            Industry &ind = industries_[issuers_[i].industry];
            ind.n_issuers++;
            ind.units += u;
        }

        std::vector<ScoreRow> rows;
        if (!read_table(&rows)) return 0.0;
        std::vector<double> scores(industries_.size());
        double total = 0.0;
        for (size_t k = 0; k < industries_.size(); k++) {
            const Industry &ind = industries_[k];
            const ScoreRow *found = nullptr;
            // The whole list is scanned, so the table need not be sorted; of rows with equal keys
            // the first wins. With keys 0, 0.5 and 1, units of 0.8 take the row of 0.5.
            for (const ScoreRow &row : rows)
                if (row.units <= ind.units && (!found || row.units > found->units)) found = &row;
            // Units below the smallest key have no row, and one such industry makes the score of
            // the whole group 0.
            if (!found) return table_failure(str_printf("bad moody's diversity score table, entry not found (%f)", ind.units));
            if (!found->has_score)
                return table_failure(str_printf("missing %s for %s = %f in %s table (%s)", "DIVERSITY_SCORE", "AGG_UNIT_SCORE",
                                         ind.units, "Moody's diversity score table", "MODIVSC"));
            double s = found->score;
            // For this code, an entry with more than one issuer keeps only half of its score above
            // 1: a score of 3 becomes 2. With a single issuer the table's score stands.
            if (ind.code == 233 && ind.n_issuers > 1) s = (s - 1.0) * 0.5 + 1.0;
            scores[k] = s;
            total += s;
        }
        // Handed over only once all industries have a score. The earlier returns leave *detailpp
        // as it was, so the caller must set it beforehand.
        if (detailpp) *detailpp = make_detail(units, scores);
        return total;
    }

    CDOTEST_MODIV *make_detail(const std::vector<double> &units, const std::vector<double> &scores)
    {
        NORVASYS *sysp = &cmop_->cmo_sys;
        auto release = [this](CDOTEST_MODIV *p) { cm_free_cdotest_modiv(cmop_, p); };
        // The guard releases a half-built record if a step below throws.
        std::unique_ptr<CDOTEST_MODIV, decltype(release)> d(
            static_cast<CDOTEST_MODIV *>(norvasys_sizemalloc_exact(sizeof(CDOTEST_MODIV), sysp, nullptr)), release);
        const int ni = (int)issuers_.size(), nk = (int)industries_.size();
        d->modiv_issuer_industry = static_cast<int32_t *>(norvasys_sizemalloc_exact(ni * (int64_t)sizeof(int32_t), sysp, nullptr));
        d->modiv_issuer_keys = static_cast<char **>(norvasys_sizemalloc_exact(ni * (int64_t)sizeof(char *), sysp, nullptr));
        d->modiv_n_issuers = ni; /* the key vector is zero-filled: released whole from here on */
        d->modiv_issuer_par = static_cast<double *>(norvasys_sizemalloc_exact(ni * (int64_t)sizeof(double), sysp, nullptr));
        d->modiv_issuer_units = static_cast<double *>(norvasys_sizemalloc_exact(ni * (int64_t)sizeof(double), sysp, nullptr));
        for (int i = 0; i < ni; i++) {
            // This is the industry code, not a position in the industry vectors; tier 2 entries
            // can share a code, so it need not identify one entry.
            d->modiv_issuer_industry[i] = issuers_[i].code;
            d->modiv_issuer_keys[i] = norvasys_cpymalloc(issuers_[i].key.c_str(), sysp, nullptr);
            d->modiv_issuer_par[i] = issuers_[i].par;
            d->modiv_issuer_units[i] = units[i];
        }
        d->modiv_industry_codes = static_cast<int32_t *>(norvasys_sizemalloc_exact(nk * (int64_t)sizeof(int32_t), sysp, nullptr));
        d->modiv_industry_names = static_cast<char **>(norvasys_sizemalloc_exact(nk * (int64_t)sizeof(char *), sysp, nullptr));
        // Set only after the name vector is in place, as with the issuers, so that a release part
        // way never sees a count without its vector.
        d->modiv_n_industries = nk;
        d->modiv_industry_units = static_cast<double *>(norvasys_sizemalloc_exact(nk * (int64_t)sizeof(double), sysp, nullptr));
        d->modiv_industry_scores = static_cast<double *>(norvasys_sizemalloc_exact(nk * (int64_t)sizeof(double), sysp, nullptr));
        for (int k = 0; k < nk; k++) {
            d->modiv_industry_codes[k] = industries_[k].code;
            d->modiv_industry_names[k] = norvasys_cpymalloc(industries_[k].name.c_str(), sysp, nullptr);
            d->modiv_industry_units[k] = industries_[k].units;
            d->modiv_industry_scores[k] = scores[k];
        }
        return d.release();
    }

private:
    CMO *cmop_;
    char **msgpp_;
    int idx_industry_ = -1, idx_issuer_ = -1, idx_country_ = -1, idx_tier2_ = -1, idx_type_ = -1;
    double total_par_ = 0.0;
    // Ordered by code, and by arrival within a code; score() keeps its units vector parallel to
    // this list.
    std::vector<Issuer> issuers_;
    std::vector<Industry> industries_;
};

} // namespace

double cm_moody_diversity_score(CMO *cmop, int groupno, int include_np, char **msgpp, CDOTEST_MODIV **detailpp)
{
    if (msgpp) {
        // The old text is released here, so *msgpp must be initialised on entry.
        norvasys_free(*msgpp, 0, &cmop->cmo_sys, nullptr);
        *msgpp = nullptr;
    }
    Diversity d(cmop, msgpp);
    return d.score(groupno, include_np, detailpp);
}
