/*
** Issuers' lists of deals and series (see pool_deals.h).
*/
#include "engine/pooldata/pool_deals.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

/* An issuer name becomes part of a path: no separator, no "..". */
bool plain_name(const char *s)
{
    return s && !strchr(s, '/') && !strchr(s, '\\') && !strstr(s, "..");
}

/* The next white-space separated word of a line, or an empty view. */
std::string next_word(const char *&p)
{
    while (*p && isspace((unsigned char)*p)) p++;
    const char *start = p;
    while (*p && !isspace((unsigned char)*p)) p++;
    return std::string(start, (size_t)(p - start));
}

void free_slots(char **slots, int n)
{
    for (int i = 0; i < n; i++) {
        if (slots[i]) norvasys_free(slots[i], 0, nullptr, errdie);
        slots[i] = nullptr;
    }
}

} // namespace

int get_deal_list(const char *issuer, MPL *m, int *np, char **deals, char **series)
{
    if (!issuer) issuer = "";
    if (!plain_name(issuer)) {
        pool_mpl_msgf(m, "ERROR: issuer %s is not a plain file name\n", issuer);
        return 1;
    }
    char yymm[16];
    /* The month folder of the requested date, as YYMM. */
    snprintf(yymm, sizeof yymm, "%4.4ld", (m->mpl_date / 100) % 10000);
    const char *dir = m->mpl_datadir ? m->mpl_datadir : "";
    std::string path;
    // Without a data directory the list is sought in the current directory. A directory whose path
    // holds the month, such as data/9803/x, is taken to lie two levels below the list; otherwise
    // the list stands in the directory itself.
    if (!*dir) path = std::string(issuer) + "DEALS.LST";
    else if (strstr(dir, yymm)) path = std::string(dir) + "/../../" + issuer + "DEALS.LST";
    else path = std::string(dir) + "/" + issuer + "DEALS.LST";

    FILE *fp = locase_fopen(path.c_str(), "r");
    if (!fp) {
        pool_mpl_msgf(m, "ERROR: issuer %s: can't open file %s of lists of deals and series\n", issuer,
                      path.c_str());
        return 1;
    }
    int n = 0;
    char line[100];
    while (fgets(line, sizeof line, fp)) {
        if (line[0] == '!') continue;
        const char *p = line;
        const std::string deal = next_word(p);
        const std::string ser = next_word(p);
        /* A line without two words makes no entry. */
        if (deal.empty() || ser.empty()) continue;
        deals[n] = norvasys_cpymalloc(deal.c_str(), nullptr, errdie);
        series[n] = norvasys_cpymalloc(ser.c_str(), nullptr, errdie);
        // The count is raised before the test, so entry 1200 brings the refusal and a usable list
        // has at most 1199 entries. By now n covers the entry just stored, so its two texts are
        // released with the others.
        if (++n == MAX_DEALS_TO_SERIES) {
            chkfclose(&fp);
            free_slots(deals, n);
            free_slots(series, n);
            pool_mpl_msgf(m, "ERROR: file %s has too many combinations.  Change the maximum, MAX_DEALS_TO_SERIES",
                          path.c_str());
            return 1;
        }
    }
    // The count is handed over only on this path; after a failure the caller's variable keeps its
    // old value.
    chkfclose(&fp);
    *np = n;
    return 0;
}

int find_cross_ref(const char *name, int n, char *const *list)
{
    if (!name || !list || n < 1) return -1;
    name = ltrncstr(name);
    int best = -1;
    // Starting at length 0 keeps an empty entry from matching, and the strict comparison below
    // lets the earlier of two equal entries win. With the entries AB1 and AB12, the name AB123
    // gives the index of AB12 in either order.
    size_t bestlen = 0;
    for (int i = 0; i < n; i++) {
        if (!list[i]) continue;
        const size_t len = strlen(list[i]);
        if (len > bestlen && strncmp(name, list[i], len) == 0) {
            best = i;
            bestlen = len;
        }
    }
    return best;
}

int get_deal_from_series(MPL *m, DEAL_SERIES_CACHE *c, const char *issuer, const char *series, char *deal,
                         size_t cap)
{
    if (cap) deal[0] = '\0';
    // The deal array doubles as the mark that the list was read. Issuer and month count only in
    // the call that fills the cache, so a cache must be released before it serves another issuer
    // or month.
    if (!c->dlst_deals) {
        const int64_t bytes = MAX_DEALS_TO_SERIES * (int64_t)sizeof(char *);
        char **d = (char **)norvasys_sizemalloc_exact(bytes, nullptr, errdie);
        char **s = (char **)norvasys_sizemalloc_exact(bytes, nullptr, errdie);
        int n = 0;
        if (get_deal_list(issuer, m, &n, d, s) != 0) {
            // get_deal_list leaves no texts behind when it fails, so only the arrays are released.
            // The cache is still untouched, and the next call tries the file again.
            norvasys_free(d, bytes, nullptr, errdie);
            norvasys_free(s, bytes, nullptr, errdie);
            return 1;
        }
        c->dlst_n = n;
        c->dlst_deals = d;
        c->dlst_series = s;
    }
    const int i = find_cross_ref(series, c->dlst_n, c->dlst_series);
    if (i < 0) return 0;
    const char *name = c->dlst_deals[i];
    /* A cut deal name would name another deal. */
    if (strlen(name) + 1 > cap) {
        pool_mpl_msgf(m, "ERROR: deal name %s of series %s does not fit its buffer\n", name, series ? series : "");
        return 2;
    }
    memcpy(deal, name, strlen(name) + 1);
    return 0;
}

void pool_free_deal_series(DEAL_SERIES_CACHE *c)
{
    const int64_t bytes = MAX_DEALS_TO_SERIES * (int64_t)sizeof(char *);
    if (c->dlst_deals) {
        // Only the first dlst_n slots were ever filled, so the release must not look beyond them.
        free_slots(c->dlst_deals, c->dlst_n);
        norvasys_free(c->dlst_deals, bytes, nullptr, errdie);
    }
    if (c->dlst_series) {
        free_slots(c->dlst_series, c->dlst_n);
        norvasys_free(c->dlst_series, bytes, nullptr, errdie);
    }
    c->dlst_deals = c->dlst_series = nullptr;
    c->dlst_n = 0;
}
