// Placeholder, filled in by its own change.
#pragma once
