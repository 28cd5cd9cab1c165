/*
** Balance-weighted averages of a value that a reference table gives each
** asset of a group: the Moody's and Fitch average rating factors (RATINGS),
** the S&P average recovery rate (SPRECRAT), and the averages of
** CDOTEST_WAVG_WITH_IDL over a table and fields the deal names.
**
** The entry list is the function's own; a missing-data error that is
** raised and skipped under the deal's rules leaves it whole, so the detail
** record still lists every asset that counted.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/cfrun/cmocdotest.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoerr_int.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

/* The settings of a kind. */
struct KindSettings {
    // The pointers are borrowed from literals or from the caller's arguments. key_field is a
    // column of the table while loan_field is the asset's data item; for Fitch the two names
    // differ.
    const char *table, *key_field, *value_field, *loan_field, *name, *missing_key;
    bool include_np;
    // Marks the rating factor kinds, which may take in the principal account and whose result is
    // cut to a whole number.
    bool rating;
};

// Fills *sp for a supported kind. The four name arguments are read only for the deal-defined kind,
// where a null becomes an empty name; other kinds return false and leave *sp alone.
bool settings_of(int kind, const char *table, const char *key_field, const char *value_field, const char *loan_field,
                 KindSettings *sp)
{
    // Static because *sp keeps pointers to these names after the return.
    static const char kMd[] = "Moody's average debt rating";
    static const char kSp[] = "S&P Average Recovery Rate";
    static const char kFt[] = "Fitch's average debt rating";
    switch (kind) {
    // Only this kind has a substitute key: an asset without a rating is looked up under "NA"
    // instead of being reported.
    case CDOTEST_MD_AVG_DEBT_RATING:
    case CDOTEST_MD_AVG_DEBT_RATING_NP:
        *sp = {"RATINGS", "ADJ_RATING_MOODY", "SCORE_MD", "ADJ_RATING_MOODY", kMd, "NA",
               kind == CDOTEST_MD_AVG_DEBT_RATING_NP, true};
        return true;
    case CDOTEST_SP_MIN_AVG_REC_RATE:
    case CDOTEST_SP_MIN_AVG_REC_RATE_NP:
        *sp = {"SPRECRAT", "PRIORITY", "AVG_REC_RATE", "PRIORITY", kSp, nullptr, kind == CDOTEST_SP_MIN_AVG_REC_RATE_NP,
               false};
        return true;
    case CDOTEST_FT_AVG_DEBT_RATING:
    case CDOTEST_FT_AVG_DEBT_RATING_NP:
        *sp = {"RATINGS", "RATING_FT", "SCORE_FT", "RATING_FITCH", kFt, nullptr, kind == CDOTEST_FT_AVG_DEBT_RATING_NP,
               true};
        return true;
    case CDOTEST_TABLE_DEFINED:
        *sp = {table ? table : "", key_field ? key_field : "", value_field ? value_field : "",
               loan_field ? loan_field : "", "CDI defined", nullptr, true, false};
        return true;
    default: return false;
    }
}

/* A table name from deal text becomes a file name: a plain name only. */
bool plain_name(const char *name) { return !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, ".."); }

// One line of the detail record: an asset, or the principal account, with its table value and its
// balance as weight.
struct Entry {
    std::string name;
    double value, weight;
};

/* The message goes to the error block; at the deal's check level it is
** raised. Returns when the raise is skipped. */
void report(CMO *cmop, int level, const std::string &msg)
{
    // The text is stored before the raise, which need not return.
    CMOERR *errp = cm_cmoerrp(cmop);
    cm_bounded_copy(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, msg.c_str());
    cmopars_graded_errdie(cmop, level, msg.c_str());
}

const char *loan_text(CMO *cmop, POOL_INFO *pip, int idx, const char *name)
{
    // Only an absent text counts as missing here; an empty one is returned and would be used as a
    // key as it stands.
    if (idx < 0) return nullptr;
    const LOANDATA *ldp = cmo_find_pi_loandatap(cmop, pip, idx, name);
    return ldp && ldp->ld_text ? ldp->ld_text : nullptr;
}

int loan_index(CMO *cmop, const char *name) { return cmo_loandata_index(cmop, name, (int)strlen(name)); }

CDOTEST_DEBT *make_detail(CMO *cmop, const std::vector<Entry> &entries)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    auto release = [cmop](CDOTEST_DEBT *p) { cm_free_cdotest_debtp(cmop, p); };
    // Until the final release() this guard owns the record and frees it if a step below throws.
    std::unique_ptr<CDOTEST_DEBT, decltype(release)> d(
        static_cast<CDOTEST_DEBT *>(norvasys_sizemalloc_exact(sizeof(CDOTEST_DEBT), sysp, nullptr)), release);
    const int n = (int)entries.size();
    d->debt_names = static_cast<char **>(norvasys_sizemalloc_exact(n * (int64_t)sizeof(char *), sysp, nullptr));
    d->debt_n = n; /* the name vector is zero-filled: released whole from here on */
    d->debt_values = static_cast<double *>(norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), sysp, nullptr));
    d->debt_weights = static_cast<double *>(norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), sysp, nullptr));
    for (int i = 0; i < n; i++) {
        // The names are copied because the entry list ends with the calculation while the record
        // outlives it.
        d->debt_names[i] = norvasys_cpymalloc(entries[i].name.c_str(), sysp, nullptr);
        d->debt_values[i] = entries[i].value;
        d->debt_weights[i] = entries[i].weight;
    }
    return d.release();
}

} // namespace

// Chooses the table and fields by kind, looks up a value for each counting asset, sums value and
// balance, then rounds by kind. A table problem ends the whole calculation with 0 and leaves
// *detailpp unwritten, even when earlier assets were already summed.
double cm_cdotest_calc_wavg_rate_with_tbl(CMO *cmop, int groupno, int kind, const char *table, const char *key_field,
                                          const char *value_field, const char *loan_field, EXPR exclude_exprp,
                                          CDOTEST_DEBT **detailpp)
{
    KindSettings ks{};
    if (!settings_of(kind, table, key_field, value_field, loan_field, &ks)) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("CM_CDOTEST_CALC_WAVG_RATE_WITH_TBL: incorrect cdotest_type %d", kind).c_str(), "", "");
        return 0.0;
    }
    if (!plain_name(ks.table)) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  str_printf("CM_CDOTEST_CALC_WAVG_RATE_WITH_TBL: table name \"%.200s\" must not name a path", ks.table)
                      .c_str(),
                  "", "");
        return 0.0;
    }
    const bool builtin = kind != CDOTEST_TABLE_DEFINED;

    // Kept for the whole loop, since the table may have to be asked for again by the same path.
    const std::string path = cm_idl_table_path(cmop, ks.table);
    auto table_failure = [&](const std::string &msg) {
        report(cmop, CM_ERRLEVEL_SERIOUS, msg);
        return 0.0;
    };
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) return table_failure(str_printf("failed to open %s table (%s)", ks.name, path.c_str()));
    const int keyno = dp_fldname_to_fldno(dpp, ks.key_field);
    if (keyno < 0) return table_failure(str_printf("bad %s table (%s), missing field (%s)", ks.name, path.c_str(), ks.key_field));
    const int valueno = dp_fldname_to_fldno(dpp, ks.value_field);
    if (valueno < 0)
        return table_failure(str_printf("bad %s table (%s), missing field (%s)", ks.name, path.c_str(), ks.value_field));
    dp_create_seek_index(dpp, keyno);

    std::vector<Entry> entries;
    const bool keep = detailpp != nullptr;
    if (keep) entries.reserve(10);
    const int idx_type = loan_index(cmop, "ASSET_TYPE");
    const int idx_field = loan_index(cmop, ks.loan_field);
    // When non-performing assets are kept the flag is not consulted, so no field is looked up.
    const int idx_default = ks.include_np ? -1 : loan_index(cmop, "DEFAULT_FLAG");

    double wsum = 0.0, total = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (skip_asset_for_cdo_test(cmop, pip, groupno, ks.include_np ? 1 : 0)) continue;
        const double weight = pip->pi_origbal * pip->pi_factors[0];
        if (!ks.include_np) {
            // A further filter after the general exclusion test: the flag must be exactly "Y" to
            // drop the asset.
            const char *flag = loan_text(cmop, pip, idx_default, "DEFAULT_FLAG");
            if (flag && strcmp(flag, "Y") == 0) continue;
        }
        // Equity is dropped for the built-in kinds only; a deal-defined average has to leave it
        // out through its own exclusion formula.
        if (builtin) {
            const char *type = loan_text(cmop, pip, idx_type, "ASSET_TYPE");
            if (type && strcasecmp(type, "EQUITY") == 0) continue;
        }
        // The formula's result is cut to a whole number first: 1 excludes the asset, 0.5 becomes 0
        // and keeps it.
        if (exclude_exprp && (long long)cm_eval_pool_expr_collatper(cmop, pip, nullptr, exclude_exprp, -1) != 0)
            continue;
        const char *key = loan_text(cmop, pip, idx_field, ks.loan_field);
        if (!key) key = ks.missing_key;
        // Once the raise is skipped the asset is left out of both sums, so it does not pull the
        // average towards 0.
        if (!key) {
            report(cmop, CM_ERRLEVEL_MODERATE,
                   str_printf("failed to calc %s -- missing %s for loan (%s)", ks.name, ks.loan_field, pip->pi_pnum));
            continue;
        }
        if (exclude_exprp) {
            /* the formula may have read other tables through the cache: ask again */
            dpp = setup_idl_dpp(cmop, path.c_str());
            if (!dpp) return table_failure(str_printf("failed to open %s table (%s)", ks.name, path.c_str()));
        }
        dp_seek_datapipe(dpp, 0, 0);
        dp_set_strval(dpp, keyno, key);
        // A key that the table lacks stops the calculation, unlike an asset without a key, which
        // is only passed over.
        if (dp_seek_datapipe(dpp, 4, keyno) != 0)
            return table_failure(str_printf("bad %s table (%s), entry not found (%s)", ks.name, path.c_str(), key));
        if (dp_read_datapipe(dpp) != 0)
            return table_failure(str_printf("bad %s table (%s), failed to read", ks.name, path.c_str()));
        double value = 0.0;
        // Infinite and NaN values are refused, as a single one would spoil the sum for the whole
        // group.
        if (dp_get_dblval(dpp, valueno, &value) != 0 || !std::isfinite(value))
            return table_failure(
                str_printf("missing %s for %s = %s in %s table (%s)", ks.value_field, ks.key_field, key, ks.name, ks.table));
        // Balances of 100 at value 10 and 300 at value 20 give 7000 / 400 = 17.5.
        wsum += weight * value;
        total += weight;
        if (keep) {
            // The detail shows the common name where the asset has one, otherwise its pool number.
            const LOANATTR *la = pip->pi_loanattrp;
            entries.push_back({la && la->loanattr_comm_name ? la->loanattr_comm_name : pip->pi_pnum, value, weight});
        }
    }

    // The account joins only for rating kinds of group 0 or below, and only when the deal has a
    // flag vector whose entry for this kind is not the marker.
    if (ks.rating && groupno <= 0 && cmop->cmo_cdotest_flags &&
        cmop->cmo_cdotest_flags[kind] != CDOTEST_FLAG_IGNORE_PRINC_ACCOUNT) {
        const GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
        double account = g0 ? g0->group_misc_accounts[2] : 0.0;
        if (account < 0.0) account = 0.0;
        // Cash counts with a factor of 1, so the same amount goes into both sums. An account of
        // 100 turns 7000 / 400 into 7100 / 500 = 14.2.
        wsum += account;
        total += account;
        if (keep) entries.push_back({"PRINC_ACCOUNT", 1.0, account});
    }
    // Without entries no record is made and *detailpp keeps what the caller put there.
    if (keep && !entries.empty()) *detailpp = make_detail(cmop, entries);

    // Written as a negation so that a NaN total also gives 0, as do a zero and a negative one.
    if (!(total > 0.0)) return 0.0;
    const double ratio = wsum / total;
    // Rating averages are cut, not rounded: 17.5 gives 17.
    if (ks.rating) return std::trunc(ratio);
    // A fraction from the table becomes a percentage rounded to one decimal: 0.43278 gives 432.78,
    // plus 0.5 cut to 433, then 43.3.
    if (kind == CDOTEST_SP_MIN_AVG_REC_RATE || kind == CDOTEST_SP_MIN_AVG_REC_RATE_NP)
        return std::trunc(ratio * 100.0 * 10.0 + 0.5) / 10.0;
    return ratio;
}
