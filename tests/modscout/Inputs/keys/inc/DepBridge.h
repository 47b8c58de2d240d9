#include "DepInc.h"
