/*
** Loan-data entries of a pool-data connection, the scheduled part of a
** month's paydown and the field readers of fixed records.
**
** Text loan-data values go to the deal through pool_ldp_set_strval, which
** is not built yet: it raises "<function>: not yet supported" (weak: tests
** replace it with the double in tests/support/mbspool_double.cpp).
*/
#include "engine/pooldata/pool_ldp.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/cmoloandata.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"

__attribute__((weak)) void pool_ldp_set_strval(void *dealhandlep, struct LOANDATA *)
{
    static const char msg[] = "pool_ldp_set_strval: not yet supported";
    CMO *cmop = dealhandlep ? static_cast<QELM *>(dealhandlep)->qelm_cmop : nullptr;
    if (cmop) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    norvasys_deal_fatal(nullptr, msg);
}

LOANDATA *pool_name_to_ldp(LOANDATA **headp, const char *name, int create)
{
    /* Entries hold names of up to 48 characters: a longer name is refused
    ** rather than cut into another entry's name. */
    if (!name || !*name || strlen(name) > POOL_LDP_NAME_MAX) return nullptr;
    LOANDATA **linkp = headp;
    for (; *linkp; linkp = &(*linkp)->ld_next)
        if (strcmp((*linkp)->ld_name, name) == 0) return *linkp;
    if (!create) return nullptr;
    const int64_t bytes = (int64_t)offsetof(LOANDATA, ld_name) + POOL_LDP_NAME_MAX + 1;
    auto *ldp = static_cast<LOANDATA *>(norvasys_sizemalloc_exact(bytes, nullptr, errdie));
    memset(ldp, 0, (size_t)bytes);
    memcpy(ldp->ld_name, name, strlen(name) + 1);
    *linkp = ldp;
    return ldp;
}

int pool_name_remove_ldp(LOANDATA **headp, const char *name)
{
    if (!name) return 1;
    for (LOANDATA **linkp = headp; *linkp; linkp = &(*linkp)->ld_next) {
        LOANDATA *ldp = *linkp;
        if (strcmp(ldp->ld_name, name) != 0) continue;
        *linkp = ldp->ld_next;
        pool_free_ldp_item(&ldp);
        return 0;
    }
    return 1;
}

double pool_calc_sched_princ(MPL *, double balance, double payment, double rate, double cap)
{
    return std::min(cap, payment - balance * rate / 1200.0);
}

void pool_calc_fullprep_intshort(MPL *m, int day)
{
    m->mpl_intshort = m->mpl_prev_factor * (1.0 - 12.0 * (day - 1) / 365.0);
}

void pool_wlutil_set_update_wam_etc(MPL *m, int balloon)
{
    if (balloon) {
        m->mpl_balloon = m->mpl_origwam;
        if (m->mpl_amortterm == 0) m->mpl_amortterm = 360;
    } else {
        m->mpl_balloon = 0;
    }
    m->mpl_curwam = (int)(m->mpl_mature_mo - m->mpl_issue_mo);
    m->mpl_curwala = m->mpl_balloon == 0 ? (int)(m->mpl_asof_mon - m->mpl_issue_mo) : m->mpl_balloon - m->mpl_curwam;
}

int pool_index_name2no(MPL *m, const char *name)
{
    if (!name) return -1;
    if (strcmp(name, "DUMMY") == 0) return -999;
    for (int i = 0; index_list[i]; i++)
        if (strcmp(index_list[i], name) == 0) return i;
    CMO *cmop = m && m->mpl_qelmp ? static_cast<QELM *>(m->mpl_qelmp)->qelm_cmop : nullptr;
    return cmop ? cm_index_name_to_no(cmop, name, (int)strlen(name)) : -1;
}

int pool_read_1ch(const char **curp)
{
    const signed char c = (signed char)**curp;
    ++*curp;
    return c;
}

void pool_read_str(const char **curp, char *buf, int n)
{
    if (n <= 0) {
        buf[0] = '\0';
        return;
    }
    memcpy(buf, *curp, (size_t)n);
    buf[n] = '\0';
    *curp += n;
}

void pool_read_word(const char **curp, const char *end, char *buf, size_t size)
{
    const char *p = *curp;
    while (p < end && *p == ' ') p++;
    size_t k = 0;
    for (; p < end && *p != ' ' && *p != '\0'; p++)
        if (k + 1 < size) buf[k++] = *p;
    if (size) buf[k] = '\0';
    *curp = p;
}

long pool_parse_long(const char **curp, int n)
{
    char text[16];
    const int k = std::clamp(n, 0, 15);
    memcpy(text, *curp, (size_t)k);
    text[k] = '\0';
    *curp += std::max(n, 0);
    return strtol(text, nullptr, 10);
}

double pool_parse_dbl(const char **curp, int n, int m)
{
    char text[40];
    const int a = std::clamp(n, 0, 38);
    const int b = m > 0 ? std::min(m, 38 - a) : 0;
    memcpy(text, *curp, (size_t)a);
    text[a] = '.';
    memcpy(text + a + 1, *curp + std::max(n, 0), (size_t)b);
    text[a + 1 + b] = '\0';
    *curp += std::max(n, 0) + (m > 0 ? m : 0);
    return strtod(text, nullptr);
}

int pool_read_int(const char **curp)
{
    const auto *p = reinterpret_cast<const unsigned char *>(*curp);
    *curp += 2;
    return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
}

float pool_read_float(const char **curp)
{
    const auto *p = reinterpret_cast<const unsigned char *>(*curp);
    *curp += 4;
    const uint32_t u = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}
