// C declarations that the application's sources see.
#include <stdint.h>
int32_t app_legacy_checksum(const char *text);
