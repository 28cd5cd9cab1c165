/*
** The walk of the deal's next-linked record lists that the lookups by
** number share (the schedule lookup of engine/runtime/cmoutil.cpp, the
** tranche, block and class lookups of engine/records/tranches/cmotranche.cpp).
**
** Ownership: it returns a record of the list as it stands; nothing is made
** or freed.
*/
#ifndef CMOLIST_FIND_H
#define CMOLIST_FIND_H

/* The first record of the list at headp whose number field (member no) is
** n, following member next; NULL when the list holds none. */
template <class T, class Next, class No>
T *cmo_list_find_no(T *headp, int n, Next next, No no)
{
    for (T *p = headp; p; p = p->*next)
        if (p->*no == n) return p;
    return nullptr;
}

#endif
