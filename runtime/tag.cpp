// Four-character codes: see tag.h. Compile-time checks of the layout.
#include "runtime/tag.h"

static_assert(makeTag("#N") == 0x234E);
static_assert(makeTag("#Dup") == 0x23447570);
