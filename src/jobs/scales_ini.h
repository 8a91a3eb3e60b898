// The scales INI reader lives with the other configured files; code that names it here still
// finds it.
#pragma once

#include "config/scales_ini.h"
