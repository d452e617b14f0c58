#include <QImage>
#include "formats/format_handler.h"
