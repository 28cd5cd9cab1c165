// The index paths, speed vector and coupons that a fixture's script prints
// beside its flows ("index <name> <cell> <value>", "speed <period> <cpr>",
// "coupon <tranche> <period> <date> <coupon>"), the host's index callback
// that gives each index its path as the run's forecast, and a run at the
// speed vector.
#ifndef TESTS_SUPPORT_PATH_FIGURES_H
#define TESTS_SUPPORT_PATH_FIGURES_H

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace testsupport {

struct PathFigures {
    std::map<std::string, std::vector<double>> index;  // cell c of the run's forecast, by index name
    std::vector<double> speed;                          // CPR of run period k at element k - 1
    std::map<std::string, std::vector<double>> coupon;  // element k - 1: run period k
};

inline PathFigures read_path_figures(const std::string &name, const std::string &folder)
{
    PathFigures f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/" + folder + "/" + name);
    EXPECT_TRUE(in.good()) << folder << "/" << name;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind, what;
        ls >> kind;
        int k = 0;
        long date = 0;
        double v = 0;
        if (kind == "index" && ls >> what >> k >> v) f.index[what].push_back(v);
        else if (kind == "speed" && ls >> k >> v) f.speed.push_back(v);
        else if (kind == "coupon" && ls >> what >> k >> date >> v) f.coupon[what].push_back(v);
    }
    return f;
}

// The paths the callback hands out; set for the run, NULL otherwise.
inline const PathFigures *&forecast_paths()
{
    static const PathFigures *paths = nullptr;
    return paths;
}

// The host's index callback: each index its path, one cell a month.
inline void path_index_fcn(QELM *qelmp, int index_no)
{
    const PathFigures *f = forecast_paths();
    const char *name = qelm_index_name(qelmp, index_no, 0);
    ASSERT_TRUE(f && name && f->index.count(name)) << (name ? name : "(no name)");
    std::vector<double> cells = f->index.at(name);
    qelm_index_set(qelmp, index_no, (int)cells.size(), cells.data());
}

// A run at the figures' speed vector (or, when they list none, at a flat
// CPR) with their paths as the forecast; gives the deal's error flag.
inline int run_on_paths(FixtureDeal &d, const PathFigures &f, double flat_cpr = 0.0)
{
    std::vector<double> v(f.speed.size() + 1, 0.0);
    for (size_t k = 0; k < f.speed.size(); k++) v[k + 1] = f.speed[k];
    if (f.speed.empty()) v.push_back(flat_cpr);
    forecast_paths() = &f;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, (int)v.size() - 1, v.data(), nullptr, path_index_fcn, QELMCFS_MEMSTORE,
                   nullptr);
    forecast_paths() = nullptr;
    return cm_cmoerrp(d.c)->cmoerr_errflag;
}

} // namespace testsupport

#endif
