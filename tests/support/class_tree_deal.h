// A deal with a class tree made in code, for the credit model: classes with
// writedown types, limits and parents; blocks (each of its own tranche) in a
// class and in the block vectors of its ancestors; collateral groups. The
// test owns every record it makes here (the deal's release is kept away from
// them); what the credit model hangs on them is released with the model.
// finish() numbers the classes in tree order, attaches each class to the
// group of its blocks, and makes ROOT the one class-tree root. Credit
// enhancements a test hangs on the deal are the test's.
#ifndef TESTSUPPORT_CLASS_TREE_DEAL_H
#define TESTSUPPORT_CLASS_TREE_DEAL_H

#include <deque>
#include <string>
#include <vector>

#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace testsupport {

class ClassTreeDeal : public OneRecordDeal {
public:
    explicit ClassTreeDeal(int errchk_level = 0, bool whole_loan = true);
    ~ClassTreeDeal();

    CLASS *cls(const std::string &name, int writedown_type = 0, CLASS *parent = nullptr, int limit = 0);
    // A block of the class (and a tranche of its own), in group groupno.
    BLOCK *block(CLASS *c, double coupon = 5.0, int groupno = 0, double origbal = 1e6);
    GROUP *group(int groupno, const std::string &name = "");
    void subgroup(int g, int s);            // s becomes a subgroup of g
    void support_classes(CLASS *c, std::vector<CLASS *> list);
    // COMBINE_CLASSES of an exchange class outside the ROOT tree (a further
    // class-tree root once finish() runs).
    void combine(CLASS *x, int exchange_type, std::vector<CLASS *> list);
    void finish();
    unsigned char rel(const CLASS *a, const CLASS *b) const;

    std::deque<CLASS> classes;

private:
    std::deque<BLOCK> blocks_;
    std::deque<TRANCHE> tranches_;
    std::deque<BLOCK_REF> entries_;
    std::deque<std::vector<CLASS *>> subs_;
    std::deque<std::vector<BLOCK *>> blks_;
    std::deque<std::vector<CLASS *>> support_;
    std::vector<CLASS *> roots_;
    std::vector<CLASS *> exchange_roots_;
    void add_block_to(CLASS *c, BLOCK *b);
};

} // namespace testsupport

#endif
