/* Declares app_inc, which takes no arguments and returns an int. */
int app_inc(void);
