/* The client library built once, for games that would rather link libmossgrove-client.a. */
#define MOSSGROVE_IMPLEMENTATION
#include "mossgrove.h"
