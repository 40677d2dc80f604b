/* The implementation in a file that chose strict C99 and included system
   headers first: it must build there too (compiled, never run). */
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#define MOSSGROVE_IMPLEMENTATION
#include "mossgrove.h"
