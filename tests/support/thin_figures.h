// The independent figures of the thin deal (tests/data/thin/figures_*.txt,
// printed by tests/data/thin/expected_figures.py --data): per tranche its
// statistics and its flows of every run period, and the life totals; the
// flow and WAL lines of the other fixtures' scripts read the same way.
#ifndef TESTS_SUPPORT_THIN_FIGURES_H
#define TESTS_SUPPORT_THIN_FIGURES_H

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// One tranche's figures from the script.
struct Expected {
    double curface, full, full100, accrued, accrued100, clean100, wal, moddur, convexity, yield_at_100;
    std::vector<double> interest, principal, balance; // element k - 1 = run period k
    std::vector<long> date;                            // the pay date of run period k
};

struct Figures {
    std::map<std::string, Expected> tr;
    std::map<std::string, double> life; // pool_principal, A_interest, ...
    std::map<std::string, double> wal;  // "<tranche> wal <years>" lines
};

// name: a file of tests/data/<folder>/.
inline Figures read_figures(const std::string &name, const std::string &folder = "thin")
{
    Figures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + folder + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        ls >> kind >> tr;
        if (kind == "stat") {
            Expected &e = f.tr[tr];
            ls >> e.curface >> e.full >> e.full100 >> e.accrued >> e.accrued100 >> e.clean100 >> e.wal >> e.moddur >>
                e.convexity >> e.yield_at_100;
        } else if (kind == "pool_principal" || kind == "pool_net_interest" || kind.find("_interest") == 1 ||
                   kind.find("_principal") == 1 || kind.find("_retires") == 1) {
            f.life[kind] = std::stod(tr);
        } else if (tr == "wal") {
            ls >> f.wal[kind];
        } else if (kind == "flow") {
            Expected &e = f.tr[tr];
            int k = 0;
            long date = 0;
            double i = 0, p = 0, b = 0;
            ls >> k >> date >> i >> p >> b;
            e.interest.push_back(i), e.principal.push_back(p), e.balance.push_back(b);
            e.date.push_back(date);
        }
    }
    return f;
}

// The pool's rows of a script ("pool <k> <date> <start> <interest>
// <principal> <end balance>" per run period) and, where the script prints
// one, its "balloon_period <k> <date>" line.
struct PoolFigures {
    int balloon = 0;
    long balloon_date = 0;
    std::vector<double> interest, principal, balance; // element k - 1 = run period k
};

// path: a file below tests/data/ ("<folder>/<name>").
inline PoolFigures read_pool_figures(const std::string &path)
{
    PoolFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "balloon_period") {
            ls >> f.balloon >> f.balloon_date;
        } else if (kind == "pool") {
            int k = 0;
            long date = 0;
            double start = 0, i = 0, p = 0, b = 0;
            ls >> k >> date >> start >> i >> p >> b;
            f.interest.push_back(i), f.principal.push_back(p), f.balance.push_back(b);
        }
    }
    return f;
}

// One pool line of the first table of a figures file: period, date,
// start, payment, gross interest, servicing, net interest, scheduled and
// prepaid principal, end balance.
struct PoolLine {
    double net_int = 0, principal = 0, end = 0; // principal: scheduled + prepaid
};

// The pool lines of the first table, period 1 on.
inline std::vector<PoolLine> read_pool_lines(const std::string &name, const std::string &folder = "thin")
{
    std::vector<PoolLine> rows;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + folder + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] < '0' || line[0] > '9') {
            if (!rows.empty()) break;
            continue;
        }
        std::istringstream ls(line);
        int k = 0;
        long date = 0;
        double start = 0, pmt = 0, gross = 0, serv = 0, net = 0, sched = 0, prepay = 0, end = 0;
        ls >> k >> date >> start >> pmt >> gross >> serv >> net >> sched >> prepay >> end;
        if (k != (int)rows.size() + 1) break; // another table follows
        rows.push_back(PoolLine{net, sched + prepay, end});
    }
    return rows;
}

// The "fund" lines of a reserve-fund twin's figures (tests/data/thinrf/
// figures_cpr6.txt): period, pay date, the fund's earnings, its deposit and
// its balance at the end of the period, in period order.
struct FundRow {
    int k = 0;
    long date = 0;
    double earned = 0, deposit = 0, balance = 0;
};

inline std::vector<FundRow> read_fund_rows(const std::string &name = "figures_cpr6.txt",
                                           const std::string &folder = "thinrf")
{
    std::vector<FundRow> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + folder + "/" + name);
    EXPECT_TRUE(in.good()) << folder << "/" << name;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        FundRow r;
        if (ls >> kind >> r.k >> r.date >> r.earned >> r.deposit >> r.balance && kind == "fund") v.push_back(r);
    }
    return v;
}

} // namespace testsupport

#endif
