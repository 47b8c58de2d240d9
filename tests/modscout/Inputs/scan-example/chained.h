#include "EXAMPLES/Interfaces/Networking-Bridging.h"
#include "EXAMPLES/App/App-Bridging-Header.h"
