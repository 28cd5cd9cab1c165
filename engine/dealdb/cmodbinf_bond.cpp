/*
** The deal database: bond lookups by identifier, by deal and tranche name,
** and from a free deal string.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/dealdb/cmodbinf_int.h"
#include "engine/load/cmoload.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

// Trimming removes trailing spaces only; leading spaces and tabs stay. The cast to unsigned char
// is needed because toupper is undefined for negative values.
std::string upper_trimmed(const char *text, bool trim)
{
    std::string s = text;
    for (char &c : s) c = (char)toupper((unsigned char)c);
    if (trim)
        while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Null stays null, so a key that was not given remains distinct from an empty one. The copy
// belongs to the caller, which frees it with cmodb_free_text.
char *dup_or_null(const char *text, bool trim)
{
    return text ? cmodb_strdup(upper_trimmed(text, trim).c_str()) : nullptr;
}

// The characters that may form a tranche name in a deal string; the first other character ends the
// name.
bool tranche_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '#' || c == '-'; }

} // namespace

// Finds one record by passing the keys through the handle to the ordinary find routines. A CUSIP
// of another length than 8 or 9 returns 0 before the handle is changed; a wrong kind of handle is
// fatal.
int qelmdb_bond_info(QELMDB *qelmdbp, const char *cusip, const char *dealname, const char *trname, QELMDBREC *recp)
{
    if (!cmodb_valid(qelmdbp)) cmodb_fatal("QELMDB_BOND_INFO:  bad QELMDB pointer");
    if (!recp) cmodb_fatal("QELMDB_BOND_INFO:  qelmdbrecp is NULL");
    if (cusip && strlen(cusip) != 8 && strlen(cusip) != 9) return 0;
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    if (infop->cmodbinf_kind != CMODB_KIND_INDEX) cmodb_fatal("QELMDB_BOND_INFO: not initialized for CMODBINF");

    /* The bond keys replace the criteria for one search. */
    EXPR saved_criteria = qelmdbp->qelmdb_criteria;
    // The key field and value are saved together with the criteria because the search below works
    // on the same handle; all three are put back afterwards.
    const int saved_key_fld = infop->cmodbinf_key_fld;
    const double saved_key_val = infop->cmodbinf_key_val;
    qelmdbp->qelmdb_criteria = nullptr;
    infop->cmodbinf_bond_cusip = dup_or_null(cusip, false);
    infop->cmodbinf_bond_dealname = dup_or_null(dealname, true);
    infop->cmodbinf_bond_trname = dup_or_null(trname, true);

    int found = 0;
    qelmdb_find_init(qelmdbp, nullptr, nullptr);
    found = qelmdb_find(qelmdbp, recp);

    // Restoring the criteria and freeing the bond keys must both happen whether or not a record
    // was found, or the keys would still be set at the caller's next search.
    qelmdbp->qelmdb_criteria = saved_criteria;
    infop->cmodbinf_key_fld = saved_key_fld;
    infop->cmodbinf_key_val = saved_key_val;
    cmodb_free_text(&infop->cmodbinf_bond_cusip);
    cmodb_free_text(&infop->cmodbinf_bond_dealname);
    cmodb_free_text(&infop->cmodbinf_bond_trname);
    return found;
}

int qelmdb_cusip_to_bond(QELMDB *qelmdbp, const char *id, char *dealname, char *trname)
{
    return qelmdb_altid_search(qelmdbp, id, QELMDB_ALTID_ANY, dealname, trname);
}

// Splits the text into deal and tranche, then resolves the deal part in one of two ways: text
// starting with a digit is looked up as an identifier, other text is formed into a deal name on a
// scratch deal.
int qelmdb_dealstr_to_bond(QELMDB *qelmdbp, const char *path, const char *dealstr, char *dealname, char *trname)
{
    if (dealname) dealname[0] = '\0';
    if (trname) trname[0] = '\0';
    if (!dealstr) return 0;
    std::string s = dealstr;
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return 0;
    s = s.substr(b);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.empty()) return 0;

    /* The tranche part: after the first ",", or before a third word. */
    size_t split = std::string::npos;
    // "ABC 2004-1,A1" splits at the comma. "ABC 2004-1 A1" splits at the blank after the second
    // word, giving the same deal ABC 2004-1 and tranche A1. Two words alone are all deal name.
    const size_t comma = s.find(',');
    if (comma != std::string::npos) {
        split = comma;
    } else {
        size_t blank = s.find(' ');
        if (blank != std::string::npos) {
            size_t second = s.find_first_not_of(' ', blank);
            if (second != std::string::npos) split = s.find(' ', second);
        }
    }
    std::string deal = s;
    if (split != std::string::npos) {
        deal = s.substr(0, split);
        while (!deal.empty() && deal.back() == ' ') deal.pop_back();
        size_t e = split + 1;
        while (e < s.size() && tranche_char(s[e])) ++e;
        if (trname) snprintf(trname, QELMDB_TRNAME_OUT_SIZE, "%.*s", (int)(e - split - 1), s.c_str() + split + 1);
    }

    if (deal.empty() || !isdigit((unsigned char)deal[0])) {
        CMO *cmop = cmo_allocate_cmop();
        if (!cmop) cmodb_fatal("out of memory");
        // The scratch deal stands alone: it is its own matriarch and has its own environment, name
        // and directory, set up before the name is formed.
        cmop->cmo_where_is_matriarch = cmop;
        cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 1);
        ++cmop->cmo_cmoenvp->cmoenv_refcount;
        NORVASYS *sysp = &cmop->cmo_sys;
        cmop->cmo_dealname = norvasys_cpymalloc(deal.c_str(), sysp, nullptr);
        const char *dir = (qelmdbp && qelmdbp->qelmdb_infop) ? qelmdbp->qelmdb_infop->cmodbinf_dir : path;
        cmop->cmo_cdi_dir = norvasys_cpymalloc(dir ? dir : "", sysp, nullptr);
        CMO *hookp = (qelmdbp && qelmdbp->qelmdb_infop) ? qelmdbp->qelmdb_infop->cmodbinf_cmop : nullptr;
        if (hookp && hookp->cmo_alterusep) {
            // The scratch deal gets its own record with just the two alternate-file fields,
            // instead of sharing the pointer of the handle's deal.
            cmop->cmo_alterusep =
                (QELMMISC_ALTERUSE *)norvasys_sizemalloc_exact((int64_t)sizeof(QELMMISC_ALTERUSE), sysp, nullptr);
            cmop->cmo_alterusep->altu_altfile_fcn = hookp->cmo_alterusep->altu_altfile_fcn;
            cmop->cmo_alterusep->altu_altfile_userp = hookp->cmo_alterusep->altu_altfile_userp;
        }
        /* A name the formation refuses (an unknown UMBS pool, say) is not
        ** resolved: the error stops at this call instead of the process. */
        bool formed = true;
        {
            // The trap lives only in this block, around the one call whose raise is to be caught;
            // it is ended on success and restored after a jump.
            CmoTrap trap(cmop);
            try {
                cm_formulate_deal_name(cmop, 0);
                trap.end();
            } catch (const norva::CmoJump &) {
                trap.restore();
                formed = false;
            }
        }
        // Copied out before cmo_ifini, as the formed name belongs to the scratch deal.
        if (formed && dealname)
            snprintf(dealname, QELMDB_DEALNAME_OUT_SIZE, "%s", cmop->cmo_dealname ? cmop->cmo_dealname : "");
        // The tranche name was written during the split, so a refused deal name has to clear it
        // again.
        if (!formed && trname) trname[0] = '\0';
        cmo_ifini(&cmop);
        return formed ? 1 : 0;
    }
    if (qelmdbp) return qelmdb_cusip_to_bond(qelmdbp, deal.c_str(), dealname, trname);
    // Without a handle, a temporary one is opened on the path for this single lookup and freed
    // before returning; if it cannot be opened, the result is 0.
    QELMDB *tmp = qelmdb_init((void *)path, 0, QELMDB_INIT_CUSIPS);
    if (!tmp) return 0;
    const int found = qelmdb_cusip_to_bond(tmp, deal.c_str(), dealname, trname);
    qelmdb_free(&tmp);
    return found;
}
