/* Makes cm_detail another name for int, without including anything itself. */
typedef int cm_detail;
