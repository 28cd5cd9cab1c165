/*
** The switch of the run's plain paths: the loan calculator and the
** pool-to-group transfer take a shorter path for what a pool does not use
** (a pool in its own group alone, a period with no defaults to book),
** which gives the same figures as the general path. Tests turn the plain
** paths off to compare both; a run never does. Process-wide, on by default.
*/
#ifndef CALC_CMBS_PLAIN_H
#define CALC_CMBS_PLAIN_H

/* Are the plain paths taken? */
bool cmbs_plain_paths_on();
/* Turns them on or off (tests). */
void cmbs_set_plain_paths(bool on);

#endif
