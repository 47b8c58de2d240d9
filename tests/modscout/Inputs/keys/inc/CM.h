int cm(void);
