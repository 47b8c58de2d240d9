#include <core.h>
