/* Declares one C function whose void list rules out any arguments. */
int cbase_version(void);
