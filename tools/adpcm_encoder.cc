// Placeholder, filled in by its own change.
#include "adpcm_encoder.h"
