// Placeholder, filled in by its own change.
#include "support/adpcm_reference.h"
