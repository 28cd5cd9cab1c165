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

} // namespace testsupport

#endif
