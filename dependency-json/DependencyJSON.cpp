#include "DependencyJSON.h"
