/*
 * Declares an int function of two ints and brings in CBase.h.
 */
#include "CBase.h"
int cutils_sum(int a, int b);
