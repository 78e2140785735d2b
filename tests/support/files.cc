// Placeholder, filled in by its own change.
#include "support/files.h"
