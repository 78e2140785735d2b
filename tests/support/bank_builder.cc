// Placeholder, filled in by its own change.
#include "support/bank_builder.h"
