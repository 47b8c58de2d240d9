/* Declares a C function that takes and returns pointers to const characters. */
const char *cutils_trim(const char *text);
