// Placeholder, filled in by its own change.
#include "support/run_process.h"
