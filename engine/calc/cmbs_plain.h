/*
** The switch of the run's plain paths: shorter paths for what a pool does
** not use (the pool-to-group transfer of a pool in its own group alone,
** the plain period of a loan without the calculator's special features),
** which give the same figures as the general path. Tests turn the plain
** paths off to compare both; a run never does. Process-wide, on by default.
*/
#ifndef CALC_CMBS_PLAIN_H
#define CALC_CMBS_PLAIN_H

/* Are the plain paths taken? */
bool cmbs_plain_paths_on();
/* Turns them on or off (tests). */
void cmbs_set_plain_paths(bool on);

#endif
