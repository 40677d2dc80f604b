/* The shared library as the tests of the bindings load it: the first restart
   after 20 ms, and a switch for the kernel's exit record, so that a binding
   runs every row of cases.txt as the C driver does. */
#define MOSSGROVE_BACKOFF_MS 20
#define MOSSGROVE_IMPLEMENTATION
#include "mossgrove.h"

/* As a kernel before 6.15: no exit status kept in the pidfd. */
void mg_test_no_exit_info(void);
void mg_test_no_exit_info(void) { mg__pidfd_exit_info = 0; }
