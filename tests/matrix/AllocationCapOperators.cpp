// The operator new and delete of this test program, which the allocation cap needs.
#define VORALIN_ALLOCATION_CAP_OPERATORS
#include "support/AllocationCap.h"
