/*
** Argument binding of ABS_SUMMARY_INFO (family 34: an item of the ABS
** summary identifier table, then the entity the item's kind names) and of
** the rating agencies of RATING_CODE (62, 63) and of the RATING_CODE loan
** field (90).
*/
#include <cstring>
#include <string>

#include "engine/records/cmoabsi.h"
#include "engine/lang/cmobind.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_args_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

enum {
  ABSI_KIND_TRANCHE = 0,
  ABSI_KIND_GROUP = 1,
  ABSI_KIND_CREDIT = 2,
  ABSI_KIND_BLOCK = 3,
  ABSI_KIND_SYMVAR = 4
};
enum { RATING_NAME_MAX = 20 };

/* The text of a quoted word at the cursor (the cursor behind its closing
** quote), or false with the cursor unmoved when no quoted word of at most
** maxlen characters stands there. */
bool quoted_word(CMO *cmop, int maxlen, std::string *out) {
  char *p = cmopars_skip_space(cmop);
  if (*p != '"')
    return false;
  char *end = strchr(p + 1, '"');
  if (!end || (maxlen > 0 && end - (p + 1) > maxlen))
    return false;
  out->assign(p + 1, end);
  cmopars_cursor(cmop) = end + 1;
  return true;
}

/* WK1 in quotes (family 33) tried at the cursor. */
bool maybe_wk1(CMO *cmop) { return cm_pars_args(cmop, 33, 0) >= 0; }

int family_abs_summary(CMO *cmop, int mode, char *start) {
  if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI &&
      !cmop->cmo_v_absi_refs)
    cm_alloc_v_absi_refs(cmop);
  cm_load_abssumid_idl(nullptr, cmop, 0);
  const std::string before = mode ? std::string() : std::string(start);
  std::string name;
  if (!quoted_word(cmop, 0, &name)) {
    if (!mode)
      return cmoargs::miss(cmop, start);
    pars_exact_char(cmop, '"');
  }
  const int type = cm_abssumid_type(cmop, name.c_str());
  CMOENV *envp = cm_cmoenvp(cmop);
  if (type < 0 || type >= envp->cmoenv_n_abssumid) {
    if (!mode)
      return cmoargs::miss(cmop, start);
    cm_errdie_with_syntax_at_msg(cmop, start, "Not a valid keyword");
    return -1;
  }
  cmoargs::replace_here(cmop, start, type);
  if (!pars_maybe_char(cmop, ','))
    return 0;
  if (!maybe_wk1(cmop)) {
    const int kind =
        static_cast<const ABSSUMID_IDL *>(envp->cmoenv_abssumidp)[type]
            .abssumid_applicable_to;
    static const int kFamilies[] = {2, 3, 21, 1, 32};
    if (kind < ABSI_KIND_TRANCHE || kind > ABSI_KIND_SYMVAR) {
      cmoargs::fatal(cmop, "CM_PARS_ARGS: unknown QELMABSITRTYP_xxx");
      return -1;
    }
    if (cm_pars_args(cmop, kFamilies[kind], mode) < 0)
      return cmoargs::put_back(cmop, start, before);
  }
  if (pars_maybe_char(cmop, ','))
    cm_pars_args(cmop, 33, 1);
  return 0;
}

/* The loan-level field that holds an agency's ratings. */
const char *agency_field(const RATING_AGENCY *ap) {
  return ap->ragency_rating_name ? ap->ragency_rating_name : ap->ragency_code;
}

/* A quoted rating agency at the cursor: the agency and its number; none
** gives NULL with the cursor back at start, in either mode. */
RATING_AGENCY *quoted_agency(CMO *cmop, char *start, int *indexp) {
  cmop->cmo_uses_rating_agency = 1;
  std::string word;
  if (!quoted_word(cmop, RATING_NAME_MAX, &word)) {
    cmoargs::miss(cmop, start);
    return nullptr;
  }
  RATING_AGENCY *ap = cm_get_rating_agencyp_choice_TS(
      nullptr, cmop, word.c_str(), indexp, 0, nullptr, nullptr);
  if (!ap || *indexp < 0) {
    cmoargs::miss(cmop, start);
    return nullptr;
  }
  return ap;
}

} // namespace

namespace cmoargs {

int family_rating(CMO *cmop, int family, char *start) {
  if (family == 63)
    return cm_pars_args(cmop, 62, 1) < 0 ? -1 : 30;
  int index = -1;
  RATING_AGENCY *ap = quoted_agency(cmop, start, &index);
  if (!ap)
    return -1;
  const int loandata = cmo_add_req_loandata(cmop, agency_field(ap), 3);
  replace_here(cmop, start,
               family == 62 ? CMOBIND_AGENCY_BASE + index : loandata);
  return family;
}

int family_absi(CMO *cmop, int mode, char *start) {
  return family_abs_summary(cmop, mode, start);
}

} // namespace cmoargs
