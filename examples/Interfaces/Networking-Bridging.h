// C helpers that the Networking module's interface relies on.
int net_socket_open(const char *host, int port);
