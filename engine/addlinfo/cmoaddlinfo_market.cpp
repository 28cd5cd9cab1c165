/*
** The deal's market category: a key and a description worked out from the
** deal category, its primary asset type, its country and group 0's
** COLLAT_TYPE, with a sub-kind for agency pool deals. Deal loading reaches
** it through the ABS summary table; the additional-information request
** answers it as code 211.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

// Classifies a deal by trying rules from the most specific to the most general and taking the
// first that fits. cm_get_deal_market_category normalises group 0's text once, tests two texts
// that override the deal category, then branches on that category; wl_category splits one of the
// branches further by asset type. Where no special rule applies, of_category or of_asset looks the
// number up in a key list and the description list beside it. Results travel as a Category pair of
// borrowed pointers, and the deal itself is only read.
const char *const cmo_category_description_list[] = {"Agency",
                                                     "Private Agency CMO",
                                                     "RMBS",
                                                     "MBS Pool",
                                                     "Swap",
                                                     "Bond",
                                                     "Prepayment-Linked Note",
                                                     "Covered Bond",
                                                     "Agency Credit",
                                                     "Agency Credit Insurance",
                                                     "Agency Reperforming",
                                                     nullptr};

// Indexed by asset type number, so an entry's position is its meaning: inserting or reordering
// entries would mislabel deals and break the AT_ numbers below. Entries 0 and 25 are both "RMBS",
// so a description does not identify an asset type. The closing nullptr is what list_len stops at.
const char *const cmo_assetkey_description_list[] = {"RMBS",
                                                     "Credit Card",
                                                     "Auto Loan",
                                                     "Home Equity",
                                                     "Manufactured Housing",
                                                     "Floorplan",
                                                     "Equipment",
                                                     "Student Loan",
                                                     "Receivables",
                                                     "CMBS",
                                                     "Agriculture",
                                                     "Franchise",
                                                     "RV",
                                                     "Marine",
                                                     "Motorcycle",
                                                     "Auto Lease",
                                                     "Aircraft",
                                                     "SME",
                                                     "Health Receivables",
                                                     "Credit Linked Note",
                                                     "CDO",
                                                     "Business Loan",
                                                     "Consumer Loan",
                                                     "Tax Lien",
                                                     "Project Loan",
                                                     "RMBS",
                                                     "Timeshare",
                                                     "Single Tranche Credit Derivative",
                                                     "Reverse Mortgage",
                                                     "Whole Business",
                                                     "Insurance Linked Security",
                                                     nullptr};

namespace {

enum { CAT_AGENCY = 0, CAT_PRIVATE = 1, CAT_WL = 2, CAT_MBSPOOL = 3 };
// Positions in cmo_assetkey_description_list, for example 9 is "CMBS" and 28 is "Reverse
// Mortgage". Only types with a rule of their own in wl_category are named; the others go through
// of_asset by number.
enum {
    AT_WL = 0,
    AT_HOMEEQUITY = 3,
    AT_RECEIVABLES = 8,
    AT_COMMERCIAL = 9,
    AT_CLO = 17,
    AT_CDO = 20,
    AT_SMALLBUSINESS = 21,
    AT_REVERSEMORTGAGE = 28,
};

/* The primary asset type: the first of the ASSET_TYPE list, else the
** asset key of the deal's first line. */
int primary_asset(const CMO *cmop)
{
    // Both the count and the pointer are tested before element 0 is read, so a count without an
    // array falls back to the single asset key.
    return cmop->cmo_n_asset_types > 0 && cmop->cmo_asset_types ? cmop->cmo_asset_types[0] : cmop->cmo_assetback_type;
}

// Holds pointers to literals or list entries and owns neither. descr can be null after a failed
// lookup, so readers need a fallback; key is set to "" instead.
struct Category {
    const char *key;
    const char *descr;
};

// Exact, case-sensitive comparison: the literals are in upper case and rely on the caller having
// upper-cased and trimmed the text.
bool is(const std::string &t, const char *s) { return t == s; }
bool is_any(const std::string &t, std::initializer_list<const char *> list)
{
    for (const char *s : list)
        if (t == s) return true;
    return false;
}
/* A text longer than n - 1 characters whose first n characters are p. */
bool starts(const std::string &t, const char *p, size_t n) { return t.size() > n - 1 && t.compare(0, n, p) == 0; }

// Turns an index outside 0 to n - 1 into nullptr, so a category or asset number unknown to the
// lists cannot read past them.
const char *list_entry(const char *const *list, int n, int i) { return i >= 0 && i < n ? list[i] : nullptr; }

int list_len(const char *const *list)
{
    int n = 0;
    while (list[n]) n++;
    return n;
}

// Each list is measured separately, so a number present in one and absent from the other still
// gives a usable half. The description list has 11 entries: category 10 gives "Agency
// Reperforming", while 11 finds no description and falls back to the key, which may itself be
// null.
Category of_category(int cat)
{
    const char *key = list_entry(cmo_category_list, list_len(cmo_category_list), cat);
    const char *d = list_entry(cmo_category_description_list, list_len(cmo_category_description_list), cat);
    return {key ? key : "", d ? d : key};
}

Category of_asset(int at)
{
    const char *key = list_entry(cmo_assetkey_list, list_len(cmo_assetkey_list), at);
    const char *d = list_entry(cmo_assetkey_description_list, list_len(cmo_assetkey_description_list), at);
    return {key ? key : "", d ? d : key};
}

// Results shared by several branches are kept once, so that the same market gets the same key
// whichever deal category led to it.
const Category POOL_MBS{"POOL_MBS", "Agency Single-Family MBS"};
const Category MULTIFAMILY_MBS{"AGENCY_MULTIFAMILY_MBS", "Agency Multifamily MBS"};
const Category NPL_RPL{"NON_RE_PERFORMING", "NPL/RPL"};
const Category SMALL_BALANCE{"SMALL_BALANCE_CMBS", "Small Balance Commercial"};

/* The pool families of an agency aggregate named in COLLAT_TYPE. */
bool aggregate_family(const std::string &t, Category *c)
{
    // On no match *c is left untouched and false is returned; both callers then assign POOL_MBS
    // themselves.
    if (is(t, "FANNIE MAE MEGA MBS")) *c = {"MEGA", "Fannie Mae Mega MBS"};
    else if (is(t, "FREDDIE MAC GIANT MBS")) *c = {"GIANT", "Freddie Mac Giant MBS"};
    else if (is(t, "GINNIE MAE PLATINUM MBS")) *c = {"PLATINUM", "Ginnie Mae Platinum MBS"};
    else return false;
    return true;
}

Category wl_category(CMO *cmop, const std::string &t, bool has_t, const char *country)
{
    // Inside the switch, a return is a final answer, while a break means no text rule matched and
    // the generic asset entry at the end is used.
    const int at = primary_asset(cmop);
    switch (at) {
    case AT_CDO:
        if (is_any(t, {"HIGH-GRADE STRUCTURED FINANCE", "MEZZANINE STRUCTURED FINANCE", "STRUCTURED FINANCE", "FUND",
                       "CDO SECURITIES"}))
            return {"CDO_CDO", "CDO"};
        if (is(t, "CRE")) return {"CDO_CRE", "CRE CDO"};
        if (is_any(t, {"TRUST-PREFERRED", "TRUST-PREFERRED/CRE"})) return {"CDO_TRUPS", "TruPS"};
        // The default for this asset type: a missing or unrecognised COLLAT_TYPE also counts as a
        // CLO.
        return {"CDO_CLO", "CLO"};
    case AT_WL:
        if (!has_t) return {"LOAN", "RMBS"};
        // Needs both the country and the text; "AGENCY" with another country falls through to the
        // plain loan result.
        if (strcmp(country, "JPN") == 0 && is(t, "AGENCY")) return {"AGENCY_ADMIN", "Agency"};
        if (is_any(t, {"NON-PERFORMING", "REPERFORMING"})) return NPL_RPL;
        return {"LOAN", "RMBS"};
    case AT_HOMEEQUITY:
        if (is_any(t, {"NON-PERFORMING", "REPERFORMING"})) return NPL_RPL;
        if (is(t, "SMALL-BALANCE COMMERCIAL MORTGAGE")) return SMALL_BALANCE;
        break;
    case AT_RECEIVABLES:
        if (is_any(t, {"PACE", "COMMERCIAL PACE"})) return {"PACE", "PACE"};
        if (is(t, "WHOLE BUSINESS")) return {"WHOLE_BUSINESS", "Whole Business"};
        break;
    case AT_COMMERCIAL:
        // The prefix is exactly 20 characters and starts alone would accept it bare, so the extra
        // size test demands something after it. "SINGLE-FAMILY RENTAL" by itself has size 20,
        // fails here and ends as the generic "CMBS" entry.
        if (starts(t, "SINGLE-FAMILY RENTAL", 20) && t.size() > 20) return {"SINGLE_FAMILY_RENTAL", "Single-Family Rental"};
        if (is_any(t, {"GINNIE MAE CONSTRUCTION LOAN/PROJECT LOAN", "FANNIE MAE DUS", "FREDDIE MAC MULTIFAMILY POOL"}))
            return MULTIFAMILY_MBS;
        if (is_any(t, {"AGENCY MULTIFAMILY", "RE-SECURITIZATION - AGENCY MULTIFAMILY"}))
            return {"AGENCY_MULTIFAMILY", "Agency Multifamily"};
        if (is(t, "SMALL-BALANCE COMMERCIAL MORTGAGE")) return SMALL_BALANCE;
        break;
    // The country changes only the description; the key is "SME" either way.
    case AT_CLO: return strcmp(country, "CHN") == 0 ? Category{"SME", "Balance Sheet CLO"} : Category{"SME", "SME"};
    case AT_SMALLBUSINESS:
        if (is(t, "SMALL-BALANCE COMMERCIAL MORTGAGE")) return SMALL_BALANCE;
        return {"BUSINESSLOAN", "Business Loan"};
    case AT_REVERSEMORTGAGE:
        if (starts(t, "PRIVATE", 7)) return {"REVERSEMORTGAGE_PRIVATE", "Private Reverse Mortgage"};
        return {"REVERSEMORTGAGE_HECM", "HECM Reverse Mortgage"};
    default: break;
    }
    return of_asset(at);
}

} // namespace

const char *cm_get_deal_market_category(CMO *cmop, const char **descrp, int *subkindp, char *buf)
{
    GROUP *g0 = cm_groupp_or_die(cmop, 0);
    const char *raw = g0 ? g0->group_collat_type : nullptr;
    // buf is optional but must have room for CMO_TMPBUFF_SIZE bytes; longer text is cut. It is
    // cleared first so that a deal without the text gives an empty string.
    if (buf) {
        buf[0] = '\0';
        if (raw) snprintf(buf, CMO_TMPBUFF_SIZE, "%s", raw); /* group 0's COLLAT_TYPE text, as written */
    }
    /* T: upper-cased, trailing blanks and control characters cut. */
    std::string t = raw ? raw : "";
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char for
    // bytes above 127.
    for (char &c : t) c = (char)toupper((unsigned char)c);
    while (!t.empty() && ((unsigned char)t.back() <= ' ')) t.pop_back();
    const bool has_t = raw != nullptr;
    // A deal without a country counts as "USA", so the CHN and JPN rules cannot apply to it.
    const char *country = cmop->cmo_country_code ? cmop->cmo_country_code : "USA";
    int subkind = 0;
    Category c;
    // This test and the next come before the category branches and so win over any deal category.
    if (is(t, "HOUSING AUTHORITY BONDS")) {
        c = {"HOUSING_AUTHORITY", "Housing Authority Bonds"};
    } else if (strcmp(country, "CHN") == 0 && is(t, "NON-PERFORMING")) {
        c = NPL_RPL;
        if (buf) {
            // Replaces the plain text in buf with the asset description in front: asset type 0
            // with "Non-Performing" gives "RMBS: Non-Performing". The raw text is used, so its
            // original case is kept.
            const Category a = of_asset(primary_asset(cmop));
            snprintf(buf, CMO_TMPBUFF_SIZE, "%s: %s", a.descr ? a.descr : "", raw ? raw : "");
        }
    } else if (cmop->cmo_category == CAT_WL) {
        c = wl_category(cmop, t, has_t, country);
    } else if (cmop->cmo_category == CAT_AGENCY) {
        // Multifamily texts are tested ahead of the aggregate flag, so they decide the result
        // whether or not the flag is set.
        if (is_any(t, {"FANNIE MAE DUS", "GINNIE MAE MULTIFAMILY", "GINNIE MAE CONSTRUCTION LOAN/PROJECT LOAN"}))
            c = MULTIFAMILY_MBS;
        else if (!cmop->cmo_agency_aggregate)
            c = {"AGENCY_ADMIN", "Agency"};
        else if (is(t, "AGENCY SUPER UMBS"))
            c = {"SUPER", "Agency Super UMBS"};
        else if (!aggregate_family(t, &c))
            c = POOL_MBS;
    } else if (cmop->cmo_category == CAT_MBSPOOL) {
        const POOL_INFO *p = cmop->cmo_mpip;
        // A deal without a pool record is treated as a plain pool, not as a pool of pools.
        const bool pool_of_pools = p && p->pi_pool_of_pools;
        if (cmop->cmo_pool_multifamily) {
            c = MULTIFAMILY_MBS;
            // Sub-kinds: 0 is a plain pool that is not multifamily, 1 a pool of pools that is not
            // multifamily, 2 a multifamily pool and 3 a multifamily pool of pools. Other deal
            // categories keep 0.
            subkind = pool_of_pools ? 3 : 2;
        } else if (!pool_of_pools) {
            c = POOL_MBS;
        } else {
            // Set before the family is looked up, so a pool of pools with an unrecognised text
            // still reports 1 even though its key is the ordinary POOL_MBS.
            subkind = 1;
            if (cmop->cmo_pool_super)
                c = {"SUPER", "Agency Super UMBS"};
            else if (!aggregate_family(t, &c))
                c = POOL_MBS;
        }
    } else {
        c = of_category(cmop->cmo_category);
    }
    // The last fallback: when a lookup found neither key nor description, descr is null and key is
    // "", so the caller receives an empty string, not a null pointer.
    if (descrp) *descrp = c.descr ? c.descr : c.key;
    if (subkindp) *subkindp = subkind;
    return c.key;
}
