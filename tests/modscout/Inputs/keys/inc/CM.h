/*
 * Declares cm and brings in the typedef from CMDetail.h with it.
 */
#include "CMDetail.h"
int cm(void);
