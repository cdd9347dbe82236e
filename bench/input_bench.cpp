// placeholder: filled in by its owner
#include "ratio.h"
