#include "AppInc.h"
