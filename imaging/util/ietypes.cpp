#include "imaging/util/ietypes.h"
