// The cash-flow run of a loan-level deal, timed beside plain loops of the
// same arithmetic in the same run:
//   run/qelm/N         qelm_deal + qelm_cashflows + qelm_free of N fixed-rate
//                      level-pay pools (360 months, 6 % CPR, one collateral
//                      group, two sequential tranches), in loan-periods per
//                      second, beside run/loop/N: the recurrence of those
//                      loans written out (level payment computed once and
//                      scaled by 1 - SMM after each prepayment; interest,
//                      scheduled principal, prepayment and balance summed
//                      into one group vector);
//   cashflows/qelm/N   qelm_cashflows alone on the open deal, beside the same
//                      loop; its "run_MB" is the resident memory the run adds
//                      beyond the loaded deal (peak), "deal_MB" what loading
//                      the deal added;
//   cashflows_cdr/qelm/N   the same with losses: a whole-loan deal of the same
//                      pools, A senior and B subordinate, at 1 CDR liquidated
//                      at once with 40 % severity, beside cashflows_cdr/loop/N
//                      (the recurrence with the defaults, their recoveries and
//                      losses);
//   scenarios/qelm/N   100 CPRs (0.5 .. 50) over one open deal, beside the loop
//                      at the same 100 speeds;
//   price/qelm, yield/qelm   qelm_stats price from yield and yield from price
//                      on the 360-period tranche B, beside the discounting of
//                      the same flows (price/pv) and a Newton solve on them
//                      (yield/newton);
//   workers/qelm/N/W/0 qelm_cashflows of the N pools on W pool workers
//   workers/qelm_p2p/N/W/1  the same request converted to payment to
//                      payment, its pool steps on W workers
//                      (1, 2, 4, 8; 1 is the run without threads), loan-periods per second of wall time; the
//                      speed-up over W = 1 is printed with the ratios;
//   read/qelm/N        qelm_deal of a deal of N collateral lines to the end of
//                      loading, beside reading the same file's fields with
//                      fgets + std::from_chars (read/fgets_from_chars/N);
//   handles/qelm/N/T   T threads at once, each opening its own handle of the
//                      N-pool deal and running the 100 CPRs of scenarios/qelm
//                      on it, in scenarios per second of wall time; the
//                      throughput at T over T times the throughput at 1 is
//                      printed with the ratios, and "cpu_us/scenario" is the
//                      threads' own CPU time per scenario (flat in T when the
//                      handles share nothing that serialises them) and
//                      "waits/scenario" the times a thread gave up its core
//                      while it waited (a lock the handles share would
//                      show here), "preempted/scenario" the times it was
//                      put off its core for another (the machine's load).
// Every deal is generated at start into a scratch directory. The 50,000-pool
// cases run only with QELM_BENCH_LARGE=1 (a default run stays short). The
// label of cashflows/qelm is a checksum of every stored tranche flow, and
// that of price/qelm and yield/qelm one of the figures of the last call, so
// that two builds can be compared for identical figures.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "bench_ratio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_mem.h"

namespace {

/* The scratch directory's name has capitals: paths are taken as given. */
const bool kCaseKept = (qelm_use_case_sensitive_path = 1) != 0;

constexpr int kMonths = 360;
constexpr double kServicing = 0.5;
constexpr double kCpr = 6.0;
/* The loss cases: a constant CDR, liquidated at once at this severity. */
constexpr double kCdr = 1.0;
constexpr double kSeverity = 40.0;

bool large_cases()
{
    const char *e = std::getenv("QELM_BENCH_LARGE");
    return e && *e && *e != '0';
}

struct Loan {
    double balance;
    double net; /* net coupon; gross = net + servicing */
};

/* The loans of a deal of n pools: coupons 5.0 .. 6.0 net, balances
** 100,000 .. 149,000. */
std::vector<Loan> loans_of(int n)
{
    std::vector<Loan> v((size_t)n);
    for (int i = 0; i < n; i++) v[(size_t)i] = {100000.0 + 1000.0 * (i % 50), 5.0 + 0.125 * (i % 9)};
    return v;
}

struct Deal {
    std::string dirs; /* "<dir>/cdi <dir>/cdu" */
    std::string name;
    size_t bytes = 0; /* size of the deal's files */
    std::vector<std::string> files;
};

/* Writes the deal of n pools (modelled on the thin fixture deal: tranches
** A and B at 5.0, paid sequentially) and its update file. With losses, a
** whole-loan deal that models them (modelled on the thinloss fixture deal:
** A senior, B subordinate, written down to the collateral left). */
const Deal &deal_of(int n, bool losses = false)
{
    static std::map<int, Deal> made;
    const int key = 2 * n + (losses ? 1 : 0);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    Deal d;
    d.name = (losses ? "LPOOLS" : "POOLS") + std::to_string(n);
    const std::filesystem::path root = benchratio::scratch_dir() / d.name;
    std::filesystem::create_directories(root / "cdi");
    std::filesystem::create_directories(root / "cdu" / "2006");
    const std::vector<Loan> loans = loans_of(n);
    double total = 0.0;
    for (const Loan &l : loans) total += l.balance;
    const double a = std::floor(total * 0.6), b = total - a;
    char line[256];
    std::string cdi = "! " + d.name + (losses ? ".CDI WHOLE_LOAN\n" : ".CDI\n") +
                      "FULL_DEALNAME: GENERATED LEVEL-PAY POOLS\n";
    std::snprintf(line, sizeof line, "! ISSUER: BENCH TRUST\n! DEALER: BENCH DEALER\n! DEAL SIZE: $%.2f\n", total);
    cdi += line;
    cdi += "! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n";
    std::snprintf(line, sizeof line,
                  "! Tranche \"A\" %s\n   Block  $ %.2f at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n!\n"
                  "! Tranche \"B\" %s\n   Block  $ %.2f at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n!\n",
                  losses ? "FIX_SEN" : "SEQ", a, losses ? "FIX_JUN" : "SEQ", b);
    cdi += line;
    if (losses)
        cdi += "! CLASS \"SENIOR\" = \"A\"\n! CLASS \"SUB\" = \"B\"\n"
               "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n!\n"
               "DEFINE PSEUDO_TRANCHE CLASS \"SENIOR\"\nDEFINE PSEUDO_TRANCHE CLASS \"SUB\"\n!\n";
    cdi += "! CMO Block Payment Rules\n!----------\n";
    if (losses)
        cdi += "calculate : \"SENIOR\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100\n"
               "calculate : \"SUB\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100\n";
    cdi += "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!\n"
           "!----------------------\n! Collateral\n!\n!           Factor         ---Delay---\n"
           "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n   FNMA    20200101        24       24  FALSE\n"
           "!\n! Pool # Type\n";
    std::string cdu = "! " + d.name + ".CDU  VERSION 8\nAS OF 20200101\n!\n";
    cdu += " Block 1 \"A\"\n   1.000000000000000\n   20200225\n!\n";
    cdu += " Block 2 \"B\"\n   1.000000000000000\n   20200225\n!\n! COLLATERAL\n";
    for (int i = 0; i < n; i++) {
        const Loan &l = loans[(size_t)i];
        std::snprintf(line, sizeof line, "M P%06d FNMA 00 %.3f 1.0 %.0f %.1f %.1f 360 360 360\n", i + 1, l.net,
                      l.balance, kServicing, kServicing);
        cdi += line;
        cdu += line;
    }
    cdu += "!\nCDU VARIANCE = 0.00\n";
    std::string lower = d.name;
    for (char &ch : lower) ch = (char)std::tolower((unsigned char)ch);
    const std::string cdi_path = (root / "cdi" / (lower + ".cdi")).string();
    const std::string cdu_path = (root / "cdu" / "2006" / (lower + ".cdu")).string();
    std::ofstream(cdi_path, std::ios::binary) << cdi;
    std::ofstream(cdu_path, std::ios::binary) << cdu;
    /* Opened in settle mode 0, the deal is loaded from its deal file alone
    ** (the update file is not read): the reading anchor reads that file,
    ** and its bytes are the ones counted. */
    d.files = {cdi_path};
    d.bytes = cdi.size();
    d.dirs = (root / "cdi").string() + " " + (root / "cdu").string();
    return made.emplace(key, std::move(d)).first->second;
}

void release_misc(QELMMISC &misc)
{
    for (char *&p : misc.qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
    if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
}

/* An open deal at issue (settlement 20200130), failures returned. */
struct Open {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit Open(const Deal &d)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, d.dirs.c_str(), d.name.c_str(), 0, 20200130, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Open()
    {
        if (h) qelm_free(&h);
        release_misc(misc);
    }
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
    std::string error() const
    {
        if (!h) return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "qelm_deal failed";
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    }
    /* A flat CPR run into the memory store, with losses at a constant
    ** CDR and severity (the handle's assumptions point at this block's
    ** vectors); false on an error. */
    double cdr[2] = {0.0, kCdr}, sev[2] = {0.0, kSeverity};
    bool run(double cpr, bool losses = false)
    {
        double v[2] = {0.0, cpr};
        if (losses) {
            CFASSUM &a = h->qelm_cfassum;
            a.cfa_loss_type = 12;
            a.cfa_loss_n_defaults = 1;
            a.cfa_loss_vdefaults = cdr;
            a.cfa_loss_n_severity = 1;
            a.cfa_loss_vseverity = sev;
        }
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag == 0;
    }
};

/* FNV-1a over the bits of every stored flow of tranches 1 and 2. */
uint64_t flows_checksum(QELM *h)
{
    CMO *c = h->qelm_cmop;
    uint64_t x = 1469598103934665603ull;
    for (int t = 1; t <= 2; t++)
        for (int p = c->cmo_first_curper; p <= c->cmo_last_curper; p++) {
            cm_read_tranche_extended(c, t, p, 0, 1.0);
            for (int k = 0; k < 4; k++) {
                uint64_t bits;
                std::memcpy(&bits, &c->cmo_dskiot[k], sizeof bits);
                for (int j = 0; j < 8; j++) x = (x ^ ((bits >> (8 * j)) & 0xff)) * 1099511628211ull;
            }
        }
    return x;
}

/* FNV-1a over the bits of the figures a statistics call publishes. */
uint64_t stats_checksum(const QELM *h)
{
    const double v[] = {h->qelmt_fullprice, h->qelmt_price,     h->qelmt_yield,    h->qelmt_wal,
                        h->qelmt_wal_int,   h->qelmt_wal_princ, h->qelmt_moddur,   h->qelmt_convexity,
                        h->qelmt_accrued,   h->qelmt_price100,  h->qelmt_fullprice100};
    const int n[] = {h->qelmt_lockout, h->qelmt_princ_matures, h->qelmt_matures};
    uint64_t x = 1469598103934665603ull;
    auto add = [&x](const void *p, size_t len) {
        for (size_t j = 0; j < len; j++) x = (x ^ ((const unsigned char *)p)[j]) * 1099511628211ull;
    };
    add(v, sizeof v);
    add(n, sizeof n);
    return x;
}

void stats_label(benchmark::State &state, const QELM *h)
{
    char label[64];
    std::snprintf(label, sizeof label, "figures %016llx", (unsigned long long)stats_checksum(h));
    state.SetLabel(label);
}

/* The group's flows by period. */
struct Group {
    std::vector<double> interest, sched, prepay, balance;
    explicit Group(int months) : interest((size_t)months), sched((size_t)months), prepay((size_t)months), balance((size_t)months) {}
    void clear()
    {
        for (std::vector<double> *v : {&interest, &sched, &prepay, &balance}) std::fill(v->begin(), v->end(), 0.0);
    }
};

/* The plain loop: every loan's level-pay recurrence summed into the group. */
void plain_loop(const std::vector<Loan> &loans, double cpr, Group &g)
{
    const double smm = 1.0 - std::pow(1.0 - cpr / 100.0, 1.0 / 12.0);
    g.clear();
    for (const Loan &l : loans) {
        const double r = (l.net + kServicing) / 1200.0, net = l.net / 1200.0;
        double b = l.balance;
        double pay = b * r / (1.0 - std::pow(1.0 + r, -kMonths));
        for (int k = 0; k < kMonths; k++) {
            const double p = k == kMonths - 1 ? b : pay - b * r;
            const double y = (b - p) * smm;
            g.interest[(size_t)k] += b * net;
            g.sched[(size_t)k] += p;
            g.prepay[(size_t)k] += y;
            b -= p + y;
            g.balance[(size_t)k] += b;
            pay *= 1.0 - smm;
        }
    }
}

/* The plain loop with losses: each period a constant MDR of the balance
** defaults and is liquidated at once (its scheduled share comes off the
** scheduled principal), recovered at 1 - severity; the level payment
** follows the surviving balance. */
void plain_loss_loop(const std::vector<Loan> &loans, double cpr, Group &g, std::vector<double> &loss)
{
    const double mdr = 1.0 - std::pow(1.0 - kCdr / 100.0, 1.0 / 12.0);
    const double smm = std::min(1.0 - std::pow(1.0 - cpr / 100.0, 1.0 / 12.0), 1.0 - mdr);
    const double sev = kSeverity / 100.0;
    g.clear();
    std::fill(loss.begin(), loss.end(), 0.0);
    for (const Loan &l : loans) {
        const double r = (l.net + kServicing) / 1200.0, net = l.net / 1200.0;
        double b = l.balance;
        double pay = b * r / (1.0 - std::pow(1.0 + r, -kMonths));
        for (int k = 0; k < kMonths; k++) {
            const double p = k == kMonths - 1 ? b : pay - b * r;
            const double d = b * mdr, f = b > 0.0 ? p / b : 0.0;
            const double y = (b - p) * smm;
            g.interest[(size_t)k] += b * net;
            g.sched[(size_t)k] += p - f * d + d * (1.0 - sev);
            g.prepay[(size_t)k] += y;
            loss[(size_t)k] += d * sev;
            b = k == kMonths - 1 ? 0.0 : b - p - y - (1.0 - f) * d;
            g.balance[(size_t)k] += b;
            pay *= 1.0 - smm - mdr;
        }
    }
}

void loan_periods(benchmark::State &state, int n, int runs = 1)
{
    state.counters["loan_periods/s"] =
        benchmark::Counter((double)state.iterations() * n * kMonths * runs, benchmark::Counter::kIsRate);
}

void BM_RunQelm(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const Deal &d = deal_of(n);
    for (auto _ : state) {
        Open o(d);
        if (!o.h || !o.run(kCpr)) {
            state.SkipWithError(o.error().c_str());
            return;
        }
    }
    loan_periods(state, n);
}

void BM_RunLoop(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const std::vector<Loan> loans = loans_of(n);
    Group g(kMonths);
    for (auto _ : state) {
        plain_loop(loans, kCpr, g);
        benchmark::DoNotOptimize(g.balance.data());
        benchmark::ClobberMemory();
    }
    loan_periods(state, n);
}

void BM_LossLoop(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const std::vector<Loan> loans = loans_of(n);
    Group g(kMonths);
    std::vector<double> loss((size_t)kMonths);
    for (auto _ : state) {
        plain_loss_loop(loans, kCpr, g, loss);
        benchmark::DoNotOptimize(g.balance.data());
        benchmark::DoNotOptimize(loss.data());
        benchmark::ClobberMemory();
    }
    loan_periods(state, n);
}

/* Resident and peak resident memory in kB (VmRSS, VmHWM). */
long status_kb(const char *key)
{
    std::FILE *fp = std::fopen("/proc/self/status", "r");
    if (!fp) return 0;
    char line[256];
    long v = 0;
    const size_t len = std::strlen(key);
    while (std::fgets(line, sizeof line, fp))
        if (std::strncmp(line, key, len) == 0) v = std::atol(line + len + 1);
    std::fclose(fp);
    return v;
}

/* Resets the peak resident size to the current one. */
void reset_peak()
{
    std::FILE *fp = std::fopen("/proc/self/clear_refs", "w");
    if (fp) std::fputs("5", fp), std::fclose(fp);
}

void cashflows_qelm(benchmark::State &state, bool losses)
{
    const int n = (int)state.range(0);
    const Deal &d = deal_of(n, losses);
    const long before_open = status_kb("VmRSS");
    Open o(d);
    if (!o.h) {
        state.SkipWithError(o.error().c_str());
        return;
    }
    state.counters["deal_MB"] = (double)(status_kb("VmRSS") - before_open) / 1024.0;
    reset_peak();
    const long base = status_kb("VmRSS");
    for (auto _ : state)
        if (!o.run(kCpr, losses)) {
            state.SkipWithError(o.error().c_str());
            return;
        }
    state.counters["run_MB"] = (double)(status_kb("VmHWM") - base) / 1024.0;
    if (losses) {
        /* The losses the collateral took, in millions: the run modelled them. */
        const MB &g = o.h->qelm_cmop->cmo_vgroupp[0]->group_mb;
        double lost = 0.0;
        for (int k = 1; g.mb_vlossprincipal && k <= kMonths; k++) lost += g.mb_vlossprincipal[k];
        state.counters["loss_M"] = lost / 1e6;
    }
    char label[64];
    std::snprintf(label, sizeof label, "flows %016llx", (unsigned long long)flows_checksum(o.h));
    state.SetLabel(label);
    loan_periods(state, n);
}

void BM_CashflowsQelm(benchmark::State &state) { cashflows_qelm(state, false); }
void BM_CashflowsLossQelm(benchmark::State &state) { cashflows_qelm(state, true); }

/* The run of n pools on w pool workers (1: the calling thread alone), in
** loan-periods per second of wall time; the label carries the flow
** checksum, which must not depend on w, and the workers the run used. */
void BM_WorkersQelm(benchmark::State &state)
{
    const int n = (int)state.range(0), w = (int)state.range(1);
    /* A third argument of 1 runs the request converted to payment to
    ** payment, whose pool steps the workers make period by period. */
    const bool p2p = state.range(2) != 0;
    const Deal &d = deal_of(n);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    /* One worker is the run without threads; more are asked for by hand,
    ** so that the small deal uses them too. */
    misc.qelmmisc_alteruse.altu_v_max_threads[0] = w > 1 ? 10000 + w : 0;
    QELM *h = qelm_deal(&misc, d.dirs.c_str(), d.name.c_str(), 0, 20200130, 0, 0, nullptr, nullptr);
    if (!h) {
        state.SkipWithError(misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "qelm_deal failed");
        release_misc(misc);
        return;
    }
    h->qelm_return_if_error = 1;
    double v[2] = {0.0, kCpr};
    for (auto _ : state) {
        h->qelm_cashflows_force_conv2pmt = p2p ? 1 : 0;
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        if (cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag) {
            state.SkipWithError(cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf);
            break;
        }
    }
    const CMOTH_CTRL *c = h->qelm_cmop->cmo_thread_ctrlp;
    char label[64];
    std::snprintf(label, sizeof label, "flows %016llx workers %d", (unsigned long long)flows_checksum(h),
                  c ? c->cmoth_poolscf_nworkers : 0);
    state.SetLabel(label);
    loan_periods(state, n);
    qelm_free(&h);
    release_misc(misc);
}

constexpr int kScenarios = 100;

void BM_ScenariosQelm(benchmark::State &state)
{
    const int n = (int)state.range(0);
    Open o(deal_of(n));
    if (!o.h) {
        state.SkipWithError(o.error().c_str());
        return;
    }
    for (auto _ : state)
        for (int s = 1; s <= kScenarios; s++)
            if (!o.run(0.5 * s)) {
                state.SkipWithError(o.error().c_str());
                return;
            }
    state.counters["runs/s"] = benchmark::Counter((double)state.iterations() * kScenarios, benchmark::Counter::kIsRate);
}

void BM_ScenariosLoop(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const std::vector<Loan> loans = loans_of(n);
    Group g(kMonths);
    for (auto _ : state)
        for (int s = 1; s <= kScenarios; s++) {
            plain_loop(loans, 0.5 * s, g);
            benchmark::DoNotOptimize(g.balance.data());
            benchmark::ClobberMemory();
        }
    state.counters["runs/s"] = benchmark::Counter((double)state.iterations() * kScenarios, benchmark::Counter::kIsRate);
}

/* Tranche B of the 100-pool deal at 6 % CPR: its flows and their 30/360
** times in years from the settlement, for the anchors. */
struct Priced {
    Open *o = nullptr;
    std::vector<double> cf, t;
};

Priced &priced()
{
    static Open o(deal_of(100));
    static Priced p = [] {
        Priced q;
        if (!o.h || !o.run(kCpr)) return q;
        q.o = &o;
        CMO *c = o.h->qelm_cmop;
        for (int per = c->cmo_first_curper, k = 0; per <= c->cmo_last_curper; per++, k++) {
            cm_read_tranche_extended(c, 2, per, 0, 1.0);
            q.cf.push_back(c->cmo_dskiot[0] + c->cmo_dskiot[1]);
            q.t.push_back((25.0 + 30.0 * k) / 360.0); /* 20200130 to the 25th of each month on */
        }
        return q;
    }();
    return p;
}

constexpr double kYield = 5.5;

void BM_PriceQelm(benchmark::State &state)
{
    Priced &p = priced();
    if (!p.o) {
        state.SkipWithError("the priced deal did not run");
        return;
    }
    for (auto _ : state) {
        qelm_stats(p.o->h, 2, 0.0, QELMPY_YIELD, kYield);
        benchmark::DoNotOptimize(p.o->h->qelmt_fullprice);
    }
    stats_label(state, p.o->h);
    state.counters["periods"] = (double)p.cf.size();
}

double pv(const std::vector<double> &cf, const std::vector<double> &t, double y, double *dpv)
{
    const double base = std::log(1.0 + y / 200.0);
    double s = 0.0, d = 0.0;
    for (size_t k = 0; k < cf.size(); k++) {
        const double v = cf[k] * std::exp(-2.0 * t[k] * base);
        s += v;
        d += v * t[k];
    }
    if (dpv) *dpv = -d / (100.0 * (1.0 + y / 200.0));
    return s;
}

void BM_PricePv(benchmark::State &state)
{
    Priced &p = priced();
    for (auto _ : state) benchmark::DoNotOptimize(pv(p.cf, p.t, kYield, nullptr));
}

void BM_YieldQelm(benchmark::State &state)
{
    Priced &p = priced();
    if (!p.o) {
        state.SkipWithError("the priced deal did not run");
        return;
    }
    for (auto _ : state) {
        qelm_stats(p.o->h, 2, 0.0, QELMPY_PRICE, 100.0);
        benchmark::DoNotOptimize(p.o->h->qelmt_yield);
    }
    stats_label(state, p.o->h);
}

void BM_YieldNewton(benchmark::State &state)
{
    Priced &p = priced();
    const double target = pv(p.cf, p.t, kYield, nullptr) * 1.01;
    for (auto _ : state) {
        double y = 5.0;
        for (int i = 0; i < 50; i++) {
            double d = 0.0;
            const double f = pv(p.cf, p.t, y, &d) - target;
            const double step = f / d;
            y -= step;
            if (std::fabs(step) < 1e-10) break;
        }
        benchmark::DoNotOptimize(y);
    }
}

void BM_ReadQelm(benchmark::State &state)
{
    const Deal &d = deal_of((int)state.range(0));
    for (auto _ : state) {
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        QELM *h = qelm_deal(&misc, d.dirs.c_str(), d.name.c_str(), 0, 20200130, 0, 0, nullptr, nullptr);
        state.PauseTiming();
        const bool ok = h != nullptr;
        std::string msg = ok || !misc.qelmmisc_errmsg[0] ? "" : misc.qelmmisc_errmsg[0];
        if (h) qelm_free(&h);
        release_misc(misc);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(msg.c_str());
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * d.bytes));
}

/* The anchor: every line read with fgets, the numbers of its collateral
** lines converted with from_chars. */
void BM_ReadFgets(benchmark::State &state)
{
    const Deal &d = deal_of((int)state.range(0));
    for (auto _ : state) {
        double sum = 0.0;
        for (const std::string &f : d.files) {
            std::FILE *fp = std::fopen(f.c_str(), "r");
            char line[1024];
            while (std::fgets(line, sizeof line, fp)) {
                if (line[0] != 'M' || line[1] != ' ') continue;
                const char *p = line, *end = line + std::strlen(line);
                for (int field = 0; p < end; field++) {
                    while (p < end && (*p == ' ' || *p == '\n')) p++;
                    const char *q = p;
                    while (q < end && *q != ' ' && *q != '\n') q++;
                    if (field >= 3) {
                        double v = 0.0;
                        std::from_chars(p, q, v);
                        sum += v;
                    }
                    p = q;
                }
            }
            std::fclose(fp);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * d.bytes));
}

/* The CPU time the calling thread has used, in seconds. */
double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

/* The times the calling thread has given up its core while it waited (on
** a lock, say: its voluntary context switches) and the times it was put
** off its core for another thread (the involuntary ones). */
struct Switches {
    long waits, preempted;
};

Switches thread_switches()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nvcsw, u.ru_nivcsw};
}

/* T threads, each with a handle of its own on the n-pool deal, running the
** 100 CPRs of scenarios/qelm at once; wall time. The label carries the flow
** checksum of the last scenario, which every thread must agree on. */
void BM_HandlesQelm(benchmark::State &state)
{
    const int n = (int)state.range(0), t = (int)state.range(1);
    const Deal &d = deal_of(n);
    struct Lane {
        std::string error;
        uint64_t flows = 0;
        double cpu = 0.0;
        long waits = 0, preempted = 0;
    };
    std::vector<Lane> lanes((size_t)t);
    double cpu = 0.0, waits = 0.0, preempted = 0.0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        threads.reserve((size_t)t);
        for (int i = 0; i < t; i++)
            threads.emplace_back([&d, &lane = lanes[(size_t)i]] {
                const double start = thread_cpu_seconds();
                const Switches before = thread_switches();
                Open o(d);
                for (int s = 1; o.h && s <= kScenarios && lane.error.empty(); s++)
                    if (!o.run(0.5 * s)) lane.error = o.error();
                if (!o.h) lane.error = o.error();
                else if (lane.error.empty()) lane.flows = flows_checksum(o.h);
                lane.cpu = thread_cpu_seconds() - start;
                const Switches after = thread_switches();
                lane.waits = after.waits - before.waits;
                lane.preempted = after.preempted - before.preempted;
            });
        for (std::thread &th : threads) th.join();
        for (const Lane &l : lanes) {
            if (!l.error.empty()) {
                state.SkipWithError(l.error.c_str());
                return;
            }
            if (l.flows != lanes[0].flows) {
                state.SkipWithError("two handles of the same deal ran different flows");
                return;
            }
            cpu += l.cpu;
            waits += (double)l.waits;
            preempted += (double)l.preempted;
        }
    }
    const double scenarios = (double)state.iterations() * t * kScenarios;
    state.counters["scenarios/s"] = benchmark::Counter(scenarios, benchmark::Counter::kIsRate);
    state.counters["cpu_us/scenario"] = cpu / scenarios * 1e6;
    state.counters["waits/scenario"] = waits / scenarios;
    state.counters["preempted/scenario"] = preempted / scenarios;
    char label[64];
    std::snprintf(label, sizeof label, "flows %016llx", (unsigned long long)lanes[0].flows);
    state.SetLabel(label);
}

const bool kRegistered = [] {
    std::vector<int> sizes = {1000, 10000};
    if (large_cases()) sizes.push_back(50000);
    for (int n : sizes) {
        benchmark::RegisterBenchmark("run/qelm", BM_RunQelm)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("run/loop", BM_RunLoop)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : sizes) {
        benchmark::RegisterBenchmark("cashflows/qelm", BM_CashflowsQelm)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("cashflows/loop", BM_RunLoop)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : sizes) {
        benchmark::RegisterBenchmark("cashflows_cdr/qelm", BM_CashflowsLossQelm)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("cashflows_cdr/loop", BM_LossLoop)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : sizes)
        for (int w : {1, 2, 4, 8})
            benchmark::RegisterBenchmark("workers/qelm", BM_WorkersQelm)
                ->Args({n, w, 0})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    for (int n : sizes)
        for (int w : {1, 2, 4, 8})
            benchmark::RegisterBenchmark("workers/qelm_p2p", BM_WorkersQelm)
                ->Args({n, w, 1})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scenarios/qelm", BM_ScenariosQelm)->Arg(100)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scenarios/loop", BM_ScenariosLoop)->Arg(100)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("price/qelm", BM_PriceQelm)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("price/pv", BM_PricePv)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("yield/qelm", BM_YieldQelm)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("yield/newton", BM_YieldNewton)->Unit(benchmark::kMicrosecond);
    for (int n : sizes) {
        benchmark::RegisterBenchmark("read/qelm", BM_ReadQelm)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("read/fgets_from_chars", BM_ReadFgets)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

/* Linearity in N of the engine's run. */
const bool kPairs = (benchratio::own_pairs().push_back({"cashflows/qelm/10000", "cashflows/qelm/1000"}),
                     benchratio::own_pairs().push_back({"cashflows/qelm/50000", "cashflows/qelm/10000"}), true);

/* The speed-up of the pool workers: the time at one worker over the time at w. */
const bool kWorkerPairs = [] {
    for (int n : {1000, 10000, 50000})
        for (int w : {2, 4, 8})
            benchratio::own_pairs().push_back({"workers/qelm/" + std::to_string(n) + "/1/0/real_time",
                                              "workers/qelm/" + std::to_string(n) + "/" + std::to_string(w) +
                                                  "/0/real_time"});
    for (int n : {1000, 10000, 50000})
        for (int w : {2, 4, 8})
            benchratio::own_pairs().push_back({"workers/qelm_p2p/" + std::to_string(n) + "/1/1/real_time",
                                              "workers/qelm_p2p/" + std::to_string(n) + "/" + std::to_string(w) +
                                                  "/1/real_time"});
    return true;
}();

/* Handles on threads of their own: a registration block apart. */
const bool kHandlesRegistered = [] {
    for (int t : {1, 2, 4, 8})
        benchmark::RegisterBenchmark("handles/qelm", BM_HandlesQelm)
            ->Args({1000, t})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    /* The throughput at T over T times the one at 1: each run does T times
    ** the work of one thread, so this is the time at 1 over the time at T. */
    for (int t : {2, 4, 8})
        benchratio::own_pairs().push_back(
            {"handles/qelm/1000/1/real_time", "handles/qelm/1000/" + std::to_string(t) + "/real_time"});
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
