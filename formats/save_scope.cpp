// The program-wide save scope: see save_scope.h.
#include "formats/save_scope.h"

SaveScope SaveScope::current = {0, 0};
