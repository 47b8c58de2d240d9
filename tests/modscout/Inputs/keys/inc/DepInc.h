/* Declares dep_inc, a function without parameters that returns an int. */
int dep_inc(void);
