// Identifier tables of the handle fixture HANDLE1 (tranches A, B and F),
// written into a temporary deal directory, and a scope that points the
// deal's base-file directory there.
//
// cmobbgid.inf, sorted by BBGID: tranche A has a row not marked primary
// (BBG000AAA111, ticker TICKA1, Bloomberg deal SECDEAL, type BBGX), then
// the primary row (BBG000AAA222, TICKA2, HDL1DEAL) and a second row marked
// "Y" (BBG000AAA333, TICKA3, no deal name); tranche B one row not marked
// primary (BBG000BBB111); a row of another deal; a row naming no tranche
// of the deal.
// cmoisin.inf, sorted by ALTID, without a PRIMARY column: tranche A
// USHDL1000A11 then USHDL1000A29 (type ISIN2), tranche B USHDL1000B19.
#ifndef TESTSUPPORT_ALTID_TABLES_H
#define TESTSUPPORT_ALTID_TABLES_H

#include <string>

#include "engine/runtime/cmo.h"
#include "support/tempdir.h"

namespace testsupport {

inline const char *altid_bbgid_table()
{
    return "! Bloomberg identifiers of the handle fixture, sorted\n"
           "=END_WITH_NEWLINE\n"
           "=FORMAT\n"
           " SNAME____ LENGTH REPTYPE\n"
           " BBGID         13 CHAR\n"
           " DEALNAME      10 CHAR\n"
           " TRNAME         4 CHAR\n"
           " BBGTICKER      8 CHAR\n"
           " BBGDEAL       10 CHAR\n"
           " PRIMARY        2 CHAR\n"
           " IDTYPE         6 CHAR\n"
           "=SORT_FIELD BBGID\n"
           "=END\n"
           "BBG000AAA111 HANDLE1   A   TICKA1  SECDEAL   N BBGX\n"
           "BBG000AAA222 HANDLE1   A   TICKA2  HDL1DEAL  Y BBGID\n"
           "BBG000AAA333 HANDLE1   A   TICKA3            Y BBGID\n"
           "BBG000BBB111 HANDLE1   B   TICKB1  HDL1DEAL  N BBGID\n"
           "BBG000CCC111 OTHER1    A   TICKO1  OTHDEAL   Y BBGID\n"
           "BBG000DDD111 HANDLE1   Q   TICKQ1  HDL1DEAL  Y BBGID\n";
}

inline const char *altid_isin_table()
{
    return "! ISINs of the handle fixture, sorted, no PRIMARY column\n"
           "=END_WITH_NEWLINE\n"
           "=FORMAT\n"
           " SNAME____ LENGTH REPTYPE\n"
           " ALTID         13 CHAR\n"
           " DEALNAME      10 CHAR\n"
           " TRNAME         4 CHAR\n"
           " IDTYPE         6 CHAR\n"
           "=SORT_FIELD ALTID\n"
           "=END\n"
           "USHDL1000A11 HANDLE1   A   ISIN\n"
           "USHDL1000A29 HANDLE1   A   ISIN2\n"
           "USHDL1000B19 HANDLE1   B   ISIN\n";
}

// Points the deal's base-file directory at dir for the scope.
class CdiDirScope {
public:
    CdiDirScope(CMO *cmop, const std::string &dir) : cmop_(cmop), saved_(cmop->cmo_cdi_dir), dir_(dir + "/")
    {
        cmop_->cmo_cdi_dir = dir_.data();
    }
    ~CdiDirScope() { cmop_->cmo_cdi_dir = saved_; }
    CdiDirScope(const CdiDirScope &) = delete;
    CdiDirScope &operator=(const CdiDirScope &) = delete;

private:
    CMO *cmop_;
    char *saved_;
    std::string dir_;
};

} // namespace testsupport

#endif
