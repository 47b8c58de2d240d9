#include "INPUTS/Interfaces/Base.h"
#include "INPUTS/Shared/Mid.h"
#include "INPUTS/Interfaces/Top.h"
#include "INPUTS/App/App.h"
